-- Objects the partner export reads that the cancellations create as well:
-- the journal columns of a booking and the language tables. Each is made
-- only where it is missing, so this script may run after the one that
-- brings them, or alone.

SET TERM ^ ;

EXECUTE BLOCK
AS
DECLARE col VARCHAR(63);
DECLARE def VARCHAR(100);
BEGIN
  FOR SELECT c, d FROM (
        SELECT 'TEST' c, 'D_BOOL' d FROM rdb$database
        UNION ALL SELECT 'TEILNEHMER', 'D_ID' FROM rdb$database
        UNION ALL SELECT 'RECHNUNG', 'D_ID' FROM rdb$database
        UNION ALL SELECT 'VON', 'DATE' FROM rdb$database
        UNION ALL SELECT 'BIS', 'DATE' FROM rdb$database
        UNION ALL SELECT 'INVALID_REC', 'D_BOOL' FROM rdb$database
        UNION ALL SELECT 'FREMD_ID', 'VARCHAR(50)' FROM rdb$database) INTO :col, :def
  DO
    IF (NOT EXISTS (SELECT 1 FROM rdb$relation_fields
                    WHERE rdb$relation_name = 'JOURNAL' AND rdb$field_name = :col)) THEN
      EXECUTE STATEMENT 'ALTER TABLE journal ADD ' || col || ' ' || def;

  IF (NOT EXISTS (SELECT 1 FROM rdb$relations WHERE rdb$relation_name = 'SPRACHE')) THEN
  BEGIN
    EXECUTE STATEMENT 'CREATE SEQUENCE gen_sprach_id';
    EXECUTE STATEMENT
      'CREATE TABLE sprache (sprach_id D_ID NOT NULL, name VARCHAR(100) NOT NULL, abk VARCHAR(10),
         profilkey VARCHAR(255), mod_dat TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
         CONSTRAINT pk_sprache PRIMARY KEY (sprach_id), CONSTRAINT uq_sprache_name UNIQUE (name))';
    EXECUTE STATEMENT
      'CREATE TRIGGER sprache_biu FOR sprache ACTIVE BEFORE INSERT OR UPDATE POSITION 0 AS
       BEGIN
         IF (INSERTING AND NEW.sprach_id IS NULL) THEN NEW.sprach_id = GEN_ID(gen_sprach_id, 1);
         NEW.mod_dat = CURRENT_TIMESTAMP;
       END';
    EXECUTE STATEMENT 'GRANT ALL ON sprache TO ROLE SKI';
    EXECUTE STATEMENT 'GRANT ALL ON sprache TO ROLE REPLICATION';
    EXECUTE STATEMENT 'GRANT USAGE ON SEQUENCE gen_sprach_id TO ROLE SKI';
    EXECUTE STATEMENT 'GRANT USAGE ON SEQUENCE gen_sprach_id TO ROLE REPLICATION';
  END
  IF (NOT EXISTS (SELECT 1 FROM rdb$relations WHERE rdb$relation_name = 'JOURNAL_SPRACHE')) THEN
  BEGIN
    EXECUTE STATEMENT
      'CREATE TABLE journal_sprache (id_journal D_ID NOT NULL, id_sprache D_ID NOT NULL,
         CONSTRAINT pk_journal_sprache PRIMARY KEY (id_journal, id_sprache),
         CONSTRAINT fk_journal_sprache_sprache FOREIGN KEY (id_sprache)
           REFERENCES sprache (sprach_id) ON DELETE CASCADE)';
    EXECUTE STATEMENT 'GRANT ALL ON journal_sprache TO ROLE SKI';
    EXECUTE STATEMENT 'GRANT ALL ON journal_sprache TO ROLE REPLICATION';
  END
  -- A person's languages are looked up through their journal entries.
  IF (NOT EXISTS (SELECT 1 FROM rdb$indices WHERE rdb$index_name = 'IX_JOURNAL_TEILNEHMER')) THEN
    EXECUTE STATEMENT 'CREATE INDEX ix_journal_teilnehmer ON journal (teilnehmer)';
END^

SET TERM ; ^
