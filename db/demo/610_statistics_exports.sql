-- Demo settings of the two statistics services: no service address, so
-- neither export sends anything until the school enters the address (and,
-- for Swiss Snowsports, the credentials enciphered with the settings pass
-- phrase, e.g. with ov_import encrypt-setting). The benchmark service's
-- sign-in lives in the INI file ([BENCHMARK] username and password).
-- importInterval is written by the agent at start.

INSERT INTO app_settings (section, ident, val) VALUES ('OVBENCHMARK', 'apiUrl', '');
INSERT INTO app_settings (section, ident, val) VALUES ('SWISSSNOWSPORTS', 'apiUrl', '');
INSERT INTO app_settings (section, ident, val) VALUES ('SWISSSNOWSPORTS', 'username', '');
INSERT INTO app_settings (section, ident, val) VALUES ('SWISSSNOWSPORTS', 'password', '');
INSERT INTO app_settings (section, ident, val) VALUES ('SWISSSNOWSPORTS', 'seasonalExport', '0');
