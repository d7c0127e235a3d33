// The database layer against a real embedded database: binding rules,
// declared columns, windows-1252 text, statements across transactions.

#include "core/AppError.h"
#include "core/DbComponents.h"
#include "tests/support/TestWorkspace.h"

#include <gtest/gtest.h>

namespace {

// Fixture that points the server component at the workspace's local database in its constructor,
// so every test connects there unless it sets another name, and closes Session1 when each test
// ends.
class Db : public TestWorkspace {
protected:
    Db() { db.server.setParam("SERVER NAME", localDbPath().toStdString()); }
    ~Db() override { db.Session1.close(); }

    // Returns the message of an AppError thrown by the step, or the marker "<no failure>" when the
    // step returns normally; any other exception type propagates, so tests can compare exact
    // messages or the marker.
    std::string failureOf(const std::function<void()>& step)
    {
        try {
            step();
        } catch (const AppError& e) {
            return e.what();
        }
        return "<no failure>";
    }

    // Built fresh for each test, because gtest constructs a new fixture per test, so no bindings
    // or open datasets carry over between tests.
    DbComponents db;
};

// Binds every insinv parameter except MYNET, so tests can check what MYNET alone fills or what
// happens when it stays unbound; the id keeps each test's row apart.
void bindHeader(Statement& insinv, const std::string& id)
{
    insinv.bindText("d", id);
    insinv.bindText("ref", "R1");
    insinv.bindText("note", "N");
    insinv.bindText("MYFTYPE", "22"); // text into an integer column
    insinv.bindDate("fdate", QDate(2024, 3, 15));
    insinv.bindDateTime("iFdate", QDateTime(QDate(2024, 3, 14), QTime(0, 0)));
    insinv.bindInteger("myjob", 7);
    insinv.bindText("SITE", "PHA");
    insinv.bindText("TSITE", "MSU");
    insinv.bindText("mysid", "S1");
    insinv.bindText("myssid", "S2");
}

} // namespace

// One bind of MYNET sets subtotal, net and netlc to 12.5. ftype comes back as the integer 22
// although it was bound as text. user_ and yesno are never bound, so their values come from the
// statement or the table, not from parameters.
TEST_F(Db, NameBoundOnceFillsEveryOccurrence)
{
    bindHeader(db.insinv, "A1");
    db.insinv.bindCurrency("MYNET", 12.5); // three occurrences, any case
    db.insinv.execute();
    const auto rows = queryLocal("select subtotal, net, netlc, ftype, job, user_, yesno, currvallc from invoice where id='A1'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].toDouble(), 12.5);
    EXPECT_EQ(rows[0][1].toDouble(), 12.5);
    EXPECT_EQ(rows[0][2].toDouble(), 12.5);
    EXPECT_EQ(rows[0][3].toInt(), 22);
    EXPECT_EQ(rows[0][4].toInt(), 7);
    EXPECT_EQ(rows[0][5].toString(), "DX");
    EXPECT_EQ(rows[0][6].toString(), "ALL");
}

// MYNET is never bound, so all three columns it feeds read back NULL, not zero or empty.
TEST_F(Db, NeverBoundParameterIsNull)
{
    bindHeader(db.insinv, "A2");
    db.insinv.execute();
    const auto rows = queryLocal("select subtotal, net, netlc from invoice where id='A2'");
    ASSERT_EQ(rows.size(), 1u);
    for (const QVariant& v : rows[0])
        EXPECT_TRUE(v.isNull());
}

// qty is bound once, as the text "2.5", and lands as 2.5 in both frac and allqty; price and total,
// which nothing bound here feeds, stay NULL.
TEST_F(Db, QtyBoundOnceFillsFracAndAllqty)
{
    db.insitems.bindText("Mid", "M1");
    db.insitems.bindText("item", "X");
    db.insitems.bindText("qty", "2.5");
    db.insitems.execute();
    const auto rows = queryLocal("select frac, allqty, price, total from items where mid='M1'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].toDouble(), 2.5);
    EXPECT_EQ(rows[0][1].toDouble(), 2.5);
    EXPECT_TRUE(rows[0][2].isNull());
    EXPECT_TRUE(rows[0][3].isNull());
}

// Mid is bound only before the first execute, and only item is rebound, yet the second execute
// writes a second M2 row; closing Session1 in between shows the statement reconnects and keeps its
// bindings. With order by item, Y comes second, at index 1.
TEST_F(Db, ValuesStayBoundForLaterExecutionsAndAcrossReconnects)
{
    db.insitems.bindText("Mid", "M2");
    db.insitems.bindText("item", "X");
    db.insitems.execute();
    db.Session1.close();
    db.insitems.bindText("item", "Y");
    db.insitems.execute();
    const auto rows = queryLocal("select mid, item from items where mid='M2' order by item");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][1].toString(), "Y");
}

// statement picks the Statement out of the fixture's DbComponents, which exist only once a test
// runs; known tells whether binding parameter must succeed.
struct ParamCase {
    const char* name;
    Statement& (*statement)(DbComponents&);
    const char* parameter;
    bool known;
};

class DbParams : public Db, public testing::WithParamInterface<ParamCase> {};

// Known names must bind without failure even in a different case (ifdate for iFdate, MYNET for
// mynet, SID1 for sid1). Unknown names fail with the exact "Parameter '<name>' not found" text.
TEST_P(DbParams, NamesAreFoundWithoutRegardToCase)
{
    Statement& s = GetParam().statement(db);
    const std::string failure = failureOf([&] { s.bindText(GetParam().parameter, "1"); });
    if (GetParam().known)
        EXPECT_EQ(failure, "<no failure>");
    else
        EXPECT_EQ(failure, std::string("Parameter '") + GetParam().parameter + "' not found");
}

// The stock case shows a name must match whole: stock has myitem but no item. The last case shows
// a stored-procedure call also finds mid case-insensitively.
INSTANTIATE_TEST_SUITE_P(
    Cases, DbParams,
    testing::Values(ParamCase{"insinvIfdateLower", [](DbComponents& c) -> Statement& { return c.insinv; }, "ifdate", true},
                    ParamCase{"insinvMynetUpper", [](DbComponents& c) -> Statement& { return c.insinv; }, "MYNET", true},
                    ParamCase{"insitemsMid", [](DbComponents& c) -> Statement& { return c.insitems; }, "mid", true},
                    ParamCase{"insitemsSid1", [](DbComponents& c) -> Statement& { return c.insitems; }, "SID1", true},
                    ParamCase{"mylotItem", [](DbComponents& c) -> Statement& { return c.MYLOT; }, "myitem", true},
                    ParamCase{"delinvUnknown", [](DbComponents& c) -> Statement& { return c.delinv; }, "nosuch", false},
                    ParamCase{"stockUnknown", [](DbComponents& c) -> Statement& { return c.stock; }, "item", false},
                    ParamCase{"procedureMid", [](DbComponents& c) -> Statement& { return c.PSKUA; }, "mid", true}),
    [](const testing::TestParamInfo<ParamCase>& info) { return std::string(info.param.name); });

// Needs no fixture and no server name, so the names come from the SQL text alone. Each name is
// listed once, spelled as at its first occurrence: insinv lists mynet once although it fills three
// columns.
TEST(DbStatement, ParameterNamesInOrderOfFirstOccurrence)
{
    DbComponents db;
    EXPECT_EQ(db.insinv.parameterNames(),
              (std::vector<std::string>{"d", "ref", "fdate", "iFdate", "SITE", "mysid", "myssid", "note", "mynet",
                                        "MYFTYPE", "TSITE", "myjob"}));
    EXPECT_EQ(db.insitems.parameterNames(),
              (std::vector<std::string>{"Mid", "item", "SITE", "qty", "price", "mynet", "fdate", "sid1", "MYFTYPE",
                                        "fidate", "sttype", "TSITE"}));
    EXPECT_EQ(db.MYLOT.parameterNames(), (std::vector<std::string>{"MYLOT", "MYITEM"}));
}

// The bound text is 11 bytes, and octet_length returns 11, so the column stores one byte per
// character. Read through a Qt query, it comes back as the Unicode text in the check. Read back
// through stock's asText, it returns the original bytes unchanged.
TEST_F(Db, Windows1252TextRoundTrip)
{
    const std::string text = "Unit\xE9 \x80 5 \x9C";
    execLocal("insert into stock (ITEM, PRICEA) values ('RT1', 1)");
    // A Statement can also be built on the spot from the server component and SQL with :name
    // placeholders.
    Statement update(db.server, "update stock set DESCR1=:d where ITEM=:i");
    update.bindText("d", text);
    update.bindText("i", "RT1");
    update.execute();
    EXPECT_EQ(valueLocal("select DESCR1 from stock where ITEM='RT1'").toString(), QString::fromUtf8("Unité € 5 œ"));
    EXPECT_EQ(valueLocal("select octet_length(DESCR1) from stock where ITEM='RT1'").toInt(), 11);
    db.stock.bindText("myitem", "RT1");
    db.stock.open();
    EXPECT_EQ(db.stock.asText("DESCR1"), text);
}

// asFloat reads PRICEA 3.25 from the first row. After rebinding to an item that does not exist,
// eof is true and the accessors return "" and 0.0 instead of failing.
TEST_F(Db, LookupReadsFirstRowAndEmptyResult)
{
    execLocal("insert into stock (ITEM, PRICEA) values ('LK1', 3.25)");
    db.stock.bindText("myitem", "LK1");
    db.stock.open();
    ASSERT_FALSE(db.stock.eof());
    EXPECT_DOUBLE_EQ(db.stock.asFloat("PRICEA"), 3.25);
    db.stock.close();
    db.stock.bindText("myitem", "none");
    db.stock.open();
    EXPECT_TRUE(db.stock.eof());
    EXPECT_EQ(db.stock.asText("PRICEA"), "");
    EXPECT_EQ(db.stock.asFloat("PRICEA"), 0.0);
}

// An aggregate select returns one row even when nothing matches, so eof stays false. The NULL MAX
// reads as "" and COUNT as 0.
TEST_F(Db, AggregateLotQueryReturnsOneRowAlsoWithoutMatch)
{
    db.MYLOT.bindText("MYLOT", "nothing%");
    db.MYLOT.bindText("MYITEM", "none");
    db.MYLOT.open();
    ASSERT_FALSE(db.MYLOT.eof());
    EXPECT_EQ(db.MYLOT.asText("MAX"), "");
    EXPECT_EQ(db.MYLOT.asInteger("COUNT"), 0);
}

// alter is the SQL run on configs before opening; message is the exact failure Query1.open must
// then report.
struct DeclaredCase {
    const char* name;
    const char* alter;
    const char* message;
};

class DbDeclared : public Db, public testing::WithParamInterface<DeclaredCase> {};

// Query1 checks its declared columns when it opens. A missing column or one of the wrong kind
// makes open fail, and the query stays closed.
TEST_P(DbDeclared, DeclaredColumnsMustExistWithTheirKind)
{
    execLocal(GetParam().alter);
    EXPECT_EQ(failureOf([&] { db.Query1.open(); }), GetParam().message);
    EXPECT_FALSE(db.Query1.isOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DbDeclared,
    testing::Values(
        DeclaredCase{"MissingText", "alter table configs drop CRM", "Field 'CRM' not found"},
        DeclaredCase{"MissingDate", "alter table configs drop TODATE", "Field 'TODATE' not found"},
        DeclaredCase{"IntegerIsText", "alter table configs alter column JOURSN type varchar(11)",
                     "Type mismatch for field 'JOURSN', expecting: Integer actual: String"}),
    [](const testing::TestParamInfo<DeclaredCase>& info) { return std::string(info.param.name); });

// Dropping LANG and adding it back as an integer turns a declared text column into an integer one,
// the reverse of the JOURSN case.
TEST_F(Db, TypeMismatchOfATextColumn)
{
    execLocal("alter table configs drop LANG");
    execLocal("alter table configs add LANG integer");
    EXPECT_EQ(failureOf([&] { db.Query1.open(); }),
              "Type mismatch for field 'LANG', expecting: String actual: Integer");
}

// Reads the one configuration row the workspace prepared; field names are matched regardless of
// case, as mydropbox shows.
TEST_F(Db, ConfigurationRowIsRead)
{
    db.Query1.open();
    EXPECT_EQ(db.Query1.field("MYLINK"), intakeDir().toStdString());
    EXPECT_EQ(db.Query1.field("mydropbox"), archiveDir().toStdString());
    EXPECT_EQ(db.Query1.field("CASHNOLC"), kCashNoLc);
    EXPECT_EQ(db.Query1.field("SALESNO"), kSalesNo);
}

// setField moves the query from browse to Edit. saveChanges writes the row, rereads it and returns
// to Browse, leaving MYDROPBOX as it was. The windows-1252 bytes are stored and read back as
// Unicode text by the direct query.
TEST_F(Db, SavePathUpdatesTheRowAndRereadsIt)
{
    db.Query1.open();
    db.Query1.setField("MYLINK", "/data/entr\xE9" "e \x80");
    EXPECT_EQ(db.Query1.state(), ConfigQuery::State::Edit);
    db.Query1.saveChanges();
    EXPECT_EQ(db.Query1.state(), ConfigQuery::State::Browse);
    EXPECT_EQ(db.Query1.field("MYLINK"), "/data/entr\xE9" "e \x80");
    EXPECT_EQ(db.Query1.field("MYDROPBOX"), archiveDir().toStdString());
    const auto rows = queryLocal("select MYLINK, MYDROPBOX from configs");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].toString(), QString::fromUtf8("/data/entrée €"));
}

// With no row, open still succeeds and fields read "". setField then puts the query in Insert, and
// saving inserts a row where every field not set, such as MYLINK and CASHNOLC, is NULL.
TEST_F(Db, SavePathInsertsIntoAnEmptyConfiguration)
{
    execLocal("delete from configs");
    db.Query1.open();
    EXPECT_FALSE(db.Query1.hasRow());
    EXPECT_EQ(db.Query1.field("MYLINK"), "");
    db.Query1.setField("MYDROPBOX", "/arch");
    EXPECT_EQ(db.Query1.state(), ConfigQuery::State::Insert);
    db.Query1.saveChanges();
    const auto rows = queryLocal("select MYLINK, MYDROPBOX, CASHNOLC from configs");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0][0].isNull());
    EXPECT_EQ(rows[0][1].toString(), "/arch");
    EXPECT_TRUE(rows[0][2].isNull());
    EXPECT_EQ(db.Query1.field("MYDROPBOX"), "/arch");
}

// Saving with no pending edit fails with the same message, whether the query was never opened or
// was opened and its session then closed.
TEST_F(Db, SavePathWithClosedQueryFails)
{
    EXPECT_EQ(failureOf([&] { db.Query1.saveChanges(); }), "Dataset not in edit or insert mode");
    db.Query1.open();
    db.Session1.close();
    EXPECT_EQ(failureOf([&] { db.Query1.saveChanges(); }), "Dataset not in edit or insert mode");
}

// The refused write leaves the query in Edit with the 150-character value still pending, while the
// database keeps the old path.
TEST_F(Db, RefusedWriteKeepsThePendingEdit)
{
    db.Query1.open();
    db.Query1.setField("MYLINK", std::string(150, 'x')); // wider than the column
    EXPECT_NE(failureOf([&] { db.Query1.saveChanges(); }), "<no failure>");
    EXPECT_EQ(db.Query1.state(), ConfigQuery::State::Edit);
    EXPECT_EQ(db.Query1.field("MYLINK"), std::string(150, 'x'));
    EXPECT_EQ(valueLocal("select MYLINK from configs").toString(), intakeDir());
}

// The second row inserted here is ignored; open keeps using the row the workspace prepared.
TEST_F(Db, OnlyTheFirstConfigurationRowIsUsed)
{
    execLocal("insert into configs (MYLINK, MYDROPBOX) values ('/second', '/second-archive')");
    db.Query1.open();
    EXPECT_EQ(db.Query1.field("MYLINK"), intakeDir().toStdString());
}

// delinv is bound to an id that matches nothing, so it deletes no rows; it is there to run the
// same prepared statement inside each transaction and again after it. Round 0 commits T0 and round
// 1 rolls T1 back, so exactly one T row remains.
TEST_F(Db, StatementsSurviveTransactions)
{
    // A statement prepared before a transaction, used inside it, and again
    // after the commit and after a rollback.
    db.delinv.bindText("myid", "none");
    db.delinv.execute();
    for (int round = 0; round < 2; ++round) {
        db.server.startTransaction();
        bindHeader(db.insinv, "T" + std::to_string(round));
        db.insinv.execute();
        db.delinv.execute();
        if (round == 0)
            db.server.commit();
        else
            db.server.rollback();
        EXPECT_FALSE(db.server.inTransaction());
    }
    db.delinv.execute();
    EXPECT_EQ(valueLocal("select count(*) from invoice where id starting with 'T'").toInt(), 1);
}

// The new name replaces the one the constructor set, before any connection is made. open fails
// with the client's message, which names the missing file, and the query stays closed.
TEST_F(Db, UnreachableDatabaseFailsWithTheClientsMessage)
{
    db.server.setParam("SERVER NAME", (root() + "/missing.fdb").toStdString());
    const std::string failure = failureOf([&] { db.Query1.open(); });
    EXPECT_NE(failure, "<no failure>");
    EXPECT_NE(failure.find("missing.fdb"), std::string::npos) << failure;
    EXPECT_FALSE(db.Query1.isOpen());
}

// MID is bound in upper case on both procedure calls. The calls are recorded in the second
// database in the order they were executed, and the second call carries the bound mid.
TEST_F(Db, StoredProcedureCallsArriveInTheSecondDatabase)
{
    db.PSKUA.bindText("MID", "SIz471112");
    db.pskua2.bindText("MID", "SIz471112");
    db.PSKUA.execute();
    db.pskua2.execute();
    // Stored at once: another connection sees both calls while skua is open.
    const auto calls = secondCalls();
    db.skua.close();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].procName, "DOINVOICE");
    EXPECT_EQ(calls[1].procName, "DOINVOICE2");
    EXPECT_EQ(calls[1].mid, "SIz471112");
}

// The 25-character code is not cut to the 20-character column, so it does not match the stored
// row, whose 20 characters equal its first 20. The 29-character lot finds no MAX, and delinv with
// 30 characters reports 0 affected rows.
TEST_F(Db, LookupsCompareTextsLongerThanTheColumn)
{
    execLocal("insert into stock (ITEM, PRICEA) values ('ABCDEFGHIJKLMNOPQRST', 4)");
    const std::string longCode = "ABCDEFGHIJKLMNOPQRSTUVWXY"; // 25 characters, the column holds 20
    db.stock.bindText("myitem", longCode);
    db.stock.open();
    EXPECT_TRUE(db.stock.eof());
    db.MYLOT.bindText("MYLOT", "31-01-25/" + std::string(20, 'L'));
    db.MYLOT.bindText("MYITEM", longCode);
    db.MYLOT.open();
    EXPECT_EQ(db.MYLOT.asText("MAX"), "");
    db.delinv.bindText("myid", std::string(30, 'x'));
    EXPECT_EQ(db.delinv.execute(), 0);
}
