-- What the demo booking platform's cancellations, countries and advertisement
-- opt-ins meet in the demo database.
--
-- A rental sold on the platform and already taken over into the journal
-- (fremd_id is the platform's barcode of the item): the demo platform
-- cancels it, and the agent counter-books it with a refund of 45.00 paid
-- back by the payment means 1. Its id is given explicitly so that it stays
-- the same in every demo database.
INSERT INTO journal (j_id, kurstyp, datum, personen, storno, journal_typ, fremd_id,
                     preis_o_rabatt, rabatt, zahlungsmittel, invalid_rec, anzahl, von, bis)
  VALUES (1001, 7, '2026-12-02', 1, 0, 0, 'PI-2990', 50, 5, 1, 0, 1, '2026-12-20', '2026-12-21');
SET GENERATOR gen_j_id TO 1001;

-- Two languages the school knew before the platform's countries list: the
-- list updates their codes and adds the others.
INSERT INTO sprache (name, abk) VALUES ('Deutsch', 'DE');
INSERT INTO sprache (name, abk) VALUES ('Englisch', 'EN');
