// The users the program connects as, and what the databases let them do:
// quillware reads the configuration and writes the document tables of the
// local database; only dba may run the second database's procedures, which
// are reached through the alias.

#include "tests/support/TestEnvironment.h"
#include "tests/support/TestWorkspace.h"

#include "core/AppError.h"
#include "core/Database.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using RightsTest = TestWorkspace;

// Bundles a session and a connection tagged "rights" and pointed at the given database and user.
// The session is declared first because members are built in declaration order and the connection
// is built from it.
struct Attached {
    Attached(const std::string& database, const std::string& user)
        : session("rights"), connection(session, "rights")
    {
        connection.setParam("SERVER NAME", database);
        connection.setParam("USER NAME", user);
    }
    Session session;
    Connection connection;
};

// A workspace's configs table must hold exactly one row, and quillware must be able to read back
// the intake and archive folders and the two number constants stored in it.
TEST_F(RightsTest, LocalDatabaseOpensAsQuillwareAndReadsTheConfiguration)
{
    Attached a(localDbPath().toStdString(), "quillware");
    Statement q(a.connection, "select * from configs");
    ASSERT_NO_THROW(q.open());
    ASSERT_EQ(q.rowCount(), 1);
    EXPECT_EQ(q.asText("MYLINK"), intakeDir().toStdString());
    EXPECT_EQ(q.asText("MYDROPBOX"), archiveDir().toStdString());
    EXPECT_EQ(q.asText("CASHNOLC"), kCashNoLc);
    EXPECT_EQ(q.asText("SALESNO"), kSalesNo);
}

TEST_F(RightsTest, QuillwareMayWriteTheDocumentTables)
{
    Attached a(localDbPath().toStdString(), "quillware");
    // The statements run in this order: a header, then its line, then an update, then the line
    // deleted before its header. The final insert of ID 2 shows that configs takes a second row.
    const char* statements[] = {
        "insert into invoice(id) values('G1')",
        "insert into items(mid, item) values('G1', 'PARA500')",
        "update invoice set net = 1 where id = 'G1'",
        "delete from items where mid = 'G1'",
        "delete from invoice where id = 'G1'",
        "update configs set MYLINK = MYLINK",
        "insert into configs(ID) values(2)",
    };
    // The streamed text names the statement that was refused, so one failure shows which right is
    // missing.
    for (const char* sql : statements)
        EXPECT_NO_THROW(a.connection.executeDirect(sql)) << sql;
}

TEST_F(RightsTest, ProceduresRunThroughTheAliasAsDbaAndRecordTheirCalls)
{
    {
        // The inner scope ends the dba attachment before secondCalls() reads the CALLS table over
        // its own SYSDBA connection.
        Attached a(testsupport::kSecondAlias, "dba");
        for (const char* proc : {"DOINVOICE", "DOINVOICE2"}) {
            StoredProc call(a.connection, proc, {"MID"});
            call.bindText("MID", "TRz7240315001");
            EXPECT_NO_THROW(call.execute()) << proc;
        }
    }
    const auto calls = secondCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].procName, QStringLiteral("DOINVOICE"));
    EXPECT_EQ(calls[1].procName, QStringLiteral("DOINVOICE2"));
    for (const auto& call : calls)
        EXPECT_EQ(call.mid, QStringLiteral("TRz7240315001"));
    // secondCalls() returns rows ordered by SEQNO, so this checks that the second call got a
    // larger number rather than a repeated one.
    EXPECT_LT(calls[0].seqNo, calls[1].seqNo);
}

TEST_F(RightsTest, OtherUsersMayNotRunTheProcedures)
{
    Attached a(testsupport::kSecondAlias, "quillware");
    StoredProc call(a.connection, "DOINVOICE", {"MID"});
    call.bindText("MID", "X");
    // Only DbError is caught, so any other exception type escapes and fails the test. The refusal
    // must carry the text "no permission".
    try {
        call.execute();
        ADD_FAILURE() << "the call ran";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("no permission"), std::string::npos) << e.what();
    }
    // A refused call must leave no row in CALLS.
    EXPECT_TRUE(secondCalls().empty());
}

} // namespace
