-- Indexes that keep the platform exchanges' selections at the cost of the
-- rows they return, however long the tables grow.
--
-- The partner export sends the newest contacts first (ORDER BY the id
-- DESCENDING) and stops after ECommerceKadenzosExportJournalMaxExport rows.
-- The engine walks an index in one direction only: without a descending
-- index on the id it reads and sorts every row of the table in each cycle.
--
-- The cancellations look up the entries of one platform barcode in id
-- order. With an index on the barcode alone the engine walks the whole
-- primary key for the order and filters it by the barcode; with the id as
-- the index's second column it reads only that barcode's entries, in order.
--
-- Each index is made only where the school's database lacks one of that
-- name.

SET TERM ^ ;

EXECUTE BLOCK
AS
DECLARE ix VARCHAR(63);
DECLARE ddl VARCHAR(200);
BEGIN
  FOR SELECT i, d FROM (
        SELECT 'IX_TEILNEHMER_TN_ID_DESC' i,
               'CREATE DESCENDING INDEX ix_teilnehmer_tn_id_desc ON teilnehmer (tn_id)' d
          FROM rdb$database
        UNION ALL SELECT 'IX_SKILEHRER_SL_ID_DESC',
               'CREATE DESCENDING INDEX ix_skilehrer_sl_id_desc ON skilehrer (sl_id)'
          FROM rdb$database
        UNION ALL SELECT 'IX_UNTERKUNFT_U_ID_DESC',
               'CREATE DESCENDING INDEX ix_unterkunft_u_id_desc ON unterkunft (u_id)'
          FROM rdb$database
        UNION ALL SELECT 'IX_LIEFERANT_LIEF_ID_DESC',
               'CREATE DESCENDING INDEX ix_lieferant_lief_id_desc ON lieferant (lief_id)'
          FROM rdb$database
        UNION ALL SELECT 'IX_JOURNAL_FREMD_ID_J_ID',
               'CREATE INDEX ix_journal_fremd_id_j_id ON journal (fremd_id, j_id)'
          FROM rdb$database
        UNION ALL SELECT 'IX_RESERVIERUNG_BARCODE_RES_ID',
               'CREATE INDEX ix_reservierung_barcode_res_id ON reservierung (barcode, res_id)'
          FROM rdb$database)
      INTO :ix, :ddl
  DO
    IF (NOT EXISTS (SELECT 1 FROM rdb$indices WHERE rdb$index_name = :ix)) THEN
      EXECUTE STATEMENT ddl;
END^

SET TERM ; ^
