// Start-up on a local database whose note ledger is missing, out of date or
// newer than the program: the warning that the window and the command line
// show names what to run.

#include "app/Form1Core.h"
#include "intake/tests/TestFiles.h"
#include "tests/support/TestWorkspace.h"
#include "transfer/LedgerSchema.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct StartCase {
    const char* name;
    const char* change; // SQL run on the local database before the start, after the rows above; "" for none
    LedgerSchemaState expected;
};

const StartCase kStarts[] = {
    {"current", "", {true, kLedgerSchemaVersion}},
    {"newer", "update NOTE_LEDGER_VERSION set VERSION = 2", {true, 2}},
    {"before versions", "drop table NOTE_LEDGER_VERSION", {true, 0}},
};

using LedgerVersionStart = TestWorkspace;

TEST_F(LedgerVersionStart, WarnsWithTheCommandToRun)
{
    intaketest::writeFile(root().toStdString() + "/ip.txt", localDbPath().toStdString() + "\r\n");
    for (const StartCase& c : kStarts) {
        SCOPED_TRACE(c.name);
        if (*c.change)
            execLocal(QString::fromLatin1(c.change));
        Form1Core core(root().toStdString());
        core.FormCreate();
        EXPECT_EQ(core.ledgerWarning(), ledgerSchemaMessage(c.expected));
        EXPECT_EQ(core.ledgerWarning().empty(), c.expected.version == kLedgerSchemaVersion);
        // The tables are there: the ledger is still used, whatever their version.
        EXPECT_TRUE(core.ledgerInUse());
        core.FormCloseQuery();
    }
}

} // namespace
