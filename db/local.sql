/*
  Local stock database (Firebird 3, dialect 3).

  Runs in a database created with DEFAULT CHARACTER SET WIN1252, so every
  text column below holds windows-1252 text; scripts/create-db.sh creates the
  database and then runs this file.

  Kinds: ids and texts VARCHAR of their width; integers INTEGER; the
  floating columns that the program only reads DOUBLE PRECISION; dates DATE;
  date-times TIMESTAMP; money and quantities written by the transfer
  NUMERIC(18,4).

  The program connects as "quillware"; the grants at the end let any user
  read and write these tables.
*/

/* One row: the intake and archive folders, the two series values and the
   further columns that the configuration query declares. */
CREATE TABLE configs (
  ID            INTEGER,
  MYLINK        VARCHAR(100),
  MYDROPBOX     VARCHAR(100),
  CASHNOLC      VARCHAR(20),
  SALESNO       VARCHAR(20),
  CASHNOUS      VARCHAR(20),
  PURCHNO       VARCHAR(20),
  SALESVATNO    VARCHAR(20),
  PURCHVATNO    VARCHAR(20),
  EXPVATNO      VARCHAR(20),
  ASSETSVATNO   VARCHAR(20),
  STOCKORDER    VARCHAR(50),
  ACCOUNTORDER  VARCHAR(50),
  VATTYPE       VARCHAR(5),
  COSTTYPE      VARCHAR(10),
  LANG          VARCHAR(2),
  PACK          VARCHAR(3),
  BONE          VARCHAR(3),
  STTYPEFRT     VARCHAR(20),
  VATNOUS       VARCHAR(20),
  SALENOUS      VARCHAR(20),
  PURCHNOUS     VARCHAR(20),
  STTYPE        VARCHAR(3),
  PURCHVATNOUS  VARCHAR(20),
  OLDYEAR       VARCHAR(50),
  FAKAT         VARCHAR(2),
  AUTOCLOSE     VARCHAR(5),
  SN            VARCHAR(5),
  CHECKCARTOON  VARCHAR(5),
  STOPDESIGN    VARCHAR(5),
  PURCHORDER    VARCHAR(5),
  DISCOUNTVAT   VARCHAR(5),
  INSDEBIT      VARCHAR(20),
  INSSCREDIT    VARCHAR(20),
  MULTIWH       VARCHAR(5),
  BARCODEPRN    VARCHAR(5),
  FTPPASS       VARCHAR(20),
  MYPRICE       VARCHAR(20),
  BIGDATA       VARCHAR(5),
  EXCLUDEPUR    VARCHAR(5),
  MYMETHOD      VARCHAR(5),
  FTPFILEST     VARCHAR(20),
  FTPFILEJOB    VARCHAR(20),
  MYPEND        VARCHAR(5),
  FTPWARE       VARCHAR(3),
  ALERTQTY      VARCHAR(3),
  ALERTPRICE    VARCHAR(3),
  CRM           VARCHAR(5),
  FILEEXT       VARCHAR(4),
  PRICETYPE     INTEGER,
  SPRICETYPE    INTEGER,
  PPRICETYPE    INTEGER,
  MYCOUNTER     INTEGER,
  JOURSN        INTEGER,
  FTPDAYS       INTEGER,
  CLOSINGDAY    INTEGER,
  BARGEN        INTEGER,
  IMPORTORDER   INTEGER,
  MYROUND       DOUBLE PRECISION,
  DOTPOINT      DOUBLE PRECISION,
  FROMDATE      TIMESTAMP,
  TODATE        TIMESTAMP
);

/* Articles; the import reads PRICEA by ITEM. */
CREATE TABLE stock (
  ITEM          VARCHAR(20) NOT NULL,
  DESCR1        VARCHAR(50),
  DESCR2        VARCHAR(50),
  CATEGORY      VARCHAR(40),
  SUBCAT1       VARCHAR(40),
  SUBCAT2       VARCHAR(40),
  WHEREIS       VARCHAR(40),
  SUPPLIER      VARCHAR(20),
  MASDAR        VARCHAR(30),
  BARCODE1      VARCHAR(20),
  BARCODE2      VARCHAR(20),
  BARCODE3      VARCHAR(20),
  BARCODE4      VARCHAR(20),
  SALESCURRID   INTEGER,
  PACK          DOUBLE PRECISION,
  BCOSTUS       DOUBLE PRECISION,
  BCOSTLC       DOUBLE PRECISION,
  POSPRICE1     DOUBLE PRECISION,
  PRICEA        DOUBLE PRECISION,
  PRICEB        DOUBLE PRECISION,
  PRICEC        DOUBLE PRECISION,
  PRICED        DOUBLE PRECISION,
  PRICEE        DOUBLE PRECISION,
  PRICEF        DOUBLE PRECISION,
  PACK1         DOUBLE PRECISION,
  PACK2         DOUBLE PRECISION,
  PACK3         DOUBLE PRECISION,
  PACK4         DOUBLE PRECISION,
  PRICE1        DOUBLE PRECISION,
  PRICE2        DOUBLE PRECISION,
  PRICE3        DOUBLE PRECISION
);
CREATE INDEX stock_item ON stock (ITEM);

/* Jobs (receiving units); the import finds a job's ID by NOTE, the name a
   delivery note gives the unit. */
CREATE TABLE job (
  ID            INTEGER NOT NULL,
  JOB           VARCHAR(30),
  NOTE          VARCHAR(100),
  BUGETINCOM    DOUBLE PRECISION,
  BUDGETEXP     DOUBLE PRECISION,
  PERC          DOUBLE PRECISION,
  STARTDATE     TIMESTAMP,
  ENDDATE       TIMESTAMP
);
CREATE INDEX job_note ON job (NOTE);

/* Sites; TEL is the name under which delivery notes name a site, ID its
   three-character site code. */
CREATE TABLE allstock (
  ID            VARCHAR(3) NOT NULL,
  SITE          VARCHAR(30),
  STACTIVE      VARCHAR(5),
  TEL           VARCHAR(30),
  MYCHECK       INTEGER
);
CREATE INDEX allstock_tel ON allstock (TEL);

/* Stock by site, article and line type; STTYPE holds a lot or an expiry
   date and a lot written DD-MM-YY/LOT. */
CREATE TABLE SITES (
  SITE          VARCHAR(3),
  ITEM          VARCHAR(20) NOT NULL,
  STTYPE        VARCHAR(20),
  QTY           NUMERIC(18,4)
);
CREATE INDEX sites_item ON SITES (ITEM);

/* Document headers. No unique key on id: an import deletes a stored header
   with the same id before it inserts the new one. */
CREATE TABLE invoice (
  id            VARCHAR(20),
  ref           VARCHAR(20),
  fdate         DATE,
  fidate        DATE,
  currid        INTEGER,
  currval       NUMERIC(18,4),
  site          VARCHAR(3),
  sid           VARCHAR(20),
  ssid          VARCHAR(20),
  note          VARCHAR(100),
  subtotal      NUMERIC(18,4),
  vat           NUMERIC(18,4),
  net           NUMERIC(18,4),
  netlc         NUMERIC(18,4),
  user_         VARCHAR(20),
  yesno         VARCHAR(5),
  ftype         INTEGER,
  currvallc     NUMERIC(18,4),
  TSITE         VARCHAR(3),
  job           INTEGER
);
CREATE INDEX invoice_id ON invoice (id);

/* Document lines; mid is the header id. SEQNO numbers the rows in the order
   of insertion. */
CREATE TABLE items (
  SEQNO         INTEGER GENERATED BY DEFAULT AS IDENTITY NOT NULL,
  mid           VARCHAR(20),
  item          VARCHAR(20),
  site          VARCHAR(3),
  frac          NUMERIC(18,4),
  allqty        NUMERIC(18,4),
  price         NUMERIC(18,4),
  vat           NUMERIC(18,4),
  vatamount     NUMERIC(18,4),
  total         NUMERIC(18,4),
  fdate         DATE,
  sid           VARCHAR(20),
  ftype         INTEGER,
  currval       NUMERIC(18,4),
  currvallc     NUMERIC(18,4),
  fidate        DATE,
  sttype        VARCHAR(20),
  TSITE         VARCHAR(3),
  CONSTRAINT items_pk PRIMARY KEY (SEQNO)
);
CREATE INDEX items_mid ON items (mid);

COMMIT;

GRANT ALL ON configs  TO PUBLIC;
GRANT ALL ON stock    TO PUBLIC;
GRANT ALL ON job      TO PUBLIC;
GRANT ALL ON allstock TO PUBLIC;
GRANT ALL ON SITES    TO PUBLIC;
GRANT ALL ON invoice  TO PUBLIC;
GRANT ALL ON items    TO PUBLIC;

COMMIT;

/* note-files: begin
   The program's own record of the note files it takes, shared by every
   desktop that imports into this database (scripts/setup.sh ledger adds
   it to an existing database). One row per file content (SHA-256 of its
   bytes): the invoice it was stored as, whether it is stored and archived,
   which procedure calls of the second database it still owes (1 DOINVOICE,
   2 DOINVOICE2), attempts and the last error. A desktop claims a file by
   locking its row in the transaction that stores the note. */
CREATE TABLE NOTE_FILES (
  FILE_HASH     VARCHAR(64) NOT NULL,
  FILE_NAME     VARCHAR(255),
  FILE_SIZE     BIGINT,
  INVOICE_ID    VARCHAR(20),
  STORED        SMALLINT DEFAULT 0 NOT NULL,
  ARCHIVED      SMALLINT DEFAULT 0 NOT NULL,
  OWED          SMALLINT DEFAULT 0 NOT NULL,
  ATTEMPTS      INTEGER DEFAULT 0 NOT NULL,
  LAST_ERROR    VARCHAR(1000),
  CHANGED_AT    TIMESTAMP,
  CONSTRAINT NOTE_FILES_PK PRIMARY KEY (FILE_HASH)
);
CREATE INDEX NOTE_FILES_OWED ON NOTE_FILES (OWED);

/* Hand-offs in flight: the numbers of the two transactions (local and
   second database) that a hand-off commits together and the attachment that
   runs it, written before the calls, so that another desktop can settle them
   once that attachment is gone (its process died between the two phases of
   the commit). */
CREATE TABLE NOTE_HANDOFFS (
  LOCAL_TRA     BIGINT NOT NULL,
  SECOND_TRA    BIGINT NOT NULL,
  FILE_HASH     VARCHAR(64) NOT NULL,
  ATTACHMENT_ID BIGINT,
  STARTED_AT    TIMESTAMP,
  CONSTRAINT NOTE_HANDOFFS_PK PRIMARY KEY (LOCAL_TRA)
);

COMMIT;

/* note-ids: begin */
/* One row per invoice id that a desktop has taken: the claim of a note also
   locks its id here, so that two versions of one note (other bytes, same
   id) never go in at the same time; STORED_AT says when a note of that id
   was last stored and FILE_HASH which bytes. (New in version 1.) */
CREATE TABLE NOTE_IDS (
  INVOICE_ID    VARCHAR(20) NOT NULL,
  FILE_HASH     VARCHAR(64),
  STORED_AT     TIMESTAMP,
  CONSTRAINT NOTE_IDS_PK PRIMARY KEY (INVOICE_ID)
);
COMMIT;
GRANT ALL ON NOTE_IDS TO PUBLIC;
COMMIT;
/* note-ids: end */

SET TERM ^ ;
/* Records a hand-off in flight, committed at once whatever becomes of the
   calling transaction. */
CREATE PROCEDURE NOTE_HANDOFF_BEGIN (LOCAL_TRA BIGINT, SECOND_TRA BIGINT, FILE_HASH VARCHAR(64))
AS
BEGIN
  IN AUTONOMOUS TRANSACTION DO
    INSERT INTO NOTE_HANDOFFS (LOCAL_TRA, SECOND_TRA, FILE_HASH, ATTACHMENT_ID, STARTED_AT)
      VALUES (:LOCAL_TRA, :SECOND_TRA, :FILE_HASH, CURRENT_CONNECTION, CURRENT_TIMESTAMP);
END^
SET TERM ; ^
COMMIT;

GRANT ALL ON NOTE_FILES TO PUBLIC;
GRANT ALL ON NOTE_HANDOFFS TO PUBLIC;
GRANT INSERT ON NOTE_HANDOFFS TO PROCEDURE NOTE_HANDOFF_BEGIN;
GRANT EXECUTE ON PROCEDURE NOTE_HANDOFF_BEGIN TO PUBLIC;
COMMIT;

/* ledger-version: begin */
/* The version of the tables above, one row. The program reads it at
   start-up and says what to run when it is not the one it was built for;
   the set-up (scripts/setup.sh ledger) raises it when it changes them. */
CREATE TABLE NOTE_LEDGER_VERSION (
  VERSION       INTEGER NOT NULL
);
COMMIT;
INSERT INTO NOTE_LEDGER_VERSION (VERSION) VALUES (1);
GRANT SELECT ON NOTE_LEDGER_VERSION TO PUBLIC;
COMMIT;
/* ledger-version: end */
/* note-files: end */
