-- Sales partners (agents) that sell the school's courses. A shop order names
-- its partner by id; an id without a row here is treated as no partner, so a
-- reservation never points to an agent the school does not know.

CREATE TABLE vermittler (
  id     D_ID NOT NULL,
  id_typ D_ID,
  typ    VARCHAR(50),
  name   VARCHAR(100),
  CONSTRAINT pk_vermittler PRIMARY KEY (id)
);

GRANT ALL ON vermittler TO ROLE SKI;
GRANT ALL ON vermittler TO ROLE REPLICATION;
