-- Demo rows of the partner export: salutations, a hotel, a supplier, the
-- customer portal and journal bookings of an order and of a receipt, so that
-- the demo platform's partner routes receive contacts and bookings.

INSERT INTO anrede (anr_id, kurz) VALUES (1, 'Frau');
INSERT INTO anrede (anr_id, kurz) VALUES (2, 'Herr');
UPDATE teilnehmer SET anrede = 1, guuid = CHAR_TO_UUID('6f1c2a4e-8d3b-4c1e-9a7f-2b5d8e0c4a11') WHERE tn_id = 1;
UPDATE teilnehmer SET anrede = 1, guuid = CHAR_TO_UUID('0b9e7d21-5c4a-4f3e-8e1d-7a6c5b4d3e22') WHERE tn_id = 4;

-- The instructor has an address, so the partner gets the school's employees too.
UPDATE skilehrer SET anrede = 2, sex = 'M', email = 'sepp.hofer@skischule-sonnberg.example' WHERE sl_id = 1;

INSERT INTO unterkunft (u_id, name, matchname, email)
  VALUES (1, 'Alpenhotel Sonnberg', 'SONNBERG', 'rezeption@alpenhotel-sonnberg.example');
SET GENERATOR gen_u_id TO 1;
INSERT INTO lieferant (lief_id, name, email) VALUES (1, 'Skiverleih Gipfelsport', 'office@gipfelsport.example');
SET GENERATOR gen_lief_id TO 1;



INSERT INTO journal (kurstyp, datum, teilnehmer, bestellcode, bon_nr, journal_typ, cre_dat, von, bis)
  VALUES (1, '2026-12-28', 1, 'WEB-2026-0042', NULL, 0, '2026-12-01 09:15:00', '2026-12-28', '2027-01-01');
INSERT INTO journal (kurstyp, datum, teilnehmer, bestellcode, bon_nr, journal_typ, cre_dat, von, bis)
  VALUES (2, '2026-12-29', 1, 'WEB-2026-0042', NULL, 0, '2026-12-01 09:15:00', '2026-12-29', '2026-12-29');
INSERT INTO journal (kurstyp, datum, teilnehmer, bestellcode, bon_nr, journal_typ, cre_dat, von, bis)
  VALUES (1, '2026-12-28', 4, NULL, 1187, 0, '2026-12-20 16:40:00', '2026-12-28', '2027-01-01');
