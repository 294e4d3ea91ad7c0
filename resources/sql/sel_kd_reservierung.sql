-- The partner export's reservations not yet sent that the school has taken
-- over but not yet booked into the journal, from :min_date on. The batch
-- ends after :max_count rows, but never inside an order: its remaining rows
-- still follow. Reservations have no receipt, so without an order code the
-- batch ends at :max_count. :heute is today's date.
-- The rows are read along the descending order index of the sort columns
-- and the block stops once the batch is full, so a cycle reads about a
-- batch, however long the table: the outer joins keep the table first
-- (their conditions below drop the rows without course type, as an
-- inner join would), and "+ 0" keeps the engine from collecting every id
-- above 0 through the primary key first.
EXECUTE BLOCK (min_date DATE = :min_date, max_count INTEGER = :max_count, heute DATE = :heute)
RETURNS (
  journal_id INTEGER,
  bonnummer INTEGER,
  bestellcode VARCHAR(255),
  rechnung VARCHAR(255),
  erzeugungs_datum TIMESTAMP,
  unterkunft VARCHAR(255),
  vorname VARCHAR(255),
  nachname VARCHAR(255),
  geburtsdatum TIMESTAMP,
  titel VARCHAR(255),
  geschlecht VARCHAR(10),
  email VARCHAR(255),
  sprache VARCHAR(255),
  akzeptiert_werbung SMALLINT,
  strasse VARCHAR(255),
  plz VARCHAR(50),
  ort VARCHAR(255),
  land VARCHAR(10),
  positions_barcode VARCHAR(255),
  artikel VARCHAR(255),
  artikel_typ VARCHAR(20),
  storno_datum TIMESTAMP,
  skilehrer VARCHAR(255),
  kursbeginn TIMESTAMP,
  kursende TIMESTAMP,
  treffpunkt INTEGER,
  modifiziert TIMESTAMP,
  warengruppe1 VARCHAR(255),
  warengruppe2 VARCHAR(255),
  warengruppe3 VARCHAR(255),
  gruppenart VARCHAR(255),
  artikel_typ2 VARCHAR(255),
  personal_salutation VARCHAR(255)
)
AS
DECLARE sent INTEGER = 0;
DECLARE prev_code VARCHAR(255);
DECLARE prev_bon INTEGER;
BEGIN
  FOR SELECT
         res.res_id AS journal_id,
         0 AS bonnummer,
         res.shopordercode AS bestellcode,
         '' AS rechnung,
         res.cre_dat AS erzeugungs_datum,
         tn.unterkunft AS unterkunft,
         tn.vname AS vorname,
         tn.nname AS nachname,
         tn.gebdat AS geburtsdatum,
         tn.titel AS titel,
         LOWER(tn.sex) AS geschlecht,
         TRIM(res.email) AS email,
         (SELECT FIRST 1 s.name FROM slkat s
           WHERE s.parent = (SELECT lp.slk_id FROM sel_language_profile lp)
             AND POSITION('$' || s.slk_id || '$' IN tn.profilkey) > 0
           ORDER BY s.slk_id) AS sprache,
         tn.werbung AS akzeptiert_werbung,
         tn.adresse AS strasse,
         tn.plz AS plz,
         tn.ort AS ort,
         tn.staatencode AS land,
         res.barcode AS positions_barcode,
         kt.name AS artikel,
         CASE WHEN kt.kurs = 1 OR kt.privat_kal = 1 THEN 'SCHEDULED'
              WHEN kt.verleih = 1 THEN 'RENTAL'
              WHEN kt.verkauf = 1 THEN 'SALE'
              WHEN kt.package = 1 THEN 'PACKAGE' END AS artikel_typ,
         res.mod_dat AS storno_datum,
         CASE WHEN sl.sl_id IS NOT NULL THEN COALESCE(sl.nname, '') || ' ' || COALESCE(sl.vname, '') END AS skilehrer,
         res.datum AS kursbeginn,
         DATEADD(COALESCE(res.dauer, 0) DAY TO res.datum) AS kursende,
         res.treffpunkt AS treffpunkt,
         CAST(:heute AS TIMESTAMP) AS modifiziert,
         kt.warengruppe1 AS warengruppe1,
         kt.warengruppe2 AS warengruppe2,
         kt.warengruppe3 AS warengruppe3,
         ga.name AS gruppenart,
         atyp.name AS artikel_typ2,
         an.kurz AS personal_salutation
    FROM reservierung res
    LEFT JOIN kurstyp kt ON kt.kt_id = res.kurstyp
    LEFT JOIN teilnehmer tn ON tn.tn_id = res.id_teilnehmer
    LEFT JOIN anrede an ON an.anr_id = tn.anrede
    LEFT JOIN skilehrer sl ON sl.sl_id = res.skilehrer
    LEFT JOIN gruppenart ga ON ga.ga_id = kt.gruppenart
    LEFT JOIN artikel_typ atyp ON atyp.id = kt.id_artikel_typ
    WHERE res.res_id + 0 > 0
      AND res.uebernommen = 1
      AND res.id_journal IS NULL
      AND COALESCE(res.barcode, '') <> ''
      AND (kt.kurs = 1 OR kt.privat_kal = 1 OR kt.verleih = 1 OR kt.verkauf = 1 OR kt.package = 1)
      AND NOT EXISTS (SELECT 1 FROM kadenzos_reservation kr WHERE kr.res_id = res.res_id)
      AND TRIM(COALESCE(res.email, '')) <> ''
      AND res.datum >= :min_date
    ORDER BY res.barcode DESC, res.shopordercode DESC, res.res_id DESC
      INTO :journal_id, :bonnummer, :bestellcode, :rechnung, :erzeugungs_datum, :unterkunft, :vorname, :nachname, :geburtsdatum, :titel, :geschlecht, :email, :sprache, :akzeptiert_werbung, :strasse, :plz, :ort, :land, :positions_barcode, :artikel, :artikel_typ, :storno_datum, :skilehrer, :kursbeginn, :kursende, :treffpunkt, :modifiziert, :warengruppe1, :warengruppe2, :warengruppe3, :gruppenart, :artikel_typ2, :personal_salutation
  DO
  BEGIN
    -- Beyond max_count a row still goes while it continues the group of
    -- the previous one: the same order code, or without one the same
    -- receipt number.
    IF (sent >= max_count) THEN
    BEGIN
      IF (COALESCE(prev_code, '') <> '') THEN
      BEGIN
        IF (bestellcode IS DISTINCT FROM prev_code) THEN
          LEAVE;
      END
      ELSE IF (prev_bon IS NULL OR CAST(NULL AS INTEGER) IS DISTINCT FROM prev_bon) THEN
        LEAVE;
    END
    sent = sent + 1;
    prev_code = bestellcode;
    prev_bon = CAST(NULL AS INTEGER);
    SUSPEND;
  END
END
