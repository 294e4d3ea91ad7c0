-- To-do entries shown to the school's staff.
--
-- The agent files one for every online booking it could not store. The
-- description is limited to 2500 characters: the agent cuts longer texts
-- itself, and the column makes sure nothing longer slips in.
-- verfasser/beauftragter are user names (author, assignee), empty when
-- nobody is assigned. prioritaet: 1 high, 2 normal, 3 low.

CREATE SEQUENCE gen_todo_id;

CREATE TABLE todo (
  id           D_ID NOT NULL,
  erledigt     D_BOOL NOT NULL,
  betreff      VARCHAR(200),
  beschreibung VARCHAR(2500),
  verfasser    VARCHAR(63),
  beauftragter VARCHAR(63),
  prioritaet   SMALLINT DEFAULT 2 NOT NULL,
  cre_dat      TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
  CONSTRAINT pk_todo PRIMARY KEY (id)
);

SET TERM ^ ;

CREATE TRIGGER todo_bi FOR todo
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.id IS NULL) THEN
    NEW.id = GEN_ID(gen_todo_id, 1);
END^

SET TERM ; ^
