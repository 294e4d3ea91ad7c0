-- What the demo booking platform's bookings name besides the courses of
-- 200_courses.sql: its sales partners, two more course types whose usual
-- length a booking without its own number of days takes, and one more
-- language category. Ids are given explicitly so that they stay the same in
-- every demo database, and the generators are moved past them afterwards.

-- Partner 1 is a voucher partner (typ VP): its bookings carry the voucher
-- condition id_typ 9. Partner 2 only sends guests.
INSERT INTO vermittler (id, id_typ, typ, name) VALUES (1, 9, 'VP', 'Tourismusverband Sonnberg');
INSERT INTO vermittler (id, id_typ, typ, name) VALUES (2, NULL, 'HOTEL', 'Alpenhotel Sonnberg');

INSERT INTO kurstyp (kt_id, name, name_en, aktiv, dauer, kurs, privat_kal, ust_satz_1, ust_teil_1, warengruppe1, warengruppe2)
  VALUES (6, 'Skikurs Kompakt', 'Compact ski course', 1, 3, 1, 0, 20, 100, 'Kurse', 'Ski');
INSERT INTO kurstyp (kt_id, name, name_en, aktiv, dauer, verleih, ust_satz_1, ust_teil_1, warengruppe1, warengruppe2)
  VALUES (7, 'Skiverleih', 'Ski rental', 1, 2, 1, 20, 100, 'Verleih', 'Ski');
SET GENERATOR gen_kt_id TO 7;

-- Spanish-speaking guests of the platform: the category sits below
-- "Sprache" (10) with the language's German name.
INSERT INTO language (code, name_de, name_en) VALUES ('es', 'Spanisch', 'Spanish');
INSERT INTO slkat (slk_id, parent, name) VALUES (6, 10, 'Spanisch');
