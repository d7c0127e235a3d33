// `MYTIMER`: first run one delay after activation, runs never overlap, the
// delay starts when a run ends, an inactive timer holds.

#include "intake/tests/TestFiles.h"
#include "intake/ThreadTimer.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using intaketest::runEventsFor;
using intaketest::waitUntil;

namespace {

TEST(ThreadTimer, StartsInactiveAndNeverRunsWhileInactive)
{
    int runs = 0;
    ThreadTimer timer(1);
    timer.setHandler([&] { ++runs; });
    EXPECT_FALSE(timer.isActive());
    runEventsFor(50);
    EXPECT_EQ(runs, 0);
}

TEST(ThreadTimer, FirstRunComesOneDelayAfterActivationNotAtOnce)
{
    int runs = 0;
    ThreadTimer timer(600000);
    timer.setHandler([&] { ++runs; });
    timer.setActive(true);
    EXPECT_TRUE(timer.isActive());
    runEventsFor(50);
    EXPECT_EQ(runs, 0);
    // Setting the flag to its value again does not start anything.
    timer.setActive(true);
    runEventsFor(20);
    EXPECT_EQ(runs, 0);

    timer.setDelay(5);
    ASSERT_TRUE(waitUntil([&] { return runs >= 1; }));
}

TEST(ThreadTimer, RunsNeverOverlapEvenWhenTheHandlerProcessesEvents)
{
    int depth = 0;
    int deepest = 0;
    int runs = 0;
    ThreadTimer timer(1);
    timer.setHandler([&] {
        ++depth;
        ++runs;
        deepest = std::max(deepest, depth);
        EXPECT_TRUE(timer.isRunning());
        // A nested event loop, as a modal dialog would run, for many delays.
        QEventLoop loop;
        QTimer::singleShot(30, &loop, &QEventLoop::quit);
        loop.exec();
        --depth;
    });
    timer.setActive(true);
    ASSERT_TRUE(waitUntil([&] { return runs >= 4; }));
    timer.setActive(false);
    EXPECT_EQ(deepest, 1);
    EXPECT_FALSE(timer.isRunning());
}

TEST(ThreadTimer, InactiveHoldsUntilActiveAgain)
{
    int runs = 0;
    ThreadTimer timer(2);
    timer.setHandler([&] { ++runs; });
    timer.setActive(true);
    ASSERT_TRUE(waitUntil([&] { return runs >= 2; }));
    timer.setActive(false);
    const int held = runs;
    runEventsFor(100);
    EXPECT_EQ(runs, held);

    timer.setActive(true);
    ASSERT_TRUE(waitUntil([&] { return runs > held; }));
    timer.setActive(false);
}

// What a polling pass does: inactive at its start, active at its end.
TEST(ThreadTimer, HandlerThatReactivatesKeepsItGoingAndOneThatDoesNotStopsIt)
{
    int runs = 0;
    bool reactivate = true;
    ThreadTimer timer(1);
    timer.setHandler([&] {
        timer.setActive(false);
        ++runs;
        if (runs == 3)
            reactivate = false;
        if (reactivate)
            timer.setActive(true);
    });
    timer.setActive(true);
    ASSERT_TRUE(waitUntil([&] { return runs >= 3; }));
    runEventsFor(100);
    EXPECT_EQ(runs, 3);
    EXPECT_FALSE(timer.isActive());
}

TEST(ThreadTimer, DeactivatedInsideTheHandlerAfterReactivationStops)
{
    int runs = 0;
    ThreadTimer timer(1);
    timer.setHandler([&] {
        timer.setActive(false);
        timer.setActive(true);
        ++runs;
        timer.setActive(false);
    });
    timer.setActive(true);
    ASSERT_TRUE(waitUntil([&] { return runs >= 1; }));
    runEventsFor(100);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(timer.runs(), 1);
}

} // namespace
