-- What the OSC shop import reads besides the course types and reservations.
--
-- valuelist: the main application's free list of named values, one row per
-- name. The import reads KT_ID_LUNCH_OSC there, the course type of the
-- lunch-care lines it adds; val is text, so the import accepts only a
-- positive whole number and otherwise falls back to the first active
-- per-day lunch-care course type.

CREATE SEQUENCE gen_valuelist_id;

CREATE TABLE valuelist (
  id   D_ID NOT NULL,
  name VARCHAR(50) NOT NULL,
  val  VARCHAR(255),
  CONSTRAINT pk_valuelist PRIMARY KEY (id),
  CONSTRAINT uq_valuelist_name UNIQUE (name)
);

SET TERM ^ ;

CREATE TRIGGER valuelist_bi FOR valuelist
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.id IS NULL) THEN
    NEW.id = GEN_ID(gen_valuelist_id, 1);
END^

SET TERM ; ^

GRANT ALL ON valuelist TO ROLE SKI;
GRANT ALL ON valuelist TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_valuelist_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_valuelist_id TO ROLE REPLICATION;
