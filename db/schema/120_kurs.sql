-- Scheduled courses.
--
-- A course may be split into parts: every part points to its main course
-- through id_haupt_kurs, the main course itself leaves it empty. The web
-- shop gets the main course with all its parts.
-- Times of day (treffzeit, uvon1 .. ubis2) are kept as the "hh:mm" text the
-- main application's masked edits produce, so an unset time is stored as a
-- blank mask like "  :  " rather than NULL.
-- short_description and additional_data_json hold JSON for the web shop,
-- artikelliste a comma-separated list of article ids.
-- skilehrer and koennen point to the instructor and the ability level of
-- the main application.
-- internetbuchung = 1 offers the course (or the part) in the web shop;
-- max_teilnehmer is the number of places the free places are counted from
-- (see vw_kurs and kurstickets).

CREATE SEQUENCE gen_k_id;

CREATE TABLE kurs (
  k_id                 D_ID NOT NULL,
  kurstyp              D_ID NOT NULL,
  bezeichnung          VARCHAR(200),
  id_haupt_kurs        D_ID,
  von                  DATE NOT NULL,
  bis                  DATE NOT NULL,
  treffpunkt           D_ID,
  treffzeit            VARCHAR(5),
  uvon1                VARCHAR(5),
  ubis1                VARCHAR(5),
  uvon2                VARCHAR(5),
  ubis2                VARCHAR(5),
  skilehrer            D_ID,
  koennen              D_ID,
  max_teilnehmer       INTEGER DEFAULT 0 NOT NULL,
  internetbuchung      D_BOOL NOT NULL,
  artikelliste         VARCHAR(500),
  short_description    BLOB SUB_TYPE TEXT,
  additional_data_json BLOB SUB_TYPE TEXT,
  CONSTRAINT pk_kurs PRIMARY KEY (k_id),
  CONSTRAINT fk_kurs_kurstyp FOREIGN KEY (kurstyp) REFERENCES kurstyp (kt_id),
  CONSTRAINT fk_kurs_treffpunkt FOREIGN KEY (treffpunkt) REFERENCES treffpunkt (tp_id)
    ON DELETE SET NULL,
  CONSTRAINT fk_kurs_haupt_kurs FOREIGN KEY (id_haupt_kurs) REFERENCES kurs (k_id)
    ON DELETE CASCADE,
  CONSTRAINT ck_kurs_dates CHECK (bis >= von)
);

CREATE INDEX ix_kurs_von ON kurs (von);

SET TERM ^ ;

CREATE TRIGGER kurs_bi FOR kurs
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.k_id IS NULL) THEN
    NEW.k_id = GEN_ID(gen_k_id, 1);
END^

SET TERM ; ^
