// The activity lights: which report lights which light, and how a light steps
// from its first frame to the idle one.

#include "app/ActivityLights.h"
#include "app/EventMonitorTimer.h"
#include "app/ImageActive.h"
#include "engine/TTransEngine.h"

#include "GuiTestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace Tr;

// The monitor works on the three lights directly. Tests that do not call start() drive it through
// tick() with made-up millisecond times, so their results do not depend on a real clock.
class ActivityLightTest : public ::testing::Test {
protected:
    ActivityLightTest()
        : input(kInputLightMask), translating(kTranslatingLightMask), output(kOutputLightMask),
          monitor(lights, kLightFrameBase, kLightFrameCount)
    {
    }

    // In the order of the lights array, so {0, 3, 3} means the input light is at its first frame
    // and the other two are idle.
    std::vector<int> frames() const { return {input.getFrame(), translating.getFrame(), output.getFrame()}; }

    ImageActive input;
    ImageActive translating;
    ImageActive output;
    // Members are built in the order they are declared: the lights, then this array of their
    // addresses, then the monitor that is given it. The monitor is also destroyed first, while its
    // lights still exist.
    ImageActive* const lights[3] = {&input, &translating, &output};
    EventMonitorTimer monitor;
};

TEST_F(ActivityLightTest, LightsStartIdleWithTheSizeOfTheFirstFrame)
{
    EXPECT_EQ(monitor.getFrameDuration(), 50);
    for (ImageActive* light : lights) {
        EXPECT_EQ(light->getFrameCount(), 4);
        // Four frames are numbered 0 to 3, and the last one is the idle picture.
        EXPECT_EQ(light->getFrame(), 3);
        EXPECT_EQ(light->getLastActivity(), 0);
        EXPECT_EQ(light->getWidth(), 74);
        EXPECT_EQ(light->getHeight(), 73);
    }
}

TEST_F(ActivityLightTest, OneMidiInputStepsTheFirstLightThroughItsFramesToIdle)
{
    // The report only leaves a pending bit; the light changes when the next tick takes it.
    monitor.showEvents(nullptr, kActivityMidiInput);
    const int64_t t = 1000000;
    monitor.tick(t);
    EXPECT_EQ(frames(), (std::vector<int>{0, 3, 3}));
    // The frame follows the time since the tick that took the report: 50 ms gives frame 1, 100 ms
    // frame 2 and 150 ms the idle frame 3.
    monitor.tick(t + 50);
    EXPECT_EQ(input.getFrame(), 1);
    monitor.tick(t + 100);
    EXPECT_EQ(input.getFrame(), 2);
    monitor.tick(t + 150);
    EXPECT_EQ(input.getFrame(), 3);
    EXPECT_EQ(input.getLastActivity(), 0) << "the idle frame ends the animation";
    monitor.tick(t + 1000);
    EXPECT_EQ(frames(), (std::vector<int>{3, 3, 3}));
}

TEST_F(ActivityLightTest, ContinuousActivityKeepsRestartingAtTheFirstFrame)
{
    const int64_t t = 5000000;
    // Each tick comes 50 ms after the previous one, enough to reach frame 1, but the fresh report
    // puts the light back to frame 0. The last restart is at t + 250, so the tick at t + 300 shows
    // frame 1.
    for (int i = 0; i < 6; ++i) {
        monitor.showEvents(nullptr, kActivityMidiOutput);
        monitor.tick(t + 50 * i);
        EXPECT_EQ(output.getFrame(), 0) << i;
    }
    monitor.tick(t + 300);
    EXPECT_EQ(output.getFrame(), 1);
}

TEST_F(ActivityLightTest, EachActivityBitLightsItsLight)
{
    // The expected frames are in the order of frames(): 0 for a light the bits start, 3 for one
    // they leave idle. The two custom bits start none.
    const struct {
        ActivityBits bits;
        std::vector<int> frames;
    } cases[] = {
        {kActivityMidiInput, {0, 3, 3}},          {kActivityMidiTimeClock, {0, 3, 3}},
        {kActivityMidiActiveSensing, {0, 3, 3}},  {kActivityKeystrokeInput, {0, 3, 3}},
        {kActivityMouseInput, {0, 3, 3}},         {kActivityTranslating, {3, 0, 3}},
        {kActivityTimerInput, {3, 0, 3}},         {kActivityTimerOutput, {3, 0, 3}},
        {kActivityOtherIn, {3, 0, 3}},            {kActivityOtherOut, {3, 0, 3}},
        {kActivityMidiOutput, {3, 3, 0}},         {kActivityKeystrokeOutput, {3, 3, 0}},
        {kActivityMouseOutput, {3, 3, 0}},        {kActivityMessageOutput, {3, 3, 0}},
        {kActivityMidiThru, {3, 3, 0}},           {kActivityCustomIn | kActivityCustomOut, {3, 3, 3}},
        // What a keystroke action reports: its match and its output.
        {kActivityTranslating | kActivityKeystrokeOutput, {3, 0, 0}},
    };
    int64_t t = 10000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        // With no report pending, 1000 ms is far more than the 150 ms a light needs to reach idle,
        // so no case sees the light of the one before.
        monitor.tick(t += 1000);  // everything back to idle
        monitor.showEvents(nullptr, c.bits);
        monitor.tick(t += 1);
        EXPECT_EQ(frames(), c.frames);
    }
}

TEST_F(ActivityLightTest, ReportsFromManyThreadsAreAllSeenAndTakenOnce)
{
    std::vector<std::thread> threads;
    const ActivityBits bits[] = {kActivityMidiInput, kActivityTimerInput, kActivityMidiThru};
    // Each thread repeats a bit of its own. Pending reports are merged as bits, so 2000 repeats
    // leave the same value as one, and an update lost between threads could show as a missing bit.
    for (ActivityBits bit : bits)
        threads.emplace_back([&, bit] {
            for (int i = 0; i < 2000; ++i)
                monitor.showEvents(nullptr, bit);
        });
    // All the reports must be in before the exact comparison below, and before the single tick
    // that has to take them all.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(monitor.getPendingBits(), kActivityMidiInput | kActivityTimerInput | kActivityMidiThru);
    monitor.tick(20000000);
    EXPECT_EQ(frames(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(monitor.getPendingBits(), 0u);
}

TEST_F(ActivityLightTest, StartListensToTheEngineAndStopLeavesIt)
{
    auto engine = std::make_unique<TTransEngine>();
    monitor.start(engine.get());
    EXPECT_TRUE(monitor.isRunning());
    EXPECT_EQ(engine->getParams().showEventsListener.load(), &monitor);
    engine->getParams().notifyShowEvents(engine.get(), kActivityMidiInput);
    // Frame 0 has to be seen first: the light already rests at frame 3, so waiting for 3 alone
    // would succeed at once without any report having arrived.
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return input.getFrame() == 0; }));
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return input.getFrame() == 3; }));
    // The engine is a local and is destroyed before the fixture's monitor, so the monitor leaves
    // it while it still exists.
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    EXPECT_EQ(engine->getParams().showEventsListener.load(), nullptr);
}

TEST(ImageActiveTest, DrawsItsFrameAndNothingOutsideTheFrames)
{
    ImageActive light(kTranslatingLightMask);
    light.loadFrames(kTranslatingFrameBase, 4);
    ASSERT_EQ(light.getWidth(), 74);
    // Paints into a new, fully transparent image each time, so an alpha of 0 at the middle pixel
    // of the 74 x 73 light means that nothing was drawn there.
    const auto centre = [&] {
        juce::Image shot(juce::Image::ARGB, light.getWidth(), light.getHeight(), true);
        juce::Graphics g(shot);
        light.paintEntireComponent(g, false);
        return shot.getPixelAt(37, 36);
    };
    light.setFrame(0);
    const juce::Colour lit = centre();
    EXPECT_GT(lit.getAlpha(), 200);
    light.setFrame(3);
    const juce::Colour idle = centre();
    EXPECT_NE(lit, idle);
    EXPECT_GT(lit.getBrightness(), idle.getBrightness());
    light.setFrame(7);
    EXPECT_EQ(centre().getAlpha(), 0) << "no frame 7: nothing drawn";
    light.setFrame(-1);
    EXPECT_EQ(centre().getAlpha(), 0);
}

TEST(ImageActiveTest, ReachingTheLastFrameEndsTheAnimation)
{
    ImageActive light(kInputLightMask);
    light.loadFrames(kLightFrameBase, 4);
    light.setFrame(1);
    // Set while the light is at frame 1, so the checks can tell a step that keeps the time (to
    // frame 2) from the one that clears it (to the last frame, 3).
    light.setLastActivity(1234);
    light.setFrame(2);
    EXPECT_EQ(light.getLastActivity(), 1234);
    light.setFrame(3);
    EXPECT_EQ(light.getLastActivity(), 0);
}

// With every light idle the ticks stop, so an idle program sleeps; a report
// from a translating thread wakes them, the light comes on, steps to idle
// and the ticks stop again. Round after round: no report is missed between
// the last tick's look and its going to sleep.
TEST_F(ActivityLightTest, TheTicksSleepWhileAllLightsAreIdleAndAReportFromAnyThreadWakesThem)
{
    auto engine = std::make_unique<TTransEngine>();
    monitor.start(engine.get());
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return !monitor.isTicking(); })) << "nothing to show";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::thread translating([&] { engine->getParams().notifyShowEvents(engine.get(), kActivityMidiOutput); });
        // Joined before the loop runs, so the report was made entirely on the other thread while
        // this one was not handling messages.
        translating.join();
        EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return output.getFrame() == 0; }));
        // Waiting for the ticks to stop as well makes the next round's report arrive with them
        // asleep, so that report itself has to start them again.
        EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return output.getFrame() == 3 && !monitor.isTicking(); }));
        EXPECT_EQ(input.getFrame(), 3);
    }
    EXPECT_TRUE(monitor.isRunning()) << "still listening while the ticks sleep";
    monitor.stop();
}

} // namespace
