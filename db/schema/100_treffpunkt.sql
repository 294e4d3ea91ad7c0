-- Meeting points of courses and reservations.
--
-- The agent creates missing meeting points by name and reads the new id
-- back with INSERT ... RETURNING tp_id, so the id comes from a trigger.
-- Names are not unique: lookups take the first match.

CREATE SEQUENCE gen_tp_id;

CREATE TABLE treffpunkt (
  tp_id   D_ID NOT NULL,
  name    VARCHAR(100) NOT NULL,
  ordnung INTEGER DEFAULT 0 NOT NULL,
  CONSTRAINT pk_treffpunkt PRIMARY KEY (tp_id)
);

CREATE INDEX ix_treffpunkt_name ON treffpunkt (name);

SET TERM ^ ;

CREATE TRIGGER treffpunkt_bi FOR treffpunkt
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.tp_id IS NULL) THEN
    NEW.tp_id = GEN_ID(gen_tp_id, 1);
END^

SET TERM ; ^
