-- Demo persons, organisations and instructors: a family that books
-- together (one group, one family, the mother as the booking's main
-- person), a guest sent by a hotel, and two instructors. The creation time
-- is fixed in the past, so that no demo person counts as just created.

INSERT INTO firma (f_id, name) VALUES (1, 'Alpenhotel Sonnberg GmbH');
INSERT INTO firma (f_id, name) VALUES (2, 'Reisebüro Schneeweiß KG');
SET GENERATOR gen_f_id TO 2;

INSERT INTO teilnehmer (tn_id, nname, vname, sex, gebdat, adresse, plz, ort, staatencode, telefon, email, werbung,
                        gruppen_id, haupt_tn_id, fam_id, profilkey, profilstr, cre_date_time)
  VALUES (1, 'Brunner', 'Sabine', 'W', '1984-06-12', 'Lindenweg 4', '80331', 'München', 'DE', '+49 89 123456',
          'sabine.brunner@example.com', 1, 1, NULL, 1, '$1$', '[ de ]', '2026-11-02 10:00:00');
INSERT INTO teilnehmer (tn_id, nname, vname, sex, gebdat, adresse, plz, ort, staatencode, werbung,
                        gruppen_id, haupt_tn_id, fam_id, gewicht, groesse, schuhgroesse, cre_date_time)
  VALUES (2, 'Brunner', 'Lukas', 'M', '2017-01-23', 'Lindenweg 4', '80331', 'München', 'DE', 1,
          1, 1, 1, 27, 128, 33.5, '2026-11-02 10:00:00');
INSERT INTO teilnehmer (tn_id, nname, vname, sex, gebdat, adresse, plz, ort, staatencode, werbung,
                        gruppen_id, haupt_tn_id, fam_id, gewicht, groesse, schuhgroesse, cre_date_time)
  VALUES (3, 'Brunner', 'Mia', 'W', '2019-09-05', 'Lindenweg 4', '80331', 'München', 'DE', 1,
          1, 1, 1, 19, 110, 29, '2026-11-02 10:00:00');
INSERT INTO teilnehmer (tn_id, nname, vname, sex, gebdat, adresse, plz, ort, staatencode, email, werbung, firma,
                        unterkunft, tax_number, cre_date_time)
  VALUES (4, 'Steiner', 'Julia', 'W', '1991-02-28', 'Keizersgracht 12', '1015', 'Amsterdam', 'NL',
          'julia.steiner@example.com', 0, 1, 'Alpenhotel Sonnberg', 'NL123456789B01', '2026-11-20 16:30:00');
SET GENERATOR gen_tn_id TO 4;
SET GENERATOR gen_group_id TO 1;
SET GENERATOR gen_fam_id TO 1;

INSERT INTO skilehrer (sl_id, nname, vname, aktiv) VALUES (1, 'Hofer', 'Sepp', 1);
INSERT INTO skilehrer (sl_id, nname, vname, aktiv) VALUES (2, 'Lechner', 'Anna', 1);
SET GENERATOR gen_sl_id TO 2;
