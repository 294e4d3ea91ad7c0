-- The partner export sends the newest contacts first (ORDER BY the id
-- DESCENDING) and stops after ECommerceKadenzosExportJournalMaxExport rows.
-- The engine walks an index in one direction only: without a descending
-- index on the id it reads and sorts every row of the table in each cycle,
-- however few are left to send. With it, the selection reads from the top
-- until the batch is full. Each index is made only where the school's
-- database lacks one of that name.

SET TERM ^ ;

EXECUTE BLOCK
AS
DECLARE ix VARCHAR(63);
DECLARE tab VARCHAR(63);
DECLARE col VARCHAR(63);
BEGIN
  FOR SELECT i, t, c FROM (
        SELECT 'IX_TEILNEHMER_TN_ID_DESC' i, 'TEILNEHMER' t, 'TN_ID' c FROM rdb$database
        UNION ALL SELECT 'IX_SKILEHRER_SL_ID_DESC', 'SKILEHRER', 'SL_ID' FROM rdb$database
        UNION ALL SELECT 'IX_UNTERKUNFT_U_ID_DESC', 'UNTERKUNFT', 'U_ID' FROM rdb$database
        UNION ALL SELECT 'IX_LIEFERANT_LIEF_ID_DESC', 'LIEFERANT', 'LIEF_ID' FROM rdb$database)
      INTO :ix, :tab, :col
  DO
    IF (NOT EXISTS (SELECT 1 FROM rdb$indices WHERE rdb$index_name = :ix)) THEN
      EXECUTE STATEMENT 'CREATE DESCENDING INDEX ' || ix || ' ON ' || tab || ' (' || col || ')';
END^

SET TERM ; ^
