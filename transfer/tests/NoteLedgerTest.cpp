// The note ledger on real databases: claims between two desktops (two sets
// of connections), stored notes, owed calls made once each whatever fails on
// the way, and hand-offs that a dead process left between the two phases of
// their commit.

#include "core/AppError.h"
#include "core/Database.h"
#include "core/DbComponents.h"
#include "core/LineList.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestWorkspace.h"
#include "transfer/NoteLedger.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

const std::string kHash = contentHash("<Bon_livraison/>");
const char* const kSkuaMarshLine = " Error To Transfer To SkuaMarsh inv no : TRz7X1";

// One desktop: its own connections to the workspace's databases.
struct Desktop {
    Desktop(const std::string& local, const std::string& second)
    {
        db.server.setParam("SERVER NAME", local);
        db.skua.setParam("SERVER NAME", second);
        db.skuaIdle.setParam("SERVER NAME", second);
    }
    DbComponents db;
    NoteLedger ledger{db};
    LineList lines;

    // Claims and stores the note as the import does, in one transaction.
    void store(const std::string& hash, const std::string& id)
    {
        TransactionGuard note(db.server, TransactionGuard::Access::ReadWrite, TransactionGuard::Locks::NoWait);
        ASSERT_EQ(ledger.claim(hash, "n.xml", 10).kind, NoteLedger::ClaimKind::Taken);
        ledger.recordStored(hash, id);
        note.commit();
    }
};

class NoteLedgerTest : public TestWorkspace {
protected:
    std::unique_ptr<Desktop> desktop(const std::string& second = testsupport::kSecondAlias)
    {
        return std::make_unique<Desktop>(localDbPath().toStdString(), second);
    }
    int owed(const std::string& hash)
    {
        return valueLocal(QStringLiteral("select OWED from NOTE_FILES where FILE_HASH = ?"),
                          {QString::fromStdString(hash)})
            .toInt();
    }
    std::map<std::string, int> callCounts()
    {
        std::map<std::string, int> counts;
        for (const auto& call : secondCalls())
            ++counts[call.procName.toStdString() + " " + call.mid.toStdString()];
        return counts;
    }
    void failDoinvoice(bool fail)
    {
        execSecond(fail ? QStringLiteral("ALTER PROCEDURE DOINVOICE (MID VARCHAR(20)) AS DECLARE VARIABLE n INTEGER; "
                                         "BEGIN n = 1 / 0; END")
                        : QStringLiteral("ALTER PROCEDURE DOINVOICE (MID VARCHAR(20)) AS BEGIN INSERT INTO CALLS "
                                         "(PROCNAME, MID, CALLED_AT) VALUES ('DOINVOICE', :MID, CURRENT_TIMESTAMP); END"));
    }
};

TEST_F(NoteLedgerTest, TheTablesAreThere)
{
    auto a = desktop();
    EXPECT_TRUE(a->ledger.available());
}

TEST_F(NoteLedgerTest, WithoutTheTablesTheLedgerIsNotAvailable)
{
    execLocal(QStringLiteral("drop procedure NOTE_HANDOFF_BEGIN"));
    execLocal(QStringLiteral("drop table NOTE_HANDOFFS"));
    execLocal(QStringLiteral("drop table NOTE_FILES"));
    auto a = desktop();
    EXPECT_FALSE(a->ledger.available());
}

// A claim is a row lock: a second desktop is told Busy while the first holds
// it, sees the note stored once the first commits, and may take a file
// whose import was rolled back.
TEST_F(NoteLedgerTest, ClaimsBetweenTwoDesktops)
{
    auto a = desktop();
    auto b = desktop();
    using Kind = NoteLedger::ClaimKind;
    {
        TransactionGuard first(a->db.server, TransactionGuard::Access::ReadWrite, TransactionGuard::Locks::NoWait);
        ASSERT_EQ(a->ledger.claim(kHash, "n.xml", 10).kind, Kind::Taken);
        {
            TransactionGuard second(b->db.server, TransactionGuard::Access::ReadWrite,
                                    TransactionGuard::Locks::NoWait);
            EXPECT_EQ(b->ledger.claim(kHash, "n.xml", 10).kind, Kind::Busy) << "inserted, not committed";
        }
        first.rollback();
    }
    {
        TransactionGuard second(b->db.server, TransactionGuard::Access::ReadWrite, TransactionGuard::Locks::NoWait);
        EXPECT_EQ(b->ledger.claim(kHash, "n.xml", 10).kind, Kind::Taken) << "the first one rolled back";
        b->ledger.recordStored(kHash, "TRz7X1");
        {
            TransactionGuard first(a->db.server, TransactionGuard::Access::ReadWrite,
                                   TransactionGuard::Locks::NoWait);
            EXPECT_EQ(a->ledger.claim(kHash, "n.xml", 10).kind, Kind::Busy) << "locked, not committed";
        }
        second.commit();
    }
    TransactionGuard first(a->db.server, TransactionGuard::Access::ReadWrite, TransactionGuard::Locks::NoWait);
    const NoteLedger::Claim claim = a->ledger.claim(kHash, "n.xml", 10);
    EXPECT_EQ(claim.kind, Kind::AlreadyStored);
    EXPECT_EQ(claim.invoiceId, "TRz7X1");
    EXPECT_EQ(claim.owed, 3);
    EXPECT_FALSE(claim.archived);
}

struct HandOffCase {
    const char* name;
    // What breaks before the first try; undone before the second.
    enum Break { Nothing, SecondAway, DoinvoiceFails } breaks;
    NoteLedger::HandOffKind firstKind;
    int owedAfterFirst;
    int errorLines;
};

void PrintTo(const HandOffCase& c, std::ostream* out)
{
    *out << c.name;
}

class HandOffTries : public NoteLedgerTest, public testing::WithParamInterface<HandOffCase> {
};

// Whatever fails on the first try, every call reaches the second database
// exactly once after the second try, and the ledger owes nothing.
TEST_P(HandOffTries, EachCallOnceInTheEnd)
{
    const HandOffCase& c = GetParam();
    const QString second = secondDbPath();
    if (c.breaks == HandOffCase::SecondAway) {
        ASSERT_TRUE(QFile::rename(second, second + ".away"));
    }
    if (c.breaks == HandOffCase::DoinvoiceFails)
        failDoinvoice(true);
    auto a = desktop();
    a->store(kHash, "TRz7X1");

    const NoteLedger::HandOff first = a->ledger.handOffOwed(kHash, a->lines);
    EXPECT_EQ(first.kind, c.firstKind);
    EXPECT_EQ(first.stillOwed, c.owedAfterFirst);
    EXPECT_EQ(a->lines.count(), c.errorLines);
    for (int i = 0; i < a->lines.count(); ++i)
        EXPECT_EQ(a->lines.entry(i), kSkuaMarshLine);
    EXPECT_EQ(owed(kHash), c.owedAfterFirst);

    if (c.breaks == HandOffCase::SecondAway) {
        ASSERT_TRUE(QFile::rename(second + ".away", second));
    }
    if (c.breaks == HandOffCase::DoinvoiceFails)
        failDoinvoice(false);
    const NoteLedger::HandOff again = a->ledger.handOffOwed(kHash, a->lines);
    EXPECT_EQ(again.kind, NoteLedger::HandOffKind::Done);
    EXPECT_EQ(owed(kHash), 0);
    EXPECT_EQ(a->ledger.handOffOwed(kHash, a->lines).kind, NoteLedger::HandOffKind::Done) << "nothing owed";
    a->db.skua.close();
    EXPECT_EQ(callCounts(), (std::map<std::string, int>{{"DOINVOICE TRz7X1", 1}, {"DOINVOICE2 TRz7X1", 1}}));
    EXPECT_TRUE(a->ledger.owedNotes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, HandOffTries,
    testing::Values(HandOffCase{"NothingBreaks", HandOffCase::Nothing, NoteLedger::HandOffKind::Done, 0, 0},
                    HandOffCase{"SecondDatabaseAway", HandOffCase::SecondAway, NoteLedger::HandOffKind::Failed, 3, 1},
                    HandOffCase{"DoinvoiceFails", HandOffCase::DoinvoiceFails, NoteLedger::HandOffKind::Partial, 1,
                                1}),
    [](const auto& info) { return std::string(info.param.name); });

// Another desktop holds the note's row (its hand-off is running): this one
// leaves the note alone and calls nothing.
TEST_F(NoteLedgerTest, AHandOffInProgressElsewhereIsLeftAlone)
{
    auto a = desktop();
    auto b = desktop();
    a->store(kHash, "TRz7X1");
    TransactionGuard holding(b->db.server, TransactionGuard::Access::ReadWrite, TransactionGuard::Locks::NoWait);
    Statement lock(b->db.server, "select OWED from NOTE_FILES where FILE_HASH = :H with lock");
    lock.bindText("H", kHash);
    lock.open();
    EXPECT_EQ(a->ledger.handOffOwed(kHash, a->lines).kind, NoteLedger::HandOffKind::Busy);
    holding.rollback();
    a->db.skua.close();
    EXPECT_TRUE(secondCalls().empty());
    EXPECT_EQ(owed(kHash), 3);
}

// An intent whose attachment lives in another process is that process's
// hand-off in flight: left alone until the attachment is gone.
TEST_F(NoteLedgerTest, RecoveryWaitsForTheAttachmentOfAnIntentToGo)
{
    auto a = desktop();
    auto b = desktop();
    a->db.server.executeDirect("EXECUTE PROCEDURE NOTE_HANDOFF_BEGIN(?, ?, ?)",
                               {QVariant(qlonglong(999999)), QVariant(qlonglong(888888)), QVariant(QByteArray("h"))});
    EXPECT_EQ(b->ledger.recoverHandOffs(), 0) << "its attachment lives";
    a->db.server.close();
    EXPECT_EQ(b->ledger.recoverHandOffs(), 1) << "its attachment is gone";
    EXPECT_EQ(valueLocal(QStringLiteral("select count(*) from NOTE_HANDOFFS")).toInt(), 0);
}

// The child of the limbo tests: a desktop of its own (the test binary run
// again) that stores a note and hands it off until its fault point kills it.
TEST(NoteLedgerChild, StoreAndHandOffUntilKilled)
{
    const char* local = std::getenv("LEDGER_CHILD_LOCAL");
    if (!local)
        GTEST_SKIP() << "runs only as the child of the limbo tests";
    Desktop a(local, std::getenv("LEDGER_CHILD_SECOND"));
    a.store(kHash, "TRz7X1");
    a.ledger.handOffOwed(kHash, a.lines);
    std::_Exit(7); // the fault point should have killed the process
}

// The child of the interrupted-recovery tests: a desktop that settles what
// the first child left until its fault point kills it.
TEST(NoteLedgerChild, RecoverUntilKilled)
{
    const char* local = std::getenv("LEDGER_CHILD_RECOVER");
    if (!local)
        GTEST_SKIP() << "runs only as the child of the interrupted-recovery tests";
    Desktop c(local, std::getenv("LEDGER_CHILD_SECOND"));
    c.ledger.recoverHandOffs();
    std::_Exit(7); // the fault point should have killed the process
}

class LimboRecovery : public NoteLedgerTest, public testing::WithParamInterface<const char*> {
};

// How a recovery of a hand-off left in limbo (both sides prepared) is cut
// short or done in part by hand.
struct Interruption {
    const char* name;
    // -1: nothing by hand; otherwise which side an administrator settles
    // (0 local, 1 second) and how.
    int side;
    bool commit;
    bool killedBetweenSides; // a recovering desktop dies between the two sides
};

class InterruptedRecovery : public NoteLedgerTest, public testing::WithParamInterface<Interruption> {
protected:
    void runChild(const std::string& environment, const char* filter)
    {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string command = environment + " LEDGER_CHILD_SECOND='" + secondDbPath().toStdString() + "' '" +
                                    self + "' --gtest_filter=" + filter + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) > 128)) << "the child was killed";
    }
};

// Whatever settled one side first (a recovery killed half-way, gfix on
// either database, either way), the next recovery ends the hand-off so that
// each call has reached the second database exactly once.
TEST_P(InterruptedRecovery, EndsWithEachCallOnce)
{
    const Interruption& c = GetParam();
    const std::string local = localDbPath().toStdString();
    runChild("LEDGER_CHILD_LOCAL='" + local + "' PROJECT1_FAULT_POINT=between-prepare-and-commit",
             "NoteLedgerChild.StoreAndHandOffUntilKilled");
    const auto intent = queryLocal(QStringLiteral("select LOCAL_TRA, SECOND_TRA from NOTE_HANDOFFS"));
    ASSERT_EQ(intent.size(), 1u);
    const long long localNumber = intent[0][0].toLongLong();
    const long long secondNumber = intent[0][1].toLongLong();

    auto b = desktop();
    if (c.killedBetweenSides)
        runChild("LEDGER_CHILD_RECOVER='" + local + "' PROJECT1_FAULT_POINT=recovery-between-sides",
                 "NoteLedgerChild.RecoverUntilKilled");
    if (c.side == 0)
        ASSERT_TRUE(resolveLimbo(b->db.server, localNumber, c.commit));
    if (c.side == 1)
        ASSERT_TRUE(resolveLimbo(b->db.skua, secondNumber, c.commit));
    b->db.Session1.close();

    EXPECT_EQ(b->ledger.recoverHandOffs(), 1);
    EXPECT_EQ(b->ledger.recoverHandOffs(), 0) << "settled once";
    EXPECT_EQ(transactionState(b->db.server, localNumber), transactionState(b->db.skua, secondNumber))
        << "both sides ended the same way";
    EXPECT_EQ(b->ledger.handOffOwed(kHash, b->lines).kind, NoteLedger::HandOffKind::Done);
    b->db.Session1.close();
    EXPECT_EQ(owed(kHash), 0);
    EXPECT_EQ(callCounts(), (std::map<std::string, int>{{"DOINVOICE TRz7X1", 1}, {"DOINVOICE2 TRz7X1", 1}}));
    // The record of the hand-off made now goes with a later recovery.
    b.reset();
    desktop()->ledger.recoverHandOffs();
    EXPECT_EQ(valueLocal(QStringLiteral("select count(*) from NOTE_HANDOFFS")).toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Recovery, InterruptedRecovery,
                         testing::Values(Interruption{"KilledBetweenTheTwoSides", -1, true, true},
                                         Interruption{"SecondSideCommittedByHand", 1, true, false},
                                         Interruption{"SecondSideRolledBackByHand", 1, false, false},
                                         Interruption{"LocalSideCommittedByHand", 0, true, false},
                                         Interruption{"LocalSideRolledBackByHand", 0, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A desktop dies between the two phases of a hand-off's commit, or between
// its two commits: the next desktop's recovery settles both sides, and each
// call has reached the second database exactly once.
TEST_P(LimboRecovery, SettlesWhatADeadDesktopLeft)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "LEDGER_CHILD_LOCAL='" + localDbPath().toStdString() + "' LEDGER_CHILD_SECOND='" +
                                secondDbPath().toStdString() + "' PROJECT1_FAULT_POINT='" + GetParam() + "' '" + self +
                                "' --gtest_filter=NoteLedgerChild.StoreAndHandOffUntilKilled >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) > 128)) << "the child was killed";

    auto b = desktop();
    EXPECT_EQ(b->ledger.recoverHandOffs(), 1);
    EXPECT_EQ(b->ledger.recoverHandOffs(), 0) << "settled once";
    // Whatever was settled, the rest is owed and made once.
    EXPECT_EQ(b->ledger.handOffOwed(kHash, b->lines).kind, NoteLedger::HandOffKind::Done);
    b->db.skua.close();
    EXPECT_EQ(owed(kHash), 0);
    EXPECT_EQ(callCounts(), (std::map<std::string, int>{{"DOINVOICE TRz7X1", 1}, {"DOINVOICE2 TRz7X1", 1}}));
    EXPECT_EQ(valueLocal(QStringLiteral("select count(*) from NOTE_HANDOFFS")).toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Deaths, LimboRecovery, testing::Values("between-prepare-and-commit", "between-commits"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& ch : name)
                                 ch = ch == '-' ? '_' : ch;
                             return name;
                         });

} // namespace
