// The hand-off on its own: the connection's life and the values passed.

#include "transfer/tests/TransferTestSupport.h"

#include "transfer/HandOff.h"

#include <gtest/gtest.h>

namespace {

using Texts = std::vector<std::string>;

class HandOffTest : public TransferTest {
protected:
    // Turns a throw into its message and a normal return into an empty string, so each test checks
    // success with "" and a failure with a non-empty text.
    std::string run()
    {
        try {
            handOff(db, tables.invoice, lines);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
};

TEST_F(HandOffTest, EachCallPassesItsNotesIdAndLeavesTheConnectionClosed)
{
    // Left open by something else: closed first, opened for the calls.
    db.skua.open();
    stage("SIz11", {});
    ASSERT_EQ(run(), "");
    EXPECT_FALSE(db.skua.isOpen());

    stage("RSz'22", {});
    ASSERT_EQ(run(), "");
    EXPECT_FALSE(db.skua.isOpen());

    // Each staged id gets DOINVOICE and then DOINVOICE2, in staging order, and the quote in RSz'22
    // reaches the second database unchanged.
    EXPECT_EQ(secondCallTexts(), (Texts{"DOINVOICE SIz11", "DOINVOICE2 SIz11", "DOINVOICE RSz'22", "DOINVOICE2 RSz'22"}));
    EXPECT_EQ(appendedLines(), Texts{});
}

TEST_F(HandOffTest, AnIdThatCannotBeReadLeavesWithoutALine)
{
    db.skua.open();
    stage("SIz11", {});
    // With the staging table closed, the id cannot be read: the hand-off throws, and still neither
    // calls nor logs.
    tables.invoice.close();

    EXPECT_NE(run(), "");

    EXPECT_FALSE(db.skua.isOpen());
    EXPECT_EQ(appendedLines(), Texts{});
    EXPECT_EQ(secondCallTexts(), Texts{});
}

TEST_F(HandOffTest, AnUnreachableSecondDatabaseGivesOneLineEveryTime)
{
    db.skua.setParam("SERVER NAME", (root() + "/missing.fdb").toStdString());
    stage("SIz11", {});

    // Both runs return normally: the unreachable database costs one error line per run, not an
    // exception.
    ASSERT_EQ(run(), "");
    ASSERT_EQ(run(), "");

    EXPECT_EQ(appendedLines(), (Texts{kSkuaMarshLine + "SIz11", kSkuaMarshLine + "SIz11"}));
    EXPECT_FALSE(db.skua.isOpen());
    EXPECT_EQ(secondCallTexts(), Texts{});
}

} // namespace
