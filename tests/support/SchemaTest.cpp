// The local database offers every column, with its kind and width, that the
// program's statements and declared result columns need, and the program's
// statement texts run against it.

#include "tests/support/TestWorkspace.h"

#include <QDate>
#include <QDateTime>
#include "core/Database.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// The column kinds that the schema check distinguishes.
enum class Kind { Text, Integer, Float, Date, DateTime, Money };

// Gives each kind a readable name. The test compares these names rather than enum values, so
// failures print SQL type names. The Money name is only a label: precision is checked separately
// and scale through kindOf.
const char* kindName(Kind k)
{
    switch (k) {
    case Kind::Text: return "VARCHAR";
    case Kind::Integer: return "INTEGER";
    case Kind::Float: return "DOUBLE PRECISION";
    case Kind::Date: return "DATE";
    case Kind::DateTime: return "TIMESTAMP";
    case Kind::Money: return "NUMERIC(18,4)";
    }
    // Reached only for a value outside the enum.
    return "?";
}

struct ColumnGroup {
    const char* table;
    Kind kind;
    // Compared with the character length only when kind is Text; other groups give 0.
    int width;            // characters, for Text
    // Split on blanks with empty parts skipped, so the blanks at the joins of concatenated
    // literals do no harm.
    const char* columns;  // blank-separated
};

// A table may appear in several groups, one per kind and width. Columns are keyed by TABLE.COLUMN,
// so PACK is expected as Text width 3 in CONFIGS but as Float in STOCK.
const ColumnGroup kColumns[] = {
    {"CONFIGS", Kind::Text, 100, "MYLINK MYDROPBOX"},
    {"CONFIGS", Kind::Text, 20, "CASHNOLC SALESNO CASHNOUS PURCHNO SALESVATNO PURCHVATNO EXPVATNO ASSETSVATNO "
                                "STTYPEFRT VATNOUS SALENOUS PURCHNOUS PURCHVATNOUS INSDEBIT INSSCREDIT FTPPASS "
                                "MYPRICE FTPFILEST FTPFILEJOB"},
    {"CONFIGS", Kind::Text, 50, "STOCKORDER ACCOUNTORDER OLDYEAR"},
    {"CONFIGS", Kind::Text, 10, "COSTTYPE"},
    {"CONFIGS", Kind::Text, 5, "VATTYPE AUTOCLOSE SN CHECKCARTOON STOPDESIGN PURCHORDER DISCOUNTVAT MULTIWH "
                               "BARCODEPRN BIGDATA EXCLUDEPUR MYMETHOD MYPEND CRM"},
    {"CONFIGS", Kind::Text, 4, "FILEEXT"},
    {"CONFIGS", Kind::Text, 3, "PACK BONE STTYPE FTPWARE ALERTQTY ALERTPRICE"},
    {"CONFIGS", Kind::Text, 2, "LANG FAKAT"},
    {"CONFIGS", Kind::Integer, 0, "ID PRICETYPE SPRICETYPE PPRICETYPE MYCOUNTER JOURSN FTPDAYS CLOSINGDAY BARGEN "
                                  "IMPORTORDER"},
    {"CONFIGS", Kind::Float, 0, "MYROUND DOTPOINT"},
    {"CONFIGS", Kind::DateTime, 0, "FROMDATE TODATE"},

    {"STOCK", Kind::Text, 20, "ITEM SUPPLIER BARCODE1 BARCODE2 BARCODE3 BARCODE4"},
    {"STOCK", Kind::Text, 50, "DESCR1 DESCR2"},
    {"STOCK", Kind::Text, 40, "CATEGORY SUBCAT1 SUBCAT2 WHEREIS"},
    {"STOCK", Kind::Text, 30, "MASDAR"},
    {"STOCK", Kind::Integer, 0, "SALESCURRID"},
    {"STOCK", Kind::Float, 0, "PACK BCOSTUS BCOSTLC POSPRICE1 PRICEA PRICEB PRICEC PRICED PRICEE PRICEF "
                              "PACK1 PACK2 PACK3 PACK4 PRICE1 PRICE2 PRICE3"},

    {"JOB", Kind::Integer, 0, "ID"},
    {"JOB", Kind::Text, 30, "JOB"},
    {"JOB", Kind::Text, 100, "NOTE"},
    {"JOB", Kind::Float, 0, "BUGETINCOM BUDGETEXP PERC"},
    {"JOB", Kind::DateTime, 0, "STARTDATE ENDDATE"},

    {"ALLSTOCK", Kind::Text, 3, "ID"},
    {"ALLSTOCK", Kind::Text, 30, "SITE TEL"},
    {"ALLSTOCK", Kind::Text, 5, "STACTIVE"},
    {"ALLSTOCK", Kind::Integer, 0, "MYCHECK"},

    {"SITES", Kind::Text, 20, "STTYPE ITEM"},

    {"INVOICE", Kind::Text, 20, "ID REF SID SSID USER_"},
    {"INVOICE", Kind::Text, 100, "NOTE"},
    {"INVOICE", Kind::Text, 3, "SITE TSITE"},
    {"INVOICE", Kind::Text, 5, "YESNO"},
    {"INVOICE", Kind::Date, 0, "FDATE FIDATE"},
    {"INVOICE", Kind::Integer, 0, "CURRID FTYPE JOB"},
    {"INVOICE", Kind::Money, 0, "CURRVAL SUBTOTAL VAT NET NETLC CURRVALLC"},

    {"ITEMS", Kind::Text, 20, "MID ITEM SID STTYPE"},
    {"ITEMS", Kind::Text, 3, "SITE TSITE"},
    {"ITEMS", Kind::Money, 0, "FRAC ALLQTY PRICE VAT VATAMOUNT TOTAL CURRVAL CURRVALLC"},
    {"ITEMS", Kind::Date, 0, "FDATE FIDATE"},
    {"ITEMS", Kind::Integer, 0, "FTYPE"},
};

// Firebird's RDB$FIELD_TYPE codes.
Kind kindOf(int fieldType, int scale, bool* known)
{
    *known = true;
    // Only the listed codes are known. Code 16 counts as Money only with scale -4; with scale -2
    // it falls through, sets known to false and returns Text, and the caller then fails its known
    // check.
    switch (fieldType) {
    case 37: return Kind::Text;
    case 8: return Kind::Integer;
    case 27: return Kind::Float;
    case 12: return Kind::Date;
    case 35: return Kind::DateTime;
    case 16:
        if (scale == -4)
            return Kind::Money;
        break;
    }
    *known = false;
    // This Text result is only a fallback; the caller's check on known reports the real problem.
    return Kind::Text;
}

using SchemaTest = TestWorkspace;

// For each expected column, checks that it exists, has the expected kind, and for texts has the
// width and WIN1252; money columns must have precision 18.
TEST_F(SchemaTest, EveryColumnHasItsKindAndWidth)
{
    // System tables pad names with blanks, hence trim. The system-flag filter drops system
    // columns. The left join keeps columns that have no matching character set row.
    const auto rows = queryLocal(QStringLiteral(
        "select trim(rf.rdb$relation_name), trim(rf.rdb$field_name), f.rdb$field_type, f.rdb$field_scale, "
        "f.rdb$character_length, f.rdb$field_precision, trim(cs.rdb$character_set_name) "
        "from rdb$relation_fields rf "
        "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source "
        "left join rdb$character_sets cs on cs.rdb$character_set_id = f.rdb$character_set_id "
        "where coalesce(rf.rdb$system_flag, 0) = 0"));
    // Null lengths and precisions of non-text columns read as 0 through toInt, and a missing
    // character set reads as an empty string.
    struct Found { int type, scale, length, precision; QString charset; };
    std::map<QString, Found> columns;
    // Builds keys such as "INVOICE.NET" so that they match the keys built from kColumns below.
    for (const auto& r : rows)
        columns[r[0].toString() + QLatin1Char('.') + r[1].toString()] =
            {r[2].toInt(), r[3].toInt(), r[4].toInt(), r[5].toInt(), r[6].toString()};

    for (const ColumnGroup& group : kColumns) {
        for (const QString& name : QString::fromLatin1(group.columns).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString key = QString::fromLatin1(group.table) + QLatin1Char('.') + name;
            // Every failure inside this iteration is labelled with the column and its expected
            // kind.
            SCOPED_TRACE(key.toStdString() + " " + kindName(group.kind));
            const auto it = columns.find(key);
            if (it == columns.end()) {
                // One failure per missing column, then the loop moves on, so a single run lists
                // every missing column.
                ADD_FAILURE() << "missing column";
                continue;
            }
            bool known = false;
            const Kind kind = kindOf(it->second.type, it->second.scale, &known);
            EXPECT_TRUE(known) << "field type " << it->second.type;
            EXPECT_EQ(std::string(kindName(kind)), std::string(kindName(group.kind)));
            if (group.kind == Kind::Text) {
                // rdb$character_length counts characters, matching the width in kColumns.
                EXPECT_EQ(it->second.length, group.width);
                EXPECT_EQ(it->second.charset, QStringLiteral("WIN1252"));
            }
            // Scale -4 was already required by kindOf, so together these pin NUMERIC(18,4).
            if (group.kind == Kind::Money) {
                EXPECT_EQ(it->second.precision, 18);
            }
        }
    }
}

// The database's default character set, separate from each column's own character set checked
// above.
TEST_F(SchemaTest, DefaultCharacterSetIsWin1252)
{
    EXPECT_EQ(valueLocal(QStringLiteral("select trim(rdb$character_set_name) from rdb$database")).toString(),
              QStringLiteral("WIN1252"));
}

// The program's statement texts, character for character.
struct StatementText {
    const char* name;
    const char* text;
};

// Kept verbatim, with doubled blanks, newlines, trailing semicolons and mixed case. Entries 6 and
// 7 are used by index in the insert test below, so their position must not change.
const StatementText kStatements[] = {
    {"Query1", "select * from configs"},
    {"stock", "select * from  stock \nwhere item=:myitem  "},
    {"job", "select  * from job\nwhere  note=:myjob"},
    {"Query2", "select * from allstock\nwhere tel=:mytel"},
    {"MYLOT", "SELECT MAX(STTYPE),COUNT(*)  FROM SITES\nWHERE  STTYPE LIKE  :MYLOT    AND ITEM=:MYITEM "},
    {"delinv", "delete from invoice where id=:myid"},
    {"insinv", "insert into invoice(id,ref,fdate,fidate,currid,currval,site,sid,\n"
               "ssid,note,subtotal,vat,net,netlc,user_,yesno,ftype,currvallc,TSITE,job)\n"
               "values(:d,:ref,:fdate,:iFdate,1,1,:SITE,\n"
               ":mysid,:myssid,:note,:mynet,0,:mynet,:mynet,'DX','ALL',:MYFTYPE,1500,:TSITE,:myjob);"},
    {"insitems", "insert into items(mid,item,site,frac,allqty,price,vat,vatamount,total,fdate,sid,\n"
                 "ftype,currval,currvallc,fidate,sttype,TSITE)\n"
                 "values (:Mid,:item,:SITE,:qty,:qty,:price,0,0,:mynet,\n"
                 ":fdate,:sid1,:MYFTYPE,1,1500,:fidate,:sttype,:TSITE);"},
    {"net update", "UPDATE INVOICE SET NET=(SELECT SUM(TOTAL) FROM ITEMS WHERE MID=INVOICE.ID) WHERe ID='X'"},
};

// A fixture instantiated once per entry of kStatements.
class StatementTest : public TestWorkspace, public ::testing::WithParamInterface<StatementText> {
};

TEST_P(StatementTest, PreparesAsQuillware)
{
    // Each text gets its own session and connection as quillware, opened explicitly so a refused
    // login fails before anything is prepared.
    Session session("statement-test");
    Connection db(session, "statement-test");
    db.setParam("SERVER NAME", localDbPath().toStdString());
    db.setParam("USER NAME", "quillware");
    ASSERT_NO_THROW(db.open());
    // Prepared and run in a transaction that is rolled back: every text
    // must be accepted by the database as the program sends it.
    TransactionGuard transaction(db);
    ::Statement statement(db, GetParam().text);
    try {
        // A prefix test. Texts beginning "select" or "SELECT" are opened as queries and all others
        // are executed, so a text beginning "Select" would take the execute path.
        if (std::string(GetParam().text).rfind("select", 0) == 0 || std::string(GetParam().text).rfind("SELECT", 0) == 0)
            statement.open();
        else
            statement.execute();
    } catch (const std::exception& e) {
        // The exception is recorded rather than rethrown, so the message shown is the database's
        // own.
        ADD_FAILURE() << e.what();
    }
}

// The test name comes from the entry's name with blanks turned into underscores, since GoogleTest
// names may not contain blanks. For example, "net update" becomes "net_update".
INSTANTIATE_TEST_SUITE_P(Program, StatementTest, ::testing::ValuesIn(kStatements),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n) {
                                 if (c == ' ')
                                     c = '_';
                             }
                             return n;
                         });

// The header and line inserts store what they are given with the kinds the
// program binds (texts for ftype and the quantity, a date-time for fidate);
// the net update sums the line totals.
TEST_F(SchemaTest, DocumentInsertsStoreTheBoundValues)
{
    {
        // The inner block ends this session and connection before queryLocal reads the results
        // over a separate SYSDBA connection.
        Session session("insert-test");
        Connection db(session, "insert-test");
        db.setParam("SERVER NAME", localDbPath().toStdString());
        db.setParam("USER NAME", "quillware");
        const QDate today(2024, 3, 18);

        ::Statement insinv(db, kStatements[6].text);
        // The header id is also bound as Mid on each line, so the net update's subquery finds both
        // lines.
        insinv.bindText("d", "SIz2240318042");
        insinv.bindText("ref", "S24-0031277");
        insinv.bindText("note", "2");
        // ftype is bound as text "1" here but as integer 1 in the line insert. Both must read back
        // as 1.
        insinv.bindText("MYFTYPE", "1");
        insinv.bindDate("fdate", today);
        // fidate is a DATE column, so the 09:15 time is dropped and the column reads back as
        // "2024-03-18".
        insinv.bindDateTime("iFdate", QDateTime(QDate(2024, 3, 18), QTime(9, 15)));
        // myjob is an integer bound to the JOB integer column; expected[19] is "102".
        insinv.bindInteger("myjob", 102);
        insinv.bindText("SITE", "DRG");
        insinv.bindText("TSITE", "CAR");
        insinv.bindText("mysid", "530000");
        insinv.bindText("myssid", "701000");
        ASSERT_NO_THROW(insinv.execute());

        ::Statement insitems(db, kStatements[7].text);
        // qty is a text, as the program sends it. total is bound as :mynet and becomes each line's
        // TOTAL.
        struct Line { const char* item; const char* qty; double price; double total; const char* sttype; };
        const Line lines[] = {
            {"FURO40", "30", 0.0312, 0, "28-02-26/F1188"},
            {"AMOX1G", "14", 0.1846, 2.5, "30-06-25/A7781"},
        };
        // The same prepared statement is reused, and every parameter is bound again on each pass.
        for (const Line& l : lines) {
            insitems.bindText("Mid", "SIz2240318042");
            insitems.bindText("item", l.item);
            insitems.bindText("qty", l.qty);
            insitems.bindCurrency("price", l.price);
            insitems.bindDate("fdate", today);
            insitems.bindDate("fidate", QDate(2024, 3, 18));
            insitems.bindText("sttype", l.sttype);
            insitems.bindInteger("MYFTYPE", 1);
            insitems.bindText("sid1", "530000");
            // The line totals are 0 and 2.5, so the net update makes NET equal to 0 + 2.5 =
            // 2.5000.
            insitems.bindCurrency("mynet", l.total);
            insitems.bindText("SITE", "DRG");
            insitems.bindText("TSITE", "CAR");
            ASSERT_NO_THROW(insitems.execute());
        }
        // Sets NET from the sum of the inserted lines' TOTAL.
        ASSERT_NO_THROW(db.executeDirect(
            "UPDATE INVOICE SET NET=(SELECT SUM(TOTAL) FROM ITEMS WHERE MID=INVOICE.ID) WHERe ID='SIz2240318042'"));
    }

    const auto header = queryLocal(QStringLiteral(
        "select id, ref, fdate, fidate, currid, cast(currval as varchar(30)), site, sid, ssid, note, "
        "cast(subtotal as varchar(30)), cast(vat as varchar(30)), cast(net as varchar(30)), "
        "cast(netlc as varchar(30)), user_, yesno, ftype, cast(currvallc as varchar(30)), tsite, job "
        "from invoice"));
    ASSERT_EQ(header.size(), 1u);
    // Numeric columns are cast to varchar, so they show four decimals, as in "1.0000" and
    // "1500.0000". Literal 0 for vat reads "0.0000". SUBTOTAL and NETLC were bound to :mynet,
    // which insinv never binds, so they are empty.
    const QStringList expected = {"SIz2240318042", "S24-0031277", "2024-03-18", "2024-03-18", "1", "1.0000",
                                  "DRG", "530000", "701000", "2", "", "0.0000", "2.5000", "",
                                  "DX", "ALL", "1", "1500.0000", "CAR", "102"};
    // The column count is checked before indexing, so a short row fails here instead of reading
    // past its end.
    ASSERT_EQ(header[0].size(), size_t(expected.size()));
    for (int c = 0; c < expected.size(); ++c) {
        const QVariant& v = header[0][c];
        // Dates come back as QDate and are written in ISO form. Every other value uses toString,
        // which gives "" for a null.
        const QString got = v.typeId() == QMetaType::QDate ? v.toDate().toString(Qt::ISODate) : v.toString();
        EXPECT_EQ(got, expected[c]) << "column " << c;
    }
    // An empty string cannot tell null from empty text, so SUBTOTAL (column 10) and NETLC (column
    // 13) are checked to be null.
    EXPECT_TRUE(header[0][10].isNull());
    EXPECT_TRUE(header[0][13].isNull());

    // Lines are read in seqno order, with FURO40 expected first.
    const auto lines = queryLocal(QStringLiteral(
        "select item, cast(frac as varchar(30)), cast(allqty as varchar(30)), cast(price as varchar(30)), "
        "cast(total as varchar(30)), sttype, ftype, cast(currvallc as varchar(30)) from items order by seqno"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][0].toString(), QStringLiteral("FURO40"));
    // :qty is bound to both FRAC and ALLQTY, so text "30" is stored as 30.0000 in each.
    EXPECT_EQ(lines[0][1].toString(), QStringLiteral("30.0000"));
    EXPECT_EQ(lines[0][2].toString(), QStringLiteral("30.0000"));
    EXPECT_EQ(lines[0][3].toString(), QStringLiteral("0.0312"));
    EXPECT_EQ(lines[1][0].toString(), QStringLiteral("AMOX1G"));
    EXPECT_EQ(lines[1][3].toString(), QStringLiteral("0.1846"));
    EXPECT_EQ(lines[1][4].toString(), QStringLiteral("2.5000"));
    EXPECT_EQ(lines[1][5].toString(), QStringLiteral("30-06-25/A7781"));
    EXPECT_EQ(lines[1][6].toInt(), 1);
    EXPECT_EQ(lines[1][7].toString(), QStringLiteral("1500.0000"));
}

// A stored header with the same id may be stored again: no unique key on id.
TEST_F(SchemaTest, InvoiceIdIsNotUnique)
{
    // Inserting the same id twice must succeed, leaving two rows.
    execLocal(QStringLiteral("insert into invoice(id) values('SAME')"));
    EXPECT_NO_THROW(execLocal(QStringLiteral("insert into invoice(id) values('SAME')")));
    EXPECT_EQ(valueLocal(QStringLiteral("select count(*) from invoice where id = 'SAME'")).toInt(), 2);
}

} // namespace
