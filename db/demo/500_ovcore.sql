-- The core synchronisation service is not configured in the demo: the rows
-- exist (a renewed token is only ever updated, never inserted) and are empty,
-- so every run ends at once without contacting anyone.

INSERT INTO app_settings (section, ident, val) VALUES ('OVCORE', 'apiURL', '');
INSERT INTO app_settings (section, ident, val) VALUES ('OVCORE', 'apiUsername', '');
INSERT INTO app_settings (section, ident, val) VALUES ('OVCORE', 'apiPassword', '');
INSERT INTO app_settings (section, ident, val) VALUES ('OVCORE', 'apiAuthToken', '');
