-- Demo booking transfers: two bookings the school hands over to its partner
-- Skischule Talblick, whose agent imports them from its mailbox. Sabine
-- Brunner's private lesson with Sepp Hofer, met at the valley station, and
-- Julia Steiner's group course, sent by the hotel. Neither has been mailed
-- yet, so SP_GET_BOOKING_TRANSFERS offers both.
-- The condition of the partner carries its id across schools.

UPDATE kondition SET uid = '{6F1C2A4E-5B7D-4E0A-9C3B-1D2E3F4A5B6C}' WHERE kon_id = 1;

INSERT INTO booking_transfer (id_journal, recipient, id_teilnehmer, kurstyp, datum, dauer, bemerkung,
                              zusatz, kondition, vermittler, barcode, treffpunkt, uvon1, ubis1,
                              uvon2, ubis2, personen, verlaengerung, skilehrer, preis_o_rabatt,
                              preis, bemerkung_intern)
  VALUES (2001, 'buchung@skischule-talblick.example', 1, 2, '2027-01-11', 2,
          'Anfängerin, möchte carven lernen', NULL, 1, NULL, 'TR-2001', 1, '10:00', '12:00', NULL,
          NULL, 0, 0, 1, 180, 162, 'Zahlung vor Ort');
INSERT INTO booking_transfer (id_journal, recipient, id_teilnehmer, kurstyp, datum, dauer, bemerkung,
                              zusatz, kondition, vermittler, barcode, treffpunkt, uvon1, ubis1,
                              uvon2, ubis2, personen, verlaengerung, skilehrer, preis_o_rabatt,
                              preis, bemerkung_intern)
  VALUES (2002, 'buchung@skischule-talblick.example', 4, 1, '2027-01-18', 5, NULL,
          'Leihski', 1, 'Alpenhotel Sonnberg', 'TR-2002', 2, '09:45', '12:00', '13:00', '15:00', 1, 0, NULL, 290,
          290, NULL);
