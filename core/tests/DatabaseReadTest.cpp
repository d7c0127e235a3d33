// Reading through the database layer against a real embedded database: every
// column type as value(), asText(), asInteger(), asFloat() and isNull() give
// it, rows(), BLOB columns over several rows, statements run again with
// values of other kinds and lengths, and statements prepared again after a
// reconnect.

#include "core/AppError.h"
#include "core/Database.h"
#include "tests/support/TestWorkspace.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <functional>
#include <string>
#include <vector>

namespace {

// Each test gets a session and a connection to the workspace's local database as SYSDBA. The
// destructor closes the session before the base workspace is torn down, since a derived destructor
// body runs first.
class DbRead : public TestWorkspace {
protected:
    DbRead() : session("reads"), connection(session, "local")
    {
        connection.setParam("SERVER NAME", localDbPath().toStdString());
        connection.setParam("USER NAME", "SYSDBA");
    }
    ~DbRead() override { session.close(); }

    // Returns the AppError text the step raised, or "<no failure>", so a test can compare the
    // exact message. Exceptions of other types pass through.
    std::string failureOf(const std::function<void()>& step)
    {
        try {
            step();
        } catch (const AppError& e) {
            return e.what();
        }
        return "<no failure>";
    }

    // Three rows: id 1 fills every column except t2, id 2 has only id, and id 3 has t1 null, t2
    // set, -0.07 and a 19-digit numeric(18,4).
    void createKinds()
    {
        execLocal("create table kinds (id integer, c char(5), v varchar(10), s smallint, i integer, b bigint,"
                  " s1 numeric(4,1), n92 numeric(9,2), n184 numeric(18,4), f float, d double precision,"
                  " dt date, tm time, ts timestamp, bo boolean, t1 blob sub_type text, t2 blob sub_type text)");
        execLocal("insert into kinds values (1, 'ab', 'xyz', -7, 123456, 9876543210123, -12.5, 12.34, 3.1416,"
                  " 0.5, 2.25, '2024-03-15', '10:20:30.1234', '2024-03-15 10:20:30.5', true, 'first text', null)");
        execLocal("insert into kinds (id) values (2)");
        execLocal("insert into kinds (id, t1, t2, n92, n184) values (3, null, 'third text', -0.07, -922337203685477.5807)");
    }

    Session session;
    Connection connection;
};

// One expectation for one column of one row. value() is compared for validity, type and content,
// then asText, asFloat, asInteger and isNull are checked.
struct ReadCase {
    const char* column;
    int row; // 0-based, in id order
    QVariant value;
    const char* text;
    int integer;
    double real;
    bool null;
};

} // namespace

TEST_F(DbRead, EveryTypeReadsAsTheLayerGivesIt)
{
    createKinds();
    const QVariant none;
    // Cases show what the layer gives. char(5) keeps its padding, numerics read as double, -12.5
    // gives asInteger -13, and a time keeps milliseconds only (.1234 becomes .123). The 19-digit
    // numeric prints at double precision as -922337203685477.6.
    const ReadCase cases[] = {
        {"C", 0, QByteArray("ab   "), "ab   ", 0, 0.0, false},
        {"V", 0, QByteArray("xyz"), "xyz", 0, 0.0, false},
        {"S", 0, -7, "-7", -7, -7.0, false},
        {"I", 0, 123456, "123456", 123456, 123456.0, false},
        {"B", 0, qlonglong(9876543210123LL), "9876543210123", 0, 9876543210123.0, false},
        {"S1", 0, -12.5, "-12.5", -13, -12.5, false},
        {"N92", 0, 12.34, "12.34", 12, 12.34, false},
        {"N184", 0, 3.1416, "3.1416", 3, 3.1416, false},
        {"F", 0, 0.5, "0.5", 0, 0.5, false},
        {"D", 0, 2.25, "2.25", 2, 2.25, false},
        {"DT", 0, QDate(2024, 3, 15), "2024-03-15", 0, 0.0, false},
        {"TM", 0, QTime(10, 20, 30, 123), "10:20:30.123", 0, 0.0, false},
        {"TS", 0, QDateTime(QDate(2024, 3, 15), QTime(10, 20, 30, 500)), "2024-03-15T10:20:30.500", 0, 0.0, false},
        {"BO", 0, true, "true", 1, 1.0, false},
        {"T1", 0, QByteArray("first text"), "first text", 0, 0.0, false},
        {"T2", 0, none, "", 0, 0.0, true},
        {"C", 1, none, "", 0, 0.0, true},
        {"N92", 1, none, "", 0, 0.0, true},
        {"TS", 1, none, "", 0, 0.0, true},
        {"T1", 1, none, "", 0, 0.0, true},
        {"T1", 2, none, "", 0, 0.0, true},
        {"T2", 2, QByteArray("third text"), "third text", 0, 0.0, false},
        {"N92", 2, -0.07, "-0.07", 0, -0.07, false},
        {"N184", 2, -922337203685477.5807, "-922337203685477.6", 0, -922337203685477.5807, false},
    };
    Statement query(connection, "select * from kinds order by id");
    query.open();
    ASSERT_EQ(query.rowCount(), 3);
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " row " + std::to_string(c.row));
        // Reopening starts again at the first row, so next() is called c.row times to reach the
        // wanted row.
        query.close();
        query.open();
        for (int r = 0; r < c.row; ++r)
            query.next();
        const QVariant v = query.value(c.column);
        EXPECT_EQ(v.isValid(), c.value.isValid());
        EXPECT_EQ(v.typeId(), c.value.typeId());
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(query.asText(c.column), c.text);
        EXPECT_EQ(query.asFloat(c.column), c.real);
        // An expected integer of 0 on a non-null case is not checked. For the bigint, dates, texts
        // and 0.5, the table states no asInteger result.
        if (c.integer != 0 || c.null)
            EXPECT_EQ(query.asInteger(c.column), c.integer);
        EXPECT_EQ(query.isNull(c.column), c.null);
    }
}

TEST_F(DbRead, RowsGiveWhatValueGivesAndNothingOnceClosed)
{
    createKinds();
    Statement query(connection, "select * from kinds order by id");
    query.open();
    // rows() leaves the cursor on the first row: the loop compares rows[0] with value() before any
    // next().
    const std::vector<std::vector<QVariant>> rows = query.rows();
    ASSERT_EQ(rows.size(), 3u);
    const std::vector<std::string> names = query.columnNames();
    ASSERT_EQ(names.size(), 17u);
    for (size_t r = 0; r < rows.size(); ++r, query.next()) {
        ASSERT_EQ(rows[r].size(), names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(rows[r][i], query.value(names[i])) << names[i] << " row " << r;
            EXPECT_EQ(rows[r][i].typeId(), query.value(names[i]).typeId()) << names[i] << " row " << r;
        }
    }
    // The loop's three next() calls move past the last row, where reads give empty values instead
    // of raising. After close, the same reads raise.
    EXPECT_TRUE(query.eof());
    EXPECT_FALSE(query.value("ID").isValid());
    EXPECT_EQ(query.asText("C"), "");
    EXPECT_TRUE(query.isNull("C"));
    query.close();
    EXPECT_TRUE(query.rows().empty());
    EXPECT_TRUE(query.columnNames().empty());
    EXPECT_EQ(query.rowCount(), 0);
    EXPECT_EQ(failureOf([&] { query.value("ID"); }), "Field 'ID' not found");
    EXPECT_EQ(failureOf([&] { query.asText("ID"); }), "Field 'ID' not found");
    EXPECT_EQ(failureOf([&] { query.isNull("ID"); }), "Field 'ID' not found");
}

// One statement run again and again with values of other kinds and lengths:
// each run sees the values bound for it.
TEST_F(DbRead, EachRunUsesTheValuesBoundForIt)
{
    execLocal("create table words (w varchar(40), n integer)");
    Statement insert(connection, "insert into words (w, n) values (:w, :n)");
    const std::vector<QVariant> values = {QByteArray("ab"),     QByteArray("abcdefgh"), QVariant(), QByteArray("ab"),
                                          QByteArray(""),       42,                     QByteArray("abcdefgh"),
                                          QByteArray("abcdefghijklmnopqrstuvwxyz0123456789"), QByteArray("xy")};
    // Nine runs of one insert with texts of 2, 8, 0 and 36 bytes, a null and an integer. Each row
    // must hold its own value, not one left from an earlier or longer binding.
    for (size_t i = 0; i < values.size(); ++i) {
        insert.bindVariant("w", values[i]);
        insert.bindInteger("n", static_cast<int>(i));
        EXPECT_EQ(insert.execute(), 1);
    }
    Statement read(connection, "select w from words order by n");
    read.open();
    ASSERT_EQ(read.rowCount(), static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i, read.next()) {
        // A null binding reads back as "" and null, and the integer 42 bound to the varchar reads
        // back as "42". Every other value reads back byte for byte.
        const std::string expected =
            values[i].isValid() ? (values[i].typeId() == QMetaType::Int ? "42" : values[i].toByteArray().toStdString())
                                : "";
        EXPECT_EQ(read.asText("W"), expected) << i;
        EXPECT_EQ(read.isNull("W"), !values[i].isValid()) << i;
    }

    // A lookup whose values alternate between short, too long for the column
    // (compared as BLOB text) and short again.
    execLocal("create table codes (code varchar(8), price numeric(18,4))");
    execLocal("insert into codes values ('AB', 1.5)");
    execLocal("insert into codes values ('ABCDEFGH', 2.25)");
    // Only PRICE is declared, as a float. A lookup that finds no row must give asFloat 0.
    Statement lookup(connection, "select * from codes where code = :code", {{"PRICE", ColumnKind::Float}},
                     Statement::Markers::WideText);
    // Trailing blanks still match: "AB      " and the eleven-byte "ABCDEFGH   " find their rows.
    // "ABCDEFGHIJ", a 40000-byte code and "" find none.
    const struct {
        std::string code;
        bool found;
        double price;
    } lookups[] = {{"AB", true, 1.5},          {"ABCDEFGH", true, 2.25}, {"ABCDEFGHIJ", false, 0},
                   {"AB", true, 1.5},          {"AB      ", true, 1.5},  {"ABCDEFGH   ", true, 2.25},
                   {std::string(40000, 'A'), false, 0}, {"ABCDEFGH", true, 2.25}, {"", false, 0}};
    for (const auto& l : lookups) {
        // Closing first makes the next open run with the code just bound.
        lookup.close();
        lookup.bindText("code", l.code);
        lookup.open();
        EXPECT_EQ(!lookup.isEmpty(), l.found) << l.code.substr(0, 20);
        EXPECT_EQ(lookup.asFloat("PRICE"), l.price) << l.code.substr(0, 20);
    }
}

TEST_F(DbRead, AReconnectDescribesTheResultAgain)
{
    execLocal("create table growing (a integer)");
    execLocal("insert into growing values (1)");
    Statement query(connection, "select * from growing", {{"B", ColumnKind::Text}});
    // The declared column B is missing from the result. Opening twice shows that a failed open
    // leaves the statement closed and that it can be tried again.
    EXPECT_EQ(failureOf([&] { query.open(); }), "Field 'B' not found");
    EXPECT_EQ(failureOf([&] { query.open(); }), "Field 'B' not found");
    EXPECT_FALSE(query.isOpen());
    // Closing the connection makes the next open prepare the statement again, so it sees the
    // column added in the meantime.
    connection.close();
    execLocal("alter table growing add b varchar(5)");
    execLocal("update growing set b = 'new'");
    query.open();
    EXPECT_EQ(query.columnNames(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(query.asText("B"), "new");
    EXPECT_EQ(query.asInteger("A"), 1);
    query.close();
    connection.close();
    execLocal("alter table growing drop b");
    execLocal("alter table growing add b integer");
    // Once B is an integer, the declared Text kind no longer matches, and open names both kinds in
    // its message.
    EXPECT_EQ(failureOf([&] { query.open(); }),
              "Type mismatch for field 'B', expecting: String actual: Integer");
}
