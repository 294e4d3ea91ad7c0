-- Demo online events: ability levels and instructors of the demo courses,
-- the articles they are sold with in the web shop, and a few journal
-- tickets, so that the free places differ from the course size.
-- Courses 1 to 3 are offered online (course 4 is the second part of
-- course 3); course 5 is booked at the office only.

INSERT INTO koennen (koen_id, koen_name) VALUES (1, 'Anfänger');
INSERT INTO koennen (koen_id, koen_name) VALUES (2, 'Fortgeschritten');
SET GENERATOR gen_koen_id TO 2;

UPDATE kurs SET koennen = 1, skilehrer = 1 WHERE k_id IN (1, 2);
UPDATE kurs SET koennen = 1, skilehrer = 2 WHERE k_id IN (3, 4);
UPDATE kurs SET koennen = 2 WHERE k_id = 5;

INSERT INTO course_articles (id_course, id_article) VALUES (1, 1);
INSERT INTO course_articles (id_course, id_article) VALUES (1, 4);
INSERT INTO course_articles (id_course, id_article) VALUES (2, 1);
INSERT INTO course_articles (id_course, id_article) VALUES (2, 4);
INSERT INTO course_articles (id_course, id_article) VALUES (3, 3);

-- Christmas course (10 places): a family of two and one child booked, one
-- booking of two cancelled; 7 places are free.
INSERT INTO journal (kurstyp, datum, personen, storno, journal_typ) VALUES (1, '2026-12-27', 2, 0, 0);
INSERT INTO kurstickets (kurs, datum, ticket) VALUES (1, '2026-12-27', GEN_ID(gen_j_id, 0));
INSERT INTO journal (kurstyp, datum, personen, storno, journal_typ) VALUES (1, '2026-12-27', 1, 0, 0);
INSERT INTO kurstickets (kurs, datum, ticket) VALUES (1, '2026-12-27', GEN_ID(gen_j_id, 0));
INSERT INTO journal (kurstyp, datum, personen, storno, storno_dat, journal_typ) VALUES (1, '2026-12-27', 2, 1, '2026-12-05', 0);
INSERT INTO kurstickets (kurs, datum, ticket) VALUES (1, '2026-12-27', GEN_ID(gen_j_id, 0));

-- Snowboard course (8 places): one participant booked; 7 places are free.
INSERT INTO journal (kurstyp, datum, personen, storno, journal_typ) VALUES (3, '2027-01-04', 1, 0, 0);
INSERT INTO kurstickets (kurs, datum, ticket) VALUES (3, '2027-01-04', GEN_ID(gen_j_id, 0));
