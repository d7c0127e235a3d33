// A failure inside commitTogether() after its first phase: what is not yet
// committed stays in limbo (as after a death there), never rolled back, and
// resolveLimbo() settles it.

#include "core/AppError.h"
#include "core/Database.h"
#include "core/FaultPoint.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestWorkspace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// SetUp creates MARKS with row 1 set to 0 in both the local and the second database. It then
// points local at the workspace file and second at the alias, each under its own user.
class TwoPhaseFailure : public TestWorkspace {
protected:
    void SetUp() override
    {
        for (const char* sql : {"create table MARKS (ID integer not null primary key, V integer)",
                                "grant all on MARKS to public", "insert into MARKS values (1, 0)"}) {
            execLocal(QString::fromLatin1(sql));
            execSecond(QString::fromLatin1(sql));
        }
        local.setParam("SERVER NAME", localDbPath().toStdString());
        local.setParam("USER NAME", "quillware");
        second.setParam("SERVER NAME", testsupport::kSecondAlias);
        second.setParam("USER NAME", "dba");
    }
    // Clears the fault handler so that a failed assertion cannot leave it throwing in later tests.
    void TearDown() override { setFaultHandler(nullptr); }

    int localMark() { return valueLocal(QStringLiteral("select V from MARKS where ID = 1")).toInt(); }
    int secondMark() { return querySecond(QStringLiteral("select V from MARKS where ID = 1")).at(0).at(0).toInt(); }

    // Declared before the connections, so it is constructed before them and destroyed after them,
    // as C++ member order guarantees.
    Session session{"two-phase"};
    Connection local{session, "local"};
    Connection second{session, "second"};
};

struct FailureCase {
    const char* point;
    TransactionState localAfter;
    TransactionState secondAfter;
};

class TwoPhaseFailureAt : public TwoPhaseFailure, public testing::WithParamInterface<FailureCase> {};

} // namespace

TEST_P(TwoPhaseFailureAt, LeavesWhatIsNotCommittedInLimbo)
{
    // Static, so the captureless handler lambda can read the current case's point.
    static std::string point;
    point = GetParam().point;
    local.startTransaction(Connection::Role::TwoPhase);
    second.startTransaction(Connection::Role::TwoPhase);
    local.executeDirect("update MARKS set V = 5 where ID = 1");
    second.executeDirect("update MARKS set V = 5 where ID = 1");
    // The transaction numbers are read before the commit, because the connections are out of their
    // transactions afterwards.
    const long long localNumber = transactionNumber(local);
    const long long secondNumber = transactionNumber(second);
    setFaultHandler([](const char* name) {
        if (point == name)
            throw DbError("stopped at " + point);
    });
    // The handler makes commitTogether throw at the chosen point, yet neither connection is left
    // in a transaction.
    EXPECT_THROW(commitTogether(local, second), DbError);
    setFaultHandler(nullptr);
    EXPECT_FALSE(local.inTransaction());
    EXPECT_FALSE(second.inTransaction());

    // A separate session with SYSDBA connections reads the states and settles them; resolving with
    // true commits, so both marks end at 5.
    Session checks("checks");
    Connection localCheck(checks, "local-check");
    Connection secondCheck(checks, "second-check");
    localCheck.setParam("SERVER NAME", localDbPath().toStdString());
    localCheck.setParam("USER NAME", "SYSDBA");
    secondCheck.setParam("SERVER NAME", testsupport::kSecondAlias);
    secondCheck.setParam("USER NAME", "SYSDBA");
    EXPECT_EQ(transactionState(localCheck, localNumber), GetParam().localAfter);
    EXPECT_EQ(transactionState(secondCheck, secondNumber), GetParam().secondAfter);
    // Local is resolved only if it is in limbo; second is in limbo in both cases.
    if (GetParam().localAfter == TransactionState::Limbo)
        EXPECT_TRUE(resolveLimbo(localCheck, localNumber, true));
    EXPECT_TRUE(resolveLimbo(secondCheck, secondNumber, true));
    checks.close();
    EXPECT_EQ(localMark(), 5);
    EXPECT_EQ(secondMark(), 5);
}

// A failure before any commit leaves both in limbo. A failure between the commits finds local
// committed and second in limbo, so local commits first.
INSTANTIATE_TEST_SUITE_P(Points, TwoPhaseFailureAt,
                         testing::Values(FailureCase{"between-prepare-and-commit", TransactionState::Limbo,
                                                     TransactionState::Limbo},
                                         FailureCase{"between-commits", TransactionState::Committed,
                                                     TransactionState::Limbo}),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             // Index 8 is the first character after "between-": p for the prepare
                             // point, c for the commits point.
                             return std::string(info.param.point[8] == 'p' ? "BetweenPrepareAndCommit"
                                                                           : "BetweenCommits");
                         });
