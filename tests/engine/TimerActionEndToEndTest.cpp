// Named timers, preset changes and switching processing on and off, driven
// by MIDI from a simulated input port through the whole engine, with the
// timer ticks on the manual timer backend.

#include "EngineWorldSupport.h"

#include "engine/TRuntimeDispatcherImpl.h"
#include "engine/TTTManager.h"
#include "engine/TTransContext.h"
#include "engine/TTransList.h"
#include "engine/TTransMsg.h"
#include "foundation/ZRWLock.h"
#include "platform/testing/ManualPeriodicTimer.h"

#include <algorithm>
#include <functional>

namespace {

using EngineTesting::EngineWorldFixture;

constexpr uint32_t kTimerStart = 0xFFFFFF00u; // 256 ms before the clock wraps

class TimerActionEndToEnd : public EngineWorldFixture {
protected:
    TimerActionEndToEnd() : backend(kTimerStart) {}

    void SetUp() override
    {
        EngineWorldFixture::SetUp();
        timers = Tr::getTimerManager();
        loadProject("timers.zcxp");
        log.take();
    }

    void TearDown() override
    {
        EngineWorldFixture::TearDown();
        delete Tr::getTimerManager();
    }

    void feedControl(uint8_t controller, uint8_t value = 1)
    {
        world.feedShort(ctrlIn, 0xB0, controller, value);
        world.waitIdle();
    }

    static bool eventually(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 5000; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return condition();
    }

    size_t notesSent()
    {
        const auto sent = world.sentTo(synthOut);
        return static_cast<size_t>(std::count(sent.begin(), sent.end(), shortMessage(0x90, 0x3C, 0x7F)));
    }

    // The translator's outgoing action run with its own context, as the
    // dispatcher would run it.
    void runOutgoing(int presetIndex, int translatorIndex)
    {
        Tr::TPresetHandler& handler = engine->getPresetHandler();
        Tr::TTransList* preset = handler.getPreset(presetIndex);
        ASSERT_NE(nullptr, preset);
        Tr::TTransMsg* translator = preset->getTranslator(translatorIndex);
        ASSERT_NE(nullptr, translator);
        int32_t locals[10] = {};
        Tr::TTransContext context;
        context.params = &engine->getParams();
        context.presetIndex = presetIndex;
        context.preset = preset;
        context.translatorIndex = translatorIndex;
        context.translator = translator;
        context.locals = locals;
        Tr::ActivityBits bits = 0;
        translator->executeOutgoing(context, bits);
    }

    Platform::ManualPeriodicTimerBackend backend;
    Tr::TTTManager* timers = nullptr;
};

TEST_F(TimerActionEndToEnd, NamedTimerFiresThreeTimesAndEachFiringSendsMidi)
{
    feedControl(0x10);
    ASSERT_TRUE(eventually([&] { return timers->isTicking(); }));
    const uint32_t started = backend.now();
    for (size_t firing = 1; firing <= 3; ++firing) {
        backend.advance(99);
        EXPECT_EQ(firing - 1, notesSent()) << "before firing " << firing;
        backend.advance(1);
        EXPECT_EQ(firing, notesSent()) << "firing " << firing;
    }
    EXPECT_LT(started, kTimerStart + 10); // the firings ran across the clock's wrap
    backend.advance(500);
    EXPECT_EQ(3u, notesSent());
    EXPECT_FALSE(timers->isTicking());
    // The start's line is written on the dispatcher thread after the timer
    // started, so it may come late.
    std::vector<std::string> lines;
    const std::string started3 = "OUT  00.00: Timer 3 times \"Blink\": 100 ms (initial delay: 100 ms)";
    EXPECT_TRUE(eventually([&] {
        for (auto& line : log.take())
            lines.push_back(line);
        return std::count(lines.begin(), lines.end(), started3) == 1;
    }));
    EXPECT_EQ(3, std::count(lines.begin(), lines.end(), "IN   00.01: On timer \"BLINK\""));
}

TEST_F(TimerActionEndToEnd, KillFromAnotherTranslatorStopsTheTimer)
{
    feedControl(0x10);
    ASSERT_TRUE(eventually([&] { return timers->isTicking(); }));
    backend.advance(100);
    ASSERT_EQ(1u, notesSent());
    feedControl(0x11);
    ASSERT_TRUE(eventually([&] { return timers->entryCount() == 0; }));
    backend.advance(400);
    EXPECT_EQ(1u, notesSent());
}

TEST_F(TimerActionEndToEnd, RestartingTheProjectStopsTheTimers)
{
    feedControl(0x10);
    ASSERT_TRUE(eventually([&] { return timers->isTicking(); }));
    engine->getPresetHandler().restartProject();
    EXPECT_EQ(0, timers->entryCount());
    backend.advance(400);
    EXPECT_EQ(0u, notesSent());
}

TEST_F(TimerActionEndToEnd, OneShotIsPostedToTheDispatcherAndAKillCancelsItThere)
{
    // Uncancelled: the posted event is translated on the dispatcher thread.
    feedControl(0x12);
    ASSERT_TRUE(eventually([&] { return notesSent() == 1; }));
    EXPECT_EQ(0, timers->entryCount());

    // Hold the dispatcher inside an item while the one-shot and the kill run,
    // so the posted Timer event is still waiting when the kill comes.
    Tr::ZRWLock& translation = engine->getPresetHandler().getTranslationLock();
    translation.lock(true);
    Tr::TTransEvent filler;
    filler.type = Tr::kEventSpecial;
    filler.level = 1;
    filler.arg1 = 99;
    // The dispatcher takes it out and waits for the read side; whatever is
    // posted after it stays in the queue until the write side is released.
    ASSERT_TRUE(engine->getDispatcher()->postEvent(filler));
    runOutgoing(0, 3);                // "blink once" posts its Timer event
    runOutgoing(0, 2); // "stop blinking", another translator, cancels it
    translation.unlock(true);

    // Switching processing off and on again posts two Special events behind
    // the cancelled one; the second sends B0 7F 01 from the dispatcher.
    feedControl(0x14);
    feedControl(0x15);
    ASSERT_TRUE(eventually([&] {
        const auto sent = world.sentTo(synthOut);
        return std::find(sent.begin(), sent.end(), shortMessage(0xB0, 0x7F, 0x01)) != sent.end();
    }));
    EXPECT_EQ(1u, notesSent());
}

TEST_F(TimerActionEndToEnd, NextPresetSkipsTheAlwaysActiveOneAndActivationTriggersFire)
{
    world.clearSent(synthOut);
    feedControl(0x13);
    const auto sent = waitForSent(synthOut, 3);
    // A sees its own deactivation; B's activation reaches the Control preset
    // (by name) before B itself (presets are tried in order).
    EXPECT_EQ((std::vector<Sent>{shortMessage(0xC0, 0x10), shortMessage(0xC0, 0x20), shortMessage(0xC0, 0x03)}),
              sent);
    Tr::TPresetHandler& handler = engine->getPresetHandler();
    Tr::ZRWLockGuard reading(&handler.getTranslationLock(), false);
    EXPECT_TRUE(handler.getPreset(0)->isActive());
    EXPECT_FALSE(handler.getPreset(1)->isActive());
    EXPECT_TRUE(handler.getPreset(2)->isActive()); // ignores switching, keeps its state
    EXPECT_TRUE(handler.getPreset(3)->isActive());
}

TEST_F(TimerActionEndToEnd, DisablingStopsTranslationAndEnablingResumesItEachWithItsSpecialEvent)
{
    world.clearSent(synthOut);
    feedControl(0x16, 0x05);
    ASSERT_EQ((std::vector<Sent>{shortMessage(0xB0, 0x16, 0x05)}), waitForSent(synthOut, 1));

    feedControl(0x14); // processing off
    EXPECT_FALSE(engine->getParams().isEnabled());
    std::vector<std::string> lines;
    ASSERT_TRUE(eventually([&] {
        for (const auto& line : log.take())
            lines.push_back(line);
        return std::find(lines.begin(), lines.end(), "IN   00.07: Disable Processing") != lines.end();
    }));
    feedControl(0x16, 0x06); // matched, but its action does not run

    feedControl(0x15); // processing on: its Special event's trigger sends B0 7F 01
    EXPECT_TRUE(engine->getParams().isEnabled());
    ASSERT_EQ(2u, waitForSent(synthOut, 2).size());
    feedControl(0x16, 0x07);
    EXPECT_EQ((std::vector<Sent>{shortMessage(0xB0, 0x16, 0x05), shortMessage(0xB0, 0x7F, 0x01),
                                 shortMessage(0xB0, 0x16, 0x07)}),
              waitForSent(synthOut, 3));
}

} // namespace
