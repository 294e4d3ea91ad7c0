-- Demo portal links: the school's customer portal, a GUID for every demo
-- person, and pending welcome messages for Sabine Brunner (e-mail) and Julia
-- Steiner (e-mail and SMS) about their bookings. Messages are sent once the
-- course is no more than two days away; links go out unshortened until the
-- school names a shortening service.

INSERT INTO customer_portal (id_company, domain) VALUES (1, 'https://portal.skischule-sonnberg.example/t');

UPDATE teilnehmer SET guuid = CHAR_TO_UUID('6F1C2A3B-0001-4D5E-8F90-A1B2C3D4E5F6') WHERE tn_id = 1;
UPDATE teilnehmer SET guuid = CHAR_TO_UUID('6F1C2A3B-0002-4D5E-8F90-A1B2C3D4E5F6') WHERE tn_id = 2;
UPDATE teilnehmer SET guuid = CHAR_TO_UUID('6F1C2A3B-0003-4D5E-8F90-A1B2C3D4E5F6') WHERE tn_id = 3;
UPDATE teilnehmer SET guuid = CHAR_TO_UUID('6F1C2A3B-0004-4D5E-8F90-A1B2C3D4E5F6'), tel_mobil = '0664 1234567'
  WHERE tn_id = 4;

UPDATE journal SET teilnehmer = 1 WHERE j_id = 1;
UPDATE journal SET teilnehmer = 4 WHERE j_id = 2;

INSERT INTO app_settings (section, ident, val) VALUES ('ONLINE_SHOP', 'plarvoDaysBefore', '2');
INSERT INTO app_settings (section, ident, val) VALUES ('ONLINE_SHOP', 'plarvoSendSMS', '1');

INSERT INTO teilnehmer_guuid_email (tn_id, id_journal, log_action) VALUES (1, 1, 'PLACED');
INSERT INTO teilnehmer_guuid_email (tn_id, id_journal, log_action) VALUES (4, 2, 'PLACED');
INSERT INTO teilnehmer_guuid_sms (tn_id, id_journal, log_action) VALUES (4, 2, 'PLACED');
