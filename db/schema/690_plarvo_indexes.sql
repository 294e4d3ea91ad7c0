-- What the portal-link task looks up in status tables and a history that
-- grow for years: the due rows come from the journal entries that start
-- today or later (journal.von, then the status rows of those entries), and
-- the failure report starts from the rows whose last attempt failed and
-- that are not reported yet (log_action 'SEND' with success 0). Each index
-- is made only where it is missing, so schools can run this script on
-- their own database as it is.
--
-- reservierung.id_journal is the journal entry an online booking was taken
-- over into; the messages for a taken-over booking go to that entry.

SET TERM ^ ;

EXECUTE BLOCK
AS
DECLARE ix VARCHAR(63);
DECLARE def VARCHAR(200);
BEGIN
  IF (NOT EXISTS (SELECT 1 FROM rdb$relation_fields
                  WHERE rdb$relation_name = 'RESERVIERUNG' AND rdb$field_name = 'ID_JOURNAL')) THEN
    EXECUTE STATEMENT 'ALTER TABLE reservierung ADD id_journal D_ID';

  FOR SELECT i, d FROM (
        SELECT 'IX_JOURNAL_VON' i, 'journal (von)' d FROM rdb$database
        UNION ALL SELECT 'IX_TGE_JOURNAL', 'teilnehmer_guuid_email (id_journal)' FROM rdb$database
        UNION ALL SELECT 'IX_TGS_JOURNAL', 'teilnehmer_guuid_sms (id_journal)' FROM rdb$database
        UNION ALL SELECT 'IX_TGE_ACTION_SUCCESS',
                         'teilnehmer_guuid_email (log_action, success)' FROM rdb$database
        UNION ALL SELECT 'IX_TGS_ACTION_SUCCESS',
                         'teilnehmer_guuid_sms (log_action, success)' FROM rdb$database) INTO :ix, :def
  DO
    IF (NOT EXISTS (SELECT 1 FROM rdb$indices WHERE rdb$index_name = :ix)) THEN
      EXECUTE STATEMENT 'CREATE INDEX ' || ix || ' ON ' || def;
END^

SET TERM ; ^
