-- Demo languages and profile categories: a participant's language and the
-- ability booked with a course become the category ids of the reservation's
-- profile key (for example "$22$1$": ski, advanced; speaks German). Ids are
-- given explicitly so that they stay the same in every demo database, and the
-- generators are moved past them afterwards.

INSERT INTO language (code, name_de, name_en) VALUES ('de', 'Deutsch', 'German');
INSERT INTO language (code, name_de, name_en) VALUES ('en', 'Englisch', 'English');
INSERT INTO language (code, name_de, name_en) VALUES ('fr', 'Französisch', 'French');
INSERT INTO language (code, name_de, name_en) VALUES ('it', 'Italienisch', 'Italian');
INSERT INTO language (code, name_de, name_en) VALUES ('nl', 'Niederländisch', 'Dutch');

-- The language categories sit below "Sprache", the category sel_language_profile
-- names. They carry the school's one-letter short forms, or a language's name
-- where the school has none. German is category 1: the demo persons' language
-- profiles ("$1$") name it.
INSERT INTO slkat (slk_id, parent, name) VALUES (10, NULL, 'Sprache');
INSERT INTO slkat (slk_id, parent, name) VALUES (1, 10, 'D');
INSERT INTO slkat (slk_id, parent, name) VALUES (2, 10, 'E');
INSERT INTO slkat (slk_id, parent, name) VALUES (3, 10, 'F');
INSERT INTO slkat (slk_id, parent, name) VALUES (4, 10, 'I');
INSERT INTO slkat (slk_id, parent, name) VALUES (5, 10, 'Niederländisch');

-- Skills by sport and level.
INSERT INTO slkat (slk_id, parent, name) VALUES (20, NULL, 'Ski');
INSERT INTO slkat (slk_id, parent, name) VALUES (21, 20, 'Anfänger');
INSERT INTO slkat (slk_id, parent, name) VALUES (22, 20, 'Fortgeschritten');
INSERT INTO slkat (slk_id, parent, name) VALUES (23, 20, 'Könner');
INSERT INTO slkat (slk_id, parent, name) VALUES (30, NULL, 'Snowboard');
INSERT INTO slkat (slk_id, parent, name) VALUES (31, 30, 'Anfänger');
INSERT INTO slkat (slk_id, parent, name) VALUES (32, 30, 'Fortgeschritten');
SET GENERATOR gen_slk_id TO 32;

-- The web shop's abilities (1 beginner, 2 advanced, 3 expert) per bookable
-- course type (kurstyp 1 group ski course, 2 private lesson, 3 snowboard
-- course) and the skill category they stand for.
INSERT INTO profil_mapping (id, id_article, id_ability_shop, profile_key) VALUES (1, 1, 1, '$21$');
INSERT INTO profil_mapping (id, id_article, id_ability_shop, profile_key) VALUES (2, 1, 2, '$22$');
INSERT INTO profil_mapping (id, id_article, id_ability_shop, profile_key) VALUES (3, 1, 3, '$23$');
INSERT INTO profil_mapping (id, id_article, id_ability_shop, profile_key) VALUES (4, 2, 1, '$21$');
INSERT INTO profil_mapping (id, id_article, id_ability_shop, profile_key) VALUES (5, 2, 2, '$22$');
INSERT INTO profil_mapping (id, id_article, id_ability_shop, profile_key) VALUES (6, 2, 3, '$23$');
INSERT INTO profil_mapping (id, id_article, id_ability_shop, profile_key) VALUES (7, 3, 1, '$31$');
INSERT INTO profil_mapping (id, id_article, id_ability_shop, profile_key) VALUES (8, 3, 2, '$32$');
SET GENERATOR gen_profil_mapping_id TO 8;
