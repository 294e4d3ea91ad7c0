-- Demo correspondence: the categories of incoming and outgoing mail, the
-- school settings that name them, one earlier mail to a participant, and the
-- conditions of two partner schools (one retired).

INSERT INTO korrespondenz_kategorie (id, name) VALUES (1, 'Posteingang');
INSERT INTO korrespondenz_kategorie (id, name) VALUES (2, 'Postausgang');
INSERT INTO korrespondenz_kategorie (id, name) VALUES (3, 'Rechnungen');
SET GENERATOR gen_kork_id TO 3;

INSERT INTO app_settings (section, ident, val) VALUES ('KORRESPONDENZ', 'id_posteingang', '1');
INSERT INTO app_settings (section, ident, val) VALUES ('KORRESPONDENZ', 'id_postausgang', '2');

INSERT INTO mail (id, cre_usr, sender, empfaenger, cc, bcc, betreff, text, sendezeitpunkt, eingang)
VALUES (1, 'SYSDBA', 'info@skischule-sonnberg.example', 'anna.berger@example.org', NULL, NULL,
        'Ihr Zugang zum Kundenportal', 'Grüß Gott, hier ist Ihr Link zum Kundenportal.',
        '2024-01-05 09:30:00', 0);
SET GENERATOR gen_mail_id TO 1;

INSERT INTO korrespondenz (id, cre_usr, titel, beschreibung, id_kategorie, id_kunde, prioritaet, id_mail, vertraulich)
VALUES (1, 'SYSDBA', 'Ihr Zugang zum Kundenportal', 'Grüß Gott, hier ist Ihr Link zum Kundenportal.', 2,
        (SELECT MIN(tn_id) FROM teilnehmer), -1, 1, 0);
SET GENERATOR gen_kor_id TO 1;

INSERT INTO kondition (kon_id, name, aktiv) VALUES (1, 'Skischule Talblick', 1);
INSERT INTO kondition (kon_id, name, aktiv) VALUES (2, 'Skischule Bergwelt', 0);
SET GENERATOR gen_kon_id TO 2;
