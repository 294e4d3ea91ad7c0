-- Demo SMS settings (WebSMS, sending off until a school enters its account)
-- and one SMS sent earlier to a participant.

INSERT INTO app_settings (section, ident, val) VALUES ('SMS', 'interfaceType', '0');
INSERT INTO app_settings (section, ident, val) VALUES ('SMS', 'BenutzerSMS', 'info@skischule-sonnberg.example');
INSERT INTO app_settings (section, ident, val) VALUES ('SMS', 'absenderSMS', 'Sonnberg');
INSERT INTO app_settings (section, ident, val) VALUES ('SMS', 'typeAccountLogin', 'email');

INSERT INTO sms_log (id, mobil_empfaenger, text, bemerkung, erledigt, id_teilnehmer)
VALUES (1, '436641234567', 'Ihr Link zum Kundenportal: https://portal.skischule-sonnberg.example/t/1',
        'TransferID: 0123456789', 0, (SELECT MIN(tn_id) FROM teilnehmer));
SET GENERATOR gen_l_id TO 1;
