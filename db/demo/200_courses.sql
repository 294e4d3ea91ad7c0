-- Demo meeting points, course types and courses of the winter season
-- 2026/27. Ids are given explicitly so that they stay the same in every
-- demo database, and the generators are moved past them afterwards.

INSERT INTO treffpunkt (tp_id, name, ordnung) VALUES (1, 'Talstation Sonnbergbahn', 1);
INSERT INTO treffpunkt (tp_id, name, ordnung) VALUES (2, 'Skischulbüro Dorfplatz', 2);
INSERT INTO treffpunkt (tp_id, name, ordnung) VALUES (3, 'Bergstation Gipfellift', 3);
SET GENERATOR gen_tp_id TO 3;

INSERT INTO kurstyp (kt_id, name, name_en, aktiv, dauer, kurs, privat_kal, ust_satz_1, ust_teil_1, warengruppe1, warengruppe2)
  VALUES (1, 'Gruppenskikurs', 'Group ski course', 1, 5, 1, 0, 20, 100, 'Kurse', 'Ski');
INSERT INTO kurstyp (kt_id, name, name_en, aktiv, dauer, kurs, privat_kal, ust_satz_1, ust_teil_1, warengruppe1, warengruppe2)
  VALUES (2, 'Privatstunde', 'Private lesson', 1, 1, 0, 1, 20, 100, 'Privat', 'Ski');
INSERT INTO kurstyp (kt_id, name, name_en, aktiv, dauer, kurs, privat_kal, ust_satz_1, ust_teil_1, warengruppe1, warengruppe2)
  VALUES (3, 'Snowboardkurs', 'Snowboard course', 1, 5, 1, 0, 20, 100, 'Kurse', 'Snowboard');
INSERT INTO kurstyp (kt_id, name, name_en, aktiv, dauer, kurs, mittagsbetreuung, protag, ust_satz_1, ust_teil_1, warengruppe1)
  VALUES (4, 'Mittagsbetreuung', 'Lunch care', 1, 1, 0, 1, 1, 10, 100, 'Betreuung');
INSERT INTO kurstyp (kt_id, name, name_en, aktiv, dauer, verkauf, ust_satz_1, ust_teil_1, warengruppe1, ignore_plarvo_token)
  VALUES (5, 'Gutschrift', 'Credit note', 1, 1, 1, 0, 100, 'Gutscheine', 1);
SET GENERATOR gen_kt_id TO 5;

INSERT INTO kurs (k_id, kurstyp, bezeichnung, von, bis, treffpunkt, treffzeit, uvon1, ubis1, uvon2, ubis2,
                  max_teilnehmer, internetbuchung, artikelliste, short_description, additional_data_json)
  VALUES (1, 1, 'Kinderskikurs Weihnachten', '2026-12-27', '2026-12-31', 1, '09:30', '09:45', '12:00', '13:00', '15:00',
          10, 1, '1, 4',
          '{"de": "Fünf Vormittage und Nachmittage Skikurs für Kinder ab 4 Jahren.", "en": "Five days of ski school for children aged 4 and up."}',
          '{"min_age": 4, "max_age": 14}');
INSERT INTO kurs (k_id, kurstyp, bezeichnung, von, bis, treffpunkt, treffzeit, uvon1, ubis1, uvon2, ubis2,
                  max_teilnehmer, internetbuchung, artikelliste, short_description, additional_data_json)
  VALUES (2, 1, 'Kinderskikurs Semesterferien', '2027-02-08', '2027-02-12', 1, '09:30', '09:45', '12:00', '13:00', '15:00',
          12, 1, '1, 4',
          '{"de": "Skikurs in den Semesterferien für Kinder ab 4 Jahren.", "en": "Ski course in the February holidays for children aged 4 and up."}',
          NULL);
INSERT INTO kurs (k_id, kurstyp, bezeichnung, von, bis, treffpunkt, treffzeit, uvon1, ubis1, uvon2, ubis2,
                  max_teilnehmer, internetbuchung, artikelliste, short_description, additional_data_json)
  VALUES (3, 3, 'Snowboard Einsteiger Jänner', '2027-01-04', '2027-01-08', 2, '10:00', '10:00', '12:30', '  :  ', '  :  ',
          8, 1, '3',
          '{"de": "Die ersten Schwünge auf dem Snowboard.", "en": "Your first turns on a snowboard."}',
          NULL);
-- second part of the snowboard course, on the mountain
INSERT INTO kurs (k_id, kurstyp, bezeichnung, id_haupt_kurs, von, bis, treffpunkt, treffzeit, uvon1, ubis1, uvon2, ubis2,
                  max_teilnehmer, internetbuchung, artikelliste)
  VALUES (4, 3, 'Snowboard Einsteiger Jänner (Teil 2)', 3, '2027-01-09', '2027-01-10', 3, '00:00', '10:00', '12:30', '  :  ', '  :  ',
          8, 1, '3');
-- booked at the office only
INSERT INTO kurs (k_id, kurstyp, bezeichnung, von, bis, treffpunkt, treffzeit, uvon1, ubis1, uvon2, ubis2,
                  max_teilnehmer, internetbuchung)
  VALUES (5, 1, 'Erwachsenenkurs Fortgeschrittene März', '2027-03-01', '2027-03-05', 3, '09:00', '09:00', '12:00', '  :  ', '  :  ',
          8, 0);
SET GENERATOR gen_k_id TO 5;
