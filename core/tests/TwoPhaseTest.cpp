// Two connections committed as one, and what a process that dies between
// the two phases leaves behind: transactions in limbo, which hold their rows
// until they are resolved.

#include "core/AppError.h"
#include "core/Database.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestWorkspace.h"

#include <firebird/Interface.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace {

class TwoPhase : public TestWorkspace {
protected:
    void SetUp() override
    {
        execLocal(QStringLiteral("create table MARKS (ID integer not null primary key, V integer)"));
        execLocal(QStringLiteral("grant all on MARKS to public"));
        execLocal(QStringLiteral("insert into MARKS values (1, 0)"));
        execSecond(QStringLiteral("create table MARKS (ID integer not null primary key, V integer)"));
        execSecond(QStringLiteral("grant all on MARKS to public"));
        execSecond(QStringLiteral("insert into MARKS values (1, 0)"));
        local.setParam("SERVER NAME", localDbPath().toStdString());
        local.setParam("USER NAME", "quillware");
        second.setParam("SERVER NAME", testsupport::kSecondAlias);
        second.setParam("USER NAME", "dba");
    }

    // Both sides set MARKS.V to v in transactions of their own.
    void setBoth(int v)
    {
        local.startTransaction();
        second.startTransaction();
        local.executeDirect("update MARKS set V = ? where ID = 1", {v});
        second.executeDirect("update MARKS set V = ? where ID = 1", {v});
    }

    // A process of its own (the test binary again) prepares both sides and
    // dies before the second phase; the numbers of its two transactions.
    void prepareBothInAChildThatDies(long long& childLocal, long long& childSecond)
    {
        const std::string numbers = root().toStdString() + "/numbers";
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string command = "TWO_PHASE_LOCAL='" + localDbPath().toStdString() + "' TWO_PHASE_SECOND='" +
                                    secondDbPath().toStdString() + "' TWO_PHASE_NUMBERS='" + numbers + "' '" + self +
                                    "' --gtest_filter=TwoPhaseChild.PrepareBothAndDie >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        FILE* in = std::fopen(numbers.c_str(), "r");
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(std::fscanf(in, "%lld %lld", &childLocal, &childSecond), 2);
        std::fclose(in);
    }

    int localMark() { return valueLocal(QStringLiteral("select V from MARKS where ID = 1")).toInt(); }
    int secondMark() { return querySecond(QStringLiteral("select V from MARKS where ID = 1")).at(0).at(0).toInt(); }

    Session session{"two-phase"};
    Connection local{session, "local"};
    Connection second{session, "second"};
};

TEST_F(TwoPhase, CommitsBothConnections)
{
    setBoth(7);
    ASSERT_NO_THROW(commitTogether(local, second));
    EXPECT_FALSE(local.inTransaction());
    EXPECT_FALSE(second.inTransaction());
    session.close();
    EXPECT_EQ(localMark(), 7);
    EXPECT_EQ(secondMark(), 7);
}

TEST_F(TwoPhase, AGuardSeesItsTransactionEnded)
{
    TransactionGuard guard(local);
    second.startTransaction();
    local.executeDirect("update MARKS set V = 3 where ID = 1");
    second.executeDirect("update MARKS set V = 3 where ID = 1");
    commitTogether(local, second);
    EXPECT_FALSE(guard.active());
}

// The child of the limbo test: run as a process of its own (the test binary
// again, with the databases in its environment), it prepares both
// transactions, writes their numbers and dies before the second phase.
TEST(TwoPhaseChild, PrepareBothAndDie)
{
    const char* localPath = std::getenv("TWO_PHASE_LOCAL");
    if (!localPath)
        GTEST_SKIP() << "runs only as the child of the limbo test";
    Session session("child");
    Connection local(session, "local");
    Connection second(session, "second");
    local.setParam("SERVER NAME", localPath);
    local.setParam("USER NAME", "quillware");
    second.setParam("SERVER NAME", std::getenv("TWO_PHASE_SECOND"));
    second.setParam("USER NAME", "dba");
    local.startTransaction();
    second.startTransaction();
    local.executeDirect("update MARKS set V = 9 where ID = 1");
    second.executeDirect("update MARKS set V = 9 where ID = 1");
    FILE* out = std::fopen(std::getenv("TWO_PHASE_NUMBERS"), "w");
    std::fprintf(out, "%lld %lld\n", transactionNumber(local), transactionNumber(second));
    std::fclose(out);
    Firebird::CheckStatusWrapper status(Firebird::fb_get_master_interface()->getStatus());
    local.transaction()->prepare(&status, 0, nullptr);
    second.transaction()->prepare(&status, 0, nullptr);
    _exit(status.getState() & Firebird::IStatus::STATE_ERRORS ? 3 : 0);
}

// A process that dies after preparing both leaves both in limbo: their rows
// cannot be changed until each is resolved; resolving both the same way
// keeps the two databases agreeing.
TEST_F(TwoPhase, LimboAfterADeathIsResolved)
{
    long long childLocal = 0, childSecond = 0;
    ASSERT_NO_FATAL_FAILURE(prepareBothInAChildThatDies(childLocal, childSecond));
    ASSERT_GT(childLocal, 0);
    ASSERT_GT(childSecond, 0);

    TransactionGuard blocked(local, TransactionGuard::Access::ReadWrite, TransactionGuard::Locks::NoWait);
    try {
        local.executeDirect("update MARKS set V = 1 where ID = 1");
        ADD_FAILURE() << "a row of a limbo transaction was changed";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.isRecordInLimbo()) << e.what();
    }
    blocked.rollback();

    EXPECT_EQ(transactionState(local, childLocal), TransactionState::Limbo);
    EXPECT_EQ(transactionState(local, childLocal), TransactionState::Limbo) << "asking changes nothing";
    EXPECT_TRUE(resolveLimbo(local, childLocal, false));
    EXPECT_TRUE(resolveLimbo(second, childSecond, true));
    EXPECT_FALSE(resolveLimbo(local, childLocal, false)) << "no longer in limbo";
    EXPECT_EQ(transactionState(local, childLocal), TransactionState::RolledBack);
    EXPECT_EQ(transactionState(second, childSecond), TransactionState::Committed);
    session.close();
    EXPECT_EQ(localMark(), 0);
    EXPECT_EQ(secondMark(), 9);
}

// Recovery decides from what the database says of each transaction number.
TEST_F(TwoPhase, TheStateOfATransactionIsKnownByItsNumber)
{
    local.startTransaction();
    const long long committed = transactionNumber(local);
    local.executeDirect("update MARKS set V = 1 where ID = 1");
    local.commit();
    local.startTransaction(Connection::Role::TwoPhase);
    const long long rolledBack = transactionNumber(local);
    local.executeDirect("update MARKS set V = 2 where ID = 1");
    local.rollback();
    local.startTransaction(Connection::Role::TwoPhase);
    const long long active = transactionNumber(local);
    local.executeDirect("update MARKS set V = 3 where ID = 1");

    Session other("other");
    Connection asking(other, "asking");
    asking.setParam("SERVER NAME", localDbPath().toStdString());
    asking.setParam("USER NAME", "quillware");
    EXPECT_EQ(transactionState(asking, committed), TransactionState::Committed);
    EXPECT_EQ(transactionState(asking, rolledBack), TransactionState::RolledBack);
    EXPECT_EQ(transactionState(asking, active), TransactionState::Active);
    local.rollback();
    EXPECT_EQ(transactionState(asking, active), TransactionState::RolledBack);
    other.close();
}

TEST_F(TwoPhase, LimboResolvedByHandAfterADeath)
{
    long long childLocal = 0, childSecond = 0;
    ASSERT_NO_FATAL_FAILURE(prepareBothInAChildThatDies(childLocal, childSecond));
    EXPECT_TRUE(resolveLimbo(local, childLocal, false));
    EXPECT_TRUE(resolveLimbo(second, childSecond, false));
    EXPECT_FALSE(resolveLimbo(local, childLocal, false)) << "no longer in limbo";
    session.close();
    EXPECT_EQ(localMark(), 0);
    EXPECT_EQ(secondMark(), 0);
}

TEST_F(TwoPhase, TransactionNumberIsKnownWhileActive)
{
    EXPECT_EQ(transactionNumber(local), 0);
    local.startTransaction();
    EXPECT_GT(transactionNumber(local), 0);
    local.rollback();
}

} // namespace

namespace {

// A row held by another transaction is waited for a few seconds at most:
// then the statement fails as a lock conflict (the engine reports the
// time-out as a deadlock) instead of hanging.
TEST_F(TwoPhase, AHeldLockGivesWayWithinTheTimeOut)
{
    local.startTransaction();
    local.executeDirect("update MARKS set V = 5 where ID = 1");
    Session other("other");
    Connection waiting(other, "waiting");
    waiting.setParam("SERVER NAME", localDbPath().toStdString());
    waiting.setParam("USER NAME", "quillware");
    waiting.startTransaction();
    try {
        waiting.executeDirect("update MARKS set V = 6 where ID = 1");
        ADD_FAILURE() << "a held row was changed";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.isLockConflict()) << e.what();
    }
    other.close();
    local.rollback();
}

} // namespace

// A savepoint inside a no-wait claim transaction and a two-phase one: what
// is undone back to it is gone from the commit, and the rows it locked are
// free again for another transaction at once.
TEST_F(TwoPhase, ASavepointUndoesItsPartAndFreesItsLocks)
{
    execLocal(QStringLiteral("insert into MARKS values (2, 0)"));
    execSecond(QStringLiteral("insert into MARKS values (2, 0)"));
    TransactionGuard claim(local, TransactionGuard::Access::ReadWrite, TransactionGuard::Locks::NoWait);
    second.startTransaction(Connection::Role::TwoPhase);
    local.executeDirect("update MARKS set V = 5 where ID = 1");
    second.executeDirect("update MARKS set V = 5 where ID = 1");
    for (int round = 0; round < 2; ++round) { // the mark can be set again
        local.setSavepoint("NOTE");
        second.setSavepoint("NOTE");
        local.executeDirect("update MARKS set V = 6 where ID = 2");
        second.executeDirect("update MARKS set V = 6 where ID = 2");
        local.rollbackToSavepoint("NOTE");
        second.rollbackToSavepoint("NOTE");
    }

    Session other("other");
    Connection elsewhere(other, "elsewhere");
    elsewhere.setParam("SERVER NAME", localDbPath().toStdString());
    elsewhere.setParam("USER NAME", "quillware");
    {
        TransactionGuard taking(elsewhere, TransactionGuard::Access::ReadWrite, TransactionGuard::Locks::NoWait);
        EXPECT_NO_THROW(elsewhere.executeDirect("update MARKS set V = 8 where ID = 2"))
            << "the undone update still holds its row";
        EXPECT_THROW(elsewhere.executeDirect("update MARKS set V = 8 where ID = 1"), DbError)
            << "the update before the mark lost its lock";
        taking.commit();
    }
    ASSERT_NO_THROW(commitTogether(local, second));
    session.close();
    other.close();
    EXPECT_EQ(localMark(), 5);
    EXPECT_EQ(valueLocal(QStringLiteral("select V from MARKS where ID = 2")).toInt(), 8);
    EXPECT_EQ(secondMark(), 5);
    EXPECT_EQ(querySecond(QStringLiteral("select V from MARKS where ID = 2")).at(0).at(0).toInt(), 0);
    EXPECT_THROW(local.setSavepoint("NOTE; drop table MARKS"), DbError);
}

// A call that gets no answer within the connection's answer limit is broken
// off instead of waiting for its database: here an update waiting for a row
// that another transaction holds (it would wait up to the lock time-out).
TEST_F(TwoPhase, ACallWithoutAnAnswerIsBrokenOffAtTheLimit)
{
    Session other("other");
    Connection holder(other, "holder");
    holder.setParam("SERVER NAME", testsupport::kSecondAlias);
    holder.setParam("USER NAME", "dba");
    TransactionGuard holding(holder);
    holder.executeDirect("update MARKS set V = 1 where ID = 1");

    second.setAnswerLimit(std::chrono::milliseconds(200));
    second.startTransaction();
    try {
        second.executeDirect("update MARKS set V = 2 where ID = 1");
        ADD_FAILURE() << "the update went through a held row";
    } catch (const DbError& e) {
        // As a lost connection: the attachment is closed on this side.
        EXPECT_TRUE(e.isConnectionLost()) << e.what();
    }
    second.close();
    holding.rollback();
    // Attached anew, calls that answer in time are not touched.
    second.executeDirect("update MARKS set V = 3 where ID = 1");
    second.setAnswerLimit(std::chrono::milliseconds(0));
    EXPECT_EQ(secondMark(), 3);
}

// The second side cannot be prepared (its database went away): nothing is
// committed, the second is rolled back, and the first stays active as it
// was, for the caller to commit alone.
TEST_F(TwoPhase, ASecondSideThatCannotPrepareLeavesTheFirstActive)
{
    setBoth(4);
    cutSecondAttachments();
    int failedSide = 0;
    EXPECT_THROW(commitTogether(local, second, &failedSide), DbError);
    EXPECT_EQ(failedSide, 2);
    ASSERT_TRUE(local.inTransaction());
    EXPECT_FALSE(second.inTransaction());
    local.commit();
    second.close();
    session.close();
    EXPECT_EQ(localMark(), 4);
    EXPECT_EQ(secondMark(), 0);
}
