-- Online events: what the agent reads to tell the web shop about the
-- school's online-bookable courses and their free places.
--
-- koennen: the ability levels of the main application; a course names its
-- level by koennen, the shop gets the level's name.
-- course_articles: the articles (course types) a course can be booked
-- with in the shop. A course without any is not offered online, whatever
-- its internetbuchung flag says.
-- kurstickets: the journal entries (tickets) booked on a course, one row
-- per course day. The free places of a course count the tickets of its
-- first day only, so that a ticket for several days is counted once.
-- vw_kurs: a course with the names the shop shows: the meeting point's
-- name (treffpunkt; its id is id_treffpunkt), the level's name (koen_name)
-- and the group kind of the course type (gruppenart).

CREATE SEQUENCE gen_koen_id;

CREATE TABLE koennen (
  koen_id   D_ID NOT NULL,
  koen_name VARCHAR(100) NOT NULL,
  CONSTRAINT pk_koennen PRIMARY KEY (koen_id)
);

CREATE TABLE course_articles (
  id_course  D_ID NOT NULL,
  id_article D_ID NOT NULL,
  CONSTRAINT pk_course_articles PRIMARY KEY (id_course, id_article),
  CONSTRAINT fk_course_articles_kurs FOREIGN KEY (id_course) REFERENCES kurs (k_id)
    ON DELETE CASCADE,
  CONSTRAINT fk_course_articles_kurstyp FOREIGN KEY (id_article) REFERENCES kurstyp (kt_id)
    ON DELETE CASCADE
);

CREATE TABLE kurstickets (
  kurs   D_ID NOT NULL,
  datum  DATE NOT NULL,
  ticket D_ID NOT NULL,
  CONSTRAINT pk_kurstickets PRIMARY KEY (kurs, datum, ticket),
  CONSTRAINT fk_kurstickets_kurs FOREIGN KEY (kurs) REFERENCES kurs (k_id)
    ON DELETE CASCADE,
  CONSTRAINT fk_kurstickets_journal FOREIGN KEY (ticket) REFERENCES journal (j_id)
    ON DELETE CASCADE
);

-- The free places of every exported course look up the pending
-- reservations of the course by its id as text.
CREATE INDEX ix_reservierung_event_id ON reservierung (event_id);

SET TERM ^ ;

CREATE TRIGGER koennen_bi FOR koennen
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.koen_id IS NULL) THEN
    NEW.koen_id = GEN_ID(gen_koen_id, 1);
END^

SET TERM ; ^

CREATE VIEW vw_kurs (
  k_id, kurstyp, bezeichnung, id_haupt_kurs, von, bis, id_treffpunkt, treffpunkt,
  treffzeit, uvon1, ubis1, uvon2, ubis2, skilehrer, koennen, koen_name, gruppenart,
  max_teilnehmer, internetbuchung, artikelliste, short_description, additional_data_json
)
AS
SELECT k.k_id, k.kurstyp, k.bezeichnung, k.id_haupt_kurs, k.von, k.bis, k.treffpunkt, tp.name,
       k.treffzeit, k.uvon1, k.ubis1, k.uvon2, k.ubis2, k.skilehrer, k.koennen, ko.koen_name,
       kt.gruppenart, k.max_teilnehmer, k.internetbuchung, k.artikelliste, k.short_description,
       k.additional_data_json
FROM kurs k
INNER JOIN kurstyp kt ON (kt.kt_id = k.kurstyp)
LEFT JOIN treffpunkt tp ON (tp.tp_id = k.treffpunkt)
LEFT JOIN koennen ko ON (ko.koen_id = k.koennen);

GRANT ALL ON koennen TO ROLE SKI;
GRANT ALL ON koennen TO ROLE REPLICATION;
GRANT ALL ON course_articles TO ROLE SKI;
GRANT ALL ON course_articles TO ROLE REPLICATION;
GRANT ALL ON kurstickets TO ROLE SKI;
GRANT ALL ON kurstickets TO ROLE REPLICATION;
GRANT SELECT ON vw_kurs TO ROLE SKI;
GRANT SELECT ON vw_kurs TO ROLE REPLICATION;

GRANT USAGE ON SEQUENCE gen_koen_id TO ROLE SKI;
GRANT USAGE ON SEQUENCE gen_koen_id TO ROLE REPLICATION;
