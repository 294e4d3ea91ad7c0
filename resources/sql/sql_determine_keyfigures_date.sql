-- The month of the first key-figure export: twelve months of bookings from
-- the earliest journal date (never before 2000), but never later than one
-- month before :today. NULL without bookings.
SELECT MINVALUE(
         DATEADD(11 MONTH TO MAXVALUE(
           MINVALUE(COALESCE(MIN(j.von), MIN(j.datum)), COALESCE(MIN(j.datum), MIN(j.von))),
           DATE '2000-01-01')),
         DATEADD(-1 MONTH TO CAST(:today AS DATE)))
  FROM journal j
