-- School settings, addressed by section and ident.
--
-- The same section/ident may exist once per scope. The agent writes scope 1
-- only, and some of its upserts match on (section, ident) without naming a
-- scope, so id_app_scope defaults to 1 for such inserts.
--
-- val is long text: besides numbers, flags and URLs it holds whole mail and
-- SMS texts and service tokens, which do not fit a VARCHAR safely. Firebird
-- casts text blobs to numbers, so CAST(val AS INT) keeps working.

CREATE TABLE app_settings (
  section      VARCHAR(50)  NOT NULL,
  ident        VARCHAR(100) NOT NULL,
  val          BLOB SUB_TYPE TEXT,
  id_app_scope INTEGER DEFAULT 1 NOT NULL,
  CONSTRAINT pk_app_settings PRIMARY KEY (section, ident, id_app_scope)
);
