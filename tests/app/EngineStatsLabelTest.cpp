// The statistics line: rates over the time since the last refresh, counters
// zeroed at every refresh, "<no stats>" while hidden.

#include "app/EngineStatsLabel.h"
#include "engine/TTransEngine.h"

#include "GuiTestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Tr::EngineStatsLabel;

// Joins a label to an engine of its own through a function that the label calls to get the engine.
// The engine is declared before the label and so is destroyed after it, which keeps the pointer
// valid for as long as the label exists.
class EngineStatsLabelTest : public ::testing::Test {
protected:
    EngineStatsLabelTest() : engine(std::make_unique<Tr::TTransEngine>()), label([this] { return engine.get(); }) {}

    // Adds to the engine's counters directly, all under the MIDI type, so the rates are known
    // exactly and no event has to pass through the engine.
    void count(int events, int triggers, int actions)
    {
        Tr::TTransStats& stats = engine->getParams().stats;
        for (int i = 0; i < events; ++i)
            stats.countEvent(Tr::kEventMidi);
        for (int i = 0; i < triggers; ++i)
            stats.countTrigger(Tr::kEventMidi);
        for (int i = 0; i < actions; ++i)
            stats.countAction(Tr::kEventMidi);
    }

    std::unique_ptr<Tr::TTransEngine> engine;
    EngineStatsLabel label;
};

TEST_F(EngineStatsLabelTest, MadeHiddenWithNoStats)
{
    EXPECT_EQ(label.getName(), "stats");
    EXPECT_EQ(label.getText(), "<no stats>");
    EXPECT_FALSE(label.isRefreshing());
}

TEST_F(EngineStatsLabelTest, FirstRefreshOnlyStartsTheMeasurementAndTheNextShowsRates)
{
    label.setVisible(true);
    EXPECT_TRUE(label.isRefreshing());
    count(100, 50, 25);
    // The time is passed in as milliseconds, so the test chooses the elapsed time and does not
    // depend on the clock.
    label.refresh(10000);
    EXPECT_EQ(label.getText(), "<no stats>") << "the first refresh measures nothing";
    const Tr::TTransStats& stats = engine->getParams().stats;
    EXPECT_EQ(stats.events.load(), 0);
    EXPECT_EQ(stats.eventsPerType[Tr::kEventMidi].load(), 0) << "every refresh zeroes the counters";

    count(100, 50, 25);
    // 500 ms have passed since the last refresh: 100 events / 0.5 s = 200.0, 50 triggers give
    // 100.0 and 25 actions give 50.0.
    label.refresh(10500);
    EXPECT_EQ(label.getText(), "Queue:0% -- 200.0 events/s  100.0 triggers/s  50.0 actions/s");
    EXPECT_EQ(stats.triggersPerType[Tr::kEventMidi].load(), 0);
    EXPECT_EQ(stats.actionsPerType[Tr::kEventMidi].load(), 0);

    count(3, 0, 0);
    // 3 events in 2 seconds are 1.5 per second; the earlier counts no longer take part.
    label.refresh(12500);
    EXPECT_EQ(label.getText(), "Queue:0% -- 1.5 events/s  0.0 triggers/s  0.0 actions/s");
}

TEST_F(EngineStatsLabelTest, ClockWrapStillGivesTheElapsedTime)
{
    label.setVisible(true);
    label.refresh(0xFFFFFF00u);
    count(10, 0, 0);
    // The 32-bit sum wraps to 744, yet the unsigned difference to the start is still 1000 ms, so
    // 10 events give 10.0 per second.
    label.refresh(0xFFFFFF00u + 1000u);  // wraps past 2^32
    EXPECT_EQ(label.getText(), "Queue:0% -- 10.0 events/s  0.0 triggers/s  0.0 actions/s");
}

TEST_F(EngineStatsLabelTest, HidingShowsNoStatsAndShowingAgainStartsOver)
{
    label.setVisible(true);
    label.refresh(1000);
    count(5, 0, 0);
    label.refresh(2000);
    ASSERT_NE(label.getText(), "<no stats>");
    label.setVisible(false);
    EXPECT_EQ(label.getText(), "<no stats>");
    EXPECT_FALSE(label.isRefreshing());

    label.setVisible(true);
    // These events come before the first refresh after showing, which zeroes them, so the rate at
    // 4000 is 0.0 and not 5.0.
    count(5, 0, 0);
    label.refresh(3000);
    EXPECT_EQ(label.getText(), "<no stats>") << "measurement starts over";
    label.refresh(4000);
    EXPECT_EQ(label.getText(), "Queue:0% -- 0.0 events/s  0.0 triggers/s  0.0 actions/s");
}

TEST_F(EngineStatsLabelTest, ShownLabelRefreshesOnItsOwnAboutOnceASecondAfterShowing)
{
    label.setVisible(true);
    count(1, 0, 0);
    // Nothing calls refresh here, so the text can change only through the label's own refreshing,
    // which needs the message loop to run.
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return label.getText().startsWith("Queue:"); }));
}

TEST(EngineStatsLabelNoEngine, WithoutAnEngineNothingChanges)
{
    EngineStatsLabel label([] { return static_cast<Tr::TTransEngine*>(nullptr); });
    label.setVisible(true);
    label.refresh(1000);
    // With an engine the second refresh would show rates, so the unchanged text proves that a null
    // engine is accepted both times.
    label.refresh(2000);
    EXPECT_EQ(label.getText(), "<no stats>");
}

} // namespace
