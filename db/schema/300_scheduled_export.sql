-- The scheduled CSV export: the school defines in this view what the agent
-- writes when the main application sets EXPORT/manualCSVExport. The first two
-- columns name the target (EXPORT_PATH must end with its own "/", none is
-- added), every further column is one column of the file.
--
-- The demo exports the course list into a folder every system has; a school
-- points EXPORT_PATH at the share its consumer reads. id_haupt_kurs is NULL
-- for a main course, so the demo file shows how NULL is written.

CREATE VIEW vw_scheduled_csv_export (export_path, filename, kurs_id, kurs,
  kurstyp, von, bis, treffzeit, max_teilnehmer, haupt_kurs_id)
AS
SELECT CAST('/tmp/ov_import_export/' AS VARCHAR(255)),
       CAST('kurse' AS VARCHAR(100)),
       k.k_id, k.bezeichnung, kt.name, k.von, k.bis, k.treffzeit,
       k.max_teilnehmer, k.id_haupt_kurs
FROM kurs k
JOIN kurstyp kt ON kt.kt_id = k.kurstyp;
