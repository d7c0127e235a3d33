// The version of the note ledger's tables, read from a real local database
// as db/local.sql makes it and as older or newer set-ups leave it.

#include "core/DbComponents.h"
#include "tests/support/TestWorkspace.h"
#include "transfer/LedgerSchema.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct SchemaCase {
    const char* name;
    // Each statement runs before DbComponents is built, so the reads see the altered schema.
    std::vector<const char*> change; // SQL run on the workspace's local database first
    // Whether readLedgerSchema should find the ledger tables at all; version is the number it
    // should report.
    bool tables;
    int version;
    const char* says; // part of the start-up message; "" for none
};

// Only the case left as local.sql made it expects an empty message; every other case alters the
// schema and expects part of its text.
const SchemaCase kCases[] = {
    {"as made by local.sql", {}, true, kLedgerSchemaVersion, ""},
    {"tables from before the version", {"drop table NOTE_LEDGER_VERSION"}, true, 0,
     "is at version 0, this program needs version 1. To bring it up to date, run: delivery-note-import-setup ledger"},
    {"version row missing", {"delete from NOTE_LEDGER_VERSION"}, true, 0, "is at version 0"},
    {"older version", {"update NOTE_LEDGER_VERSION set VERSION = 0"}, true, 0, "scripts/setup.sh ledger DATABASE"},
    {"newer version", {"update NOTE_LEDGER_VERSION set VERSION = 7"}, true, 7,
     "is at version 7, newer than this program's 1: install the version of the program that set it up."},
    {"no ledger at all",
     {"drop table NOTE_LEDGER_VERSION", "drop procedure NOTE_HANDOFF_BEGIN", "drop table NOTE_HANDOFFS",
      "drop table NOTE_FILES"},
     false, 0, "has no NOTE_FILES table"},
};

void PrintTo(const SchemaCase& c, std::ostream* out)
{
    *out << c.name;
}

class LedgerSchemaTest : public TestWorkspace, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(LedgerSchemaTest, ReadsTheVersionAndSaysWhatToRun)
{
    const SchemaCase& c = GetParam();
    for (const char* sql : c.change)
        execLocal(QString::fromLatin1(sql));
    DbComponents db;
    db.server.setParam("SERVER NAME", localDbPath().toStdString());
    const LedgerSchemaState state = readLedgerSchema(db.server);
    EXPECT_EQ(state.tables, c.tables);
    EXPECT_EQ(state.version, c.version);
    const std::string message = ledgerSchemaMessage(state);
    // An empty says requires no message at all; otherwise it only has to appear somewhere in the
    // message.
    if (*c.says == 0)
        EXPECT_EQ(message, "");
    else
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    // The one-call warning on a connection must give exactly the text that reading the state and
    // building the message give.
    EXPECT_EQ(ledgerSchemaWarning(db.server), message);
    db.Session1.close();
}

INSTANTIATE_TEST_SUITE_P(Cases, LedgerSchemaTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SchemaCase>& info) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores, so "as
                             // made by local.sql" becomes "as_made_by_local_sql".
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

using LedgerSchemaReachTest = TestWorkspace;

TEST_F(LedgerSchemaReachTest, UnreachableDatabaseGivesNoVersionMessage)
{
    DbComponents db;
    db.server.setParam("SERVER NAME", (root() + "/missing.fdb").toStdString());
    // A database that cannot be reached yields no version warning at all; the call returns an
    // empty string instead of throwing.
    EXPECT_EQ(ledgerSchemaWarning(db.server), "");
}

} // namespace
