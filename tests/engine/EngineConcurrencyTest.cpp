// Projects loaded, closed and restarted, and the engine deleted, while MIDI
// input flows on two ports. Meant for the sanitizer build.

#include "EngineWorldSupport.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

namespace {

using EngineTesting::EngineWorldFixture;

class EngineConcurrency : public EngineWorldFixture {
protected:
    void startInput()
    {
        stop.store(false);
        feeders.emplace_back([this] { feedLoop(ctrlIn, {0xB0, 0x07}, {0xB0, 0x63}); });
        feeders.emplace_back([this] { feedLoop(padIn, {0xB0, 0x09}, {0xC0, 0x05}); });
    }

    void stopInput()
    {
        stop.store(true);
        for (auto& t : feeders)
            t.join();
        feeders.clear();
        world.waitIdle();
    }

    // Immediate, delayed, multi-message and routed messages, paced by the
    // world's delivery so its queue stays short.
    void feedLoop(Platform::MidiWorld::DeviceId port, std::array<uint8_t, 2> a, std::array<uint8_t, 2> b)
    {
        for (uint8_t value = 0; !stop.load(); value = static_cast<uint8_t>((value + 1) & 0x7F)) {
            world.feedShort(port, a[0], a[1], value);
            world.feedShort(port, b[0], b[1], value);
            world.feedShort(port, 0x91, 0x40, value);
            if ((value & 0x0F) == 0)
                world.waitIdle();
        }
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
};

TEST_F(EngineConcurrency, ProjectsLoadCloseAndRestartWhileInputFlows)
{
    engine->getParams().logListener.store(nullptr);
    loadProject("road.zcxp");
    startInput();
    Tr::TPresetHandler& handler = engine->getPresetHandler();
    for (int i = 0; i < 15; ++i) {
        loadProject("road.zcxp");
        handler.restartProject();
        handler.setPresetActive(i % 2 == 0, handler.getPreset(1));
        handler.closeProject();
        handler.restartProject();
    }
    loadProject("road.zcxp");
    stopInput();

    // Still translating as before. The pad's last controller 9 messages may
    // still be waiting out their 30 ms delay, and land here whenever they fall due.
    world.clearSent(synthOut);
    world.feedShort(ctrlIn, 0xB0, 0x07, 0x40);
    world.waitIdle();
    std::vector<Sent> sent = world.sentTo(synthOut);
    sent.erase(std::remove_if(sent.begin(), sent.end(),
                              [](const Sent& s) { return !s.isLong && (s.packed & 0xFFFF) == 0x09B0; }),
               sent.end());
    EXPECT_EQ(sent, (std::vector<Sent>{shortMessage(0x90, 0x3C, 0x40)}));
}

TEST_F(EngineConcurrency, TheEngineGoesWhileInputFlows)
{
    loadProject("road.zcxp");
    startInput();
    // Some translated traffic, delayed actions included, before the engine goes.
    waitForSent(synthOut, 50);
    delete engine;
    engine = nullptr;
    world.waitIdle();
    const size_t before = world.sentTo(synthOut).size();
    stopInput();
    // Without an engine nothing is translated any more; unmatched input still takes its routes.
    EXPECT_EQ(world.sentTo(synthOut).size(), before);
}

} // namespace
