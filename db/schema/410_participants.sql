-- Persons, organisations and instructors that bookings name.
--
-- teilnehmer holds every person the school deals with: ordering customers
-- and course participants alike. The agent finds a person again by names
-- and birthday, by names and full address, or by names alone when the row
-- was created moments before (the customer and a participant of the same
-- booking), hence cre_date_time and the index on the names.
-- The text widths are those the agent's records cut to, so a stored value
-- never fails on its length.
-- gruppen_id ties the persons of one booking together (gen_group_id),
-- haupt_tn_id points to the booking's main person, fam_id marks a family
-- (gen_fam_id). profilkey is the language profile category as "$key$",
-- profilstr its text as "[ text ]".

CREATE SEQUENCE gen_tn_id;
CREATE SEQUENCE gen_group_id;
CREATE SEQUENCE gen_fam_id;

CREATE TABLE teilnehmer (
  tn_id         D_ID NOT NULL,
  nname         VARCHAR(50),
  vname         VARCHAR(50),
  sex           VARCHAR(1),
  gebdat        DATE,
  adresse       VARCHAR(100),
  plz           VARCHAR(10),
  ort           VARCHAR(50),
  staatencode   VARCHAR(3),
  telefon       VARCHAR(50),
  tel_mobil     VARCHAR(50),
  unterkunft    VARCHAR(255),
  email         VARCHAR(60),
  titel         VARCHAR(255),
  werbung       D_BOOL NOT NULL,
  firma         D_ID,
  tax_number    VARCHAR(64),
  gewicht       INTEGER,
  groesse       INTEGER,
  schuhgroesse  NUMERIC(6,2),
  profilkey     VARCHAR(20),
  profilstr     VARCHAR(1000),
  gruppen_id    D_ID,
  haupt_tn_id   D_ID,
  fam_id        D_ID,
  cre_date_time TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
  CONSTRAINT pk_teilnehmer PRIMARY KEY (tn_id)
);

CREATE INDEX ix_teilnehmer_names ON teilnehmer (nname, vname);
CREATE INDEX ix_teilnehmer_gruppen_id ON teilnehmer (gruppen_id);

-- Organisations (companies) persons belong to. Names are not unique:
-- lookups take the first exact match.

CREATE SEQUENCE gen_f_id;

CREATE TABLE firma (
  f_id D_ID NOT NULL,
  name VARCHAR(100) NOT NULL,
  CONSTRAINT pk_firma PRIMARY KEY (f_id)
);

CREATE INDEX ix_firma_name ON firma (name);

-- Instructors. The booking platform names them by full name only, so the
-- agent finds them by first and last name and adds missing ones as active.

CREATE SEQUENCE gen_sl_id;

CREATE TABLE skilehrer (
  sl_id D_ID NOT NULL,
  nname VARCHAR(50),
  vname VARCHAR(50),
  aktiv D_BOOL NOT NULL,
  CONSTRAINT pk_skilehrer PRIMARY KEY (sl_id)
);

SET TERM ^ ;

CREATE TRIGGER teilnehmer_bi FOR teilnehmer
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.tn_id IS NULL) THEN
    NEW.tn_id = GEN_ID(gen_tn_id, 1);
END^

CREATE TRIGGER firma_bi FOR firma
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.f_id IS NULL) THEN
    NEW.f_id = GEN_ID(gen_f_id, 1);
END^

CREATE TRIGGER skilehrer_bi FOR skilehrer
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.sl_id IS NULL) THEN
    NEW.sl_id = GEN_ID(gen_sl_id, 1);
END^

-- The main application calls this before it adds an organisation; the
-- agent does the same. It only tells the id the next organisation is
-- likely to get and reserves nothing.
CREATE PROCEDURE get_f_id
RETURNS (f_id INTEGER)
AS
BEGIN
  f_id = GEN_ID(gen_f_id, 0) + 1;
END^

SET TERM ; ^

GRANT USAGE ON SEQUENCE gen_f_id TO PROCEDURE get_f_id;

GRANT ALL ON teilnehmer TO ROLE SKI;
GRANT ALL ON teilnehmer TO ROLE REPLICATION;
GRANT ALL ON firma TO ROLE SKI;
GRANT ALL ON firma TO ROLE REPLICATION;
GRANT ALL ON skilehrer TO ROLE SKI;
GRANT ALL ON skilehrer TO ROLE REPLICATION;

GRANT USAGE ON SEQUENCE gen_tn_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_tn_id TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_group_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_group_id TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_fam_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_fam_id TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_f_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_f_id TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_sl_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_sl_id TO ROLE REPLICATION;

GRANT EXECUTE ON PROCEDURE get_f_id TO ROLE SKI;
GRANT EXECUTE ON PROCEDURE get_f_id TO ROLE REPLICATION;
