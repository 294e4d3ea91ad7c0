-- Course types (the articles the school sells: courses, private lessons,
-- rentals, goods, packages).
--
-- Forms and transfers name a course type by name or English name and only
-- active ones count, hence the index on name.
-- VAT: up to four shares of the price (ust_teil_N, percent of the price)
-- with their rates (ust_satz_N, percent). A type taxed at one rate has
-- ust_teil_1 = 100. The OSC shop import prices a line at the rate whose
-- share is 100 (the first such N), else at ust_satz_1.
-- mittagsbetreuung with protag marks lunch care sold per day; the OSC shop
-- import adds its lunch lines on the first active such type by name unless
-- valuelist names one (KT_ID_LUNCH_OSC).
-- gruppenart, id_artikel_typ and id_company point to the group kinds,
-- article types and companies of the main application.

CREATE SEQUENCE gen_kt_id;

CREATE TABLE kurstyp (
  kt_id               D_ID NOT NULL,
  name                VARCHAR(100) NOT NULL,
  name_en             VARCHAR(100),
  aktiv               D_BOOL DEFAULT 1 NOT NULL,
  -- usual length in days, used when a booking does not say
  dauer               INTEGER DEFAULT 1,
  -- what kind of article it is (partner export article type)
  kurs                D_BOOL NOT NULL,
  privat_kal          D_BOOL NOT NULL,
  verleih             D_BOOL NOT NULL,
  verkauf             D_BOOL NOT NULL,
  package             D_BOOL NOT NULL,
  -- lunch care, priced per day
  mittagsbetreuung    D_BOOL NOT NULL,
  protag              D_BOOL NOT NULL,
  ust_satz_1          NUMERIC(5,2) DEFAULT 0 NOT NULL,
  ust_teil_1          NUMERIC(5,2) DEFAULT 100 NOT NULL,
  ust_satz_2          NUMERIC(5,2) DEFAULT 0 NOT NULL,
  ust_teil_2          NUMERIC(5,2) DEFAULT 0 NOT NULL,
  ust_satz_3          NUMERIC(5,2) DEFAULT 0 NOT NULL,
  ust_teil_3          NUMERIC(5,2) DEFAULT 0 NOT NULL,
  ust_satz_4          NUMERIC(5,2) DEFAULT 0 NOT NULL,
  ust_teil_4          NUMERIC(5,2) DEFAULT 0 NOT NULL,
  warengruppe1        VARCHAR(50),
  warengruppe2        VARCHAR(50),
  warengruppe3        VARCHAR(50),
  gruppenart          D_ID,
  id_artikel_typ      D_ID,
  id_company          D_ID DEFAULT 1,
  -- 1 keeps the type out of every portal-link message
  ignore_plarvo_token D_BOOL NOT NULL,
  CONSTRAINT pk_kurstyp PRIMARY KEY (kt_id)
);

CREATE INDEX ix_kurstyp_name ON kurstyp (name);
CREATE INDEX ix_kurstyp_name_en ON kurstyp (name_en);

SET TERM ^ ;

CREATE TRIGGER kurstyp_bi FOR kurstyp
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.kt_id IS NULL) THEN
    NEW.kt_id = GEN_ID(gen_kt_id, 1);
END^

SET TERM ; ^
