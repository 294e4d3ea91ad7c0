-- Key figures of the school for the monthly upload to the collection server.
--
-- The agent only calls sel_keyfigures (one month) and SP_GEN_LKZ (the LKZ
-- set) and relies on their three columns kennzahl, datum and wert; what
-- they count is the school database's business. The versions here count
-- bookings, persons, cancellations and the SMS of the month. The first
-- export month is derived from the earliest journal date (von or datum).
-- gen_num_sms and gen_num_sms_send count the SMS of the current month; the
-- agent sets them to 0 once the key figures of the month just past are out.

ALTER TABLE journal ADD von DATE;

CREATE SEQUENCE gen_num_sms;
CREATE SEQUENCE gen_num_sms_send;

SET TERM ^ ;

CREATE PROCEDURE sel_keyfigures (a_date DATE)
RETURNS (kennzahl INTEGER, datum DATE, wert INTEGER)
AS
DECLARE VARIABLE month_start DATE;
DECLARE VARIABLE month_end DATE;
BEGIN
  month_start = DATEADD(1 - EXTRACT(DAY FROM a_date) DAY TO a_date);
  month_end = DATEADD(1 MONTH TO month_start);
  datum = month_start;

  -- Bookings whose course begins in the month.
  kennzahl = 1;
  SELECT COUNT(*) FROM journal j
   WHERE j.storno = 0 AND COALESCE(j.von, j.datum) >= :month_start
     AND COALESCE(j.von, j.datum) < :month_end
    INTO :wert;
  SUSPEND;

  -- Persons of those bookings; NULL in a month without bookings.
  kennzahl = 2;
  SELECT SUM(j.personen) FROM journal j
   WHERE j.storno = 0 AND COALESCE(j.von, j.datum) >= :month_start
     AND COALESCE(j.von, j.datum) < :month_end
    INTO :wert;
  SUSPEND;

  -- Cancellations made in the month.
  kennzahl = 3;
  SELECT COUNT(*) FROM journal j
   WHERE j.storno = 1 AND j.storno_dat >= :month_start AND j.storno_dat < :month_end
    INTO :wert;
  SUSPEND;

  -- SMS requested and sent since the counters were last set to 0.
  kennzahl = 4;
  wert = GEN_ID(gen_num_sms, 0);
  SUSPEND;
  kennzahl = 5;
  wert = GEN_ID(gen_num_sms_send, 0);
  SUSPEND;
END^

CREATE PROCEDURE SP_GEN_LKZ
RETURNS (kennzahl INTEGER, datum DATE, wert INTEGER)
AS
BEGIN
  datum = DATEADD(1 - EXTRACT(DAY FROM CURRENT_DATE) DAY TO CURRENT_DATE);

  -- Participants known to the school.
  kennzahl = 2926960;
  SELECT COUNT(*) FROM teilnehmer INTO :wert;
  SUSPEND;

  -- Courses on offer.
  kennzahl = 2926961;
  SELECT COUNT(*) FROM kurs INTO :wert;
  SUSPEND;

  -- Bookings of the month that just ended; the collection takes this figure
  -- only in the month after it.
  kennzahl = 2926965;
  SELECT COUNT(*) FROM journal j
   WHERE j.storno = 0 AND j.datum >= DATEADD(-1 MONTH TO :datum) AND j.datum < :datum
    INTO :wert;
  SUSPEND;
END^

SET TERM ; ^

GRANT SELECT ON journal TO PROCEDURE sel_keyfigures;
GRANT USAGE ON SEQUENCE gen_num_sms TO PROCEDURE sel_keyfigures;
GRANT USAGE ON SEQUENCE gen_num_sms_send TO PROCEDURE sel_keyfigures;
GRANT SELECT ON journal TO PROCEDURE SP_GEN_LKZ;
GRANT SELECT ON teilnehmer TO PROCEDURE SP_GEN_LKZ;
GRANT SELECT ON kurs TO PROCEDURE SP_GEN_LKZ;

GRANT EXECUTE ON PROCEDURE sel_keyfigures TO ROLE SKI;
GRANT EXECUTE ON PROCEDURE sel_keyfigures TO ROLE REPLICATION;
GRANT EXECUTE ON PROCEDURE SP_GEN_LKZ TO ROLE SKI;
GRANT EXECUTE ON PROCEDURE SP_GEN_LKZ TO ROLE REPLICATION;

GRANT USAGE ON SEQUENCE gen_num_sms TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_num_sms TO ROLE REPLICATION;
GRANT USAGE ON SEQUENCE gen_num_sms_send TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_num_sms_send TO ROLE REPLICATION;
