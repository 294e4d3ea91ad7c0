-- Demo key figures: no project number, so nothing is uploaded until the
-- school enters the one the collection service gave it (ANSCHRIFT /
-- ssProjectNr). The demo bookings' courses begin on their journal date, and
-- a few SMS have been counted this month.

INSERT INTO app_settings (section, ident, val) VALUES ('ANSCHRIFT', 'ssProjectNr', '');
INSERT INTO app_settings (section, ident, val) VALUES ('ADVANCED_DB', 'KeyFiguresLastExport', '');
INSERT INTO app_settings (section, ident, val) VALUES ('ADVANCED_DB', 'KeyFiguresLastExportLKZ', '');

UPDATE journal SET von = datum WHERE von IS NULL;

SET GENERATOR gen_num_sms TO 12;
SET GENERATOR gen_num_sms_send TO 11;
