/*
 * Stress-tests opening and closing fake MIDI ports while a second thread pushes traffic through
 * them. In each test the main thread runs 100 open and close rounds against that looping thread
 * and checks after every close that the device is shut. It then stops and joins the thread, waits
 * for the world to go idle, and reads the totals last, when nothing can change them. No handle may
 * be left open and no error reported.
 */
#include "MidiWinTestSupport.h"

#include "midi/EMidiError.h"

#include <atomic>
#include <thread>

namespace {

using MidiWinTesting::ErrorCollector;
using MidiWinTesting::MidiWinFixture;
using MidiWinTesting::RecordingListener;
using Platform::MidiWorld;

class MidiWinPortConcurrencyTest : public MidiWinFixture {};

TEST_F(MidiWinPortConcurrencyTest, ClosingAnInputWhileSysExFlowsLeavesNoBufferWithTheDriver)
{
    ErrorCollector errors;
    const auto device = world.plugInput(spec("Keys"));
    auto port = makeInput(0);
    RecordingListener listener;
    port->setDataListener(&listener);
    std::vector<uint8_t> sysex(1500, 0x22);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop) {
            world.feedSysEx(device, sysex);
            world.feedShort(device, 0x90, 1, 1);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 100; ++i) {
        port->open();
        port->start();
        std::this_thread::yield();
        port->close();
        // The feeder is still running here, so close() itself must have the buffers back when it
        // returns; nothing waits for the world to settle first.
        EXPECT_FALSE(world.isOpen(device));
        EXPECT_EQ(world.queuedBufferCount(device), 0u);
    }
    stop = true;
    feeder.join();
    world.waitIdle();
    EXPECT_EQ(world.openHandleCount(), 0u);
    EXPECT_TRUE(errors.all().empty());
    EXPECT_EQ(world.escapedCallbackExceptions(), 0u);
}

TEST_F(MidiWinPortConcurrencyTest, ClosingAnOutputWhileLongMessagesGoOutFreesEveryHeaderOnce)
{
    ErrorCollector errors;
    const auto device = world.plugOutput(spec("Synth"));
    auto port = makeOutput(1);
    std::vector<uint8_t> sysex(200, 0x33);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    std::atomic<bool> stop{false};
    std::atomic<int> thrown{0};
    std::thread sender([&] {
        while (!stop) {
            try {
                port->sendLong(sysex.data(), static_cast<uint32_t>(sysex.size()));
                port->sendShort(0x90, 1, 1);
            } catch (const Tr::EMidiError&) {
                // An exception that leaves a thread function ends the process, so failures are
                // counted here and judged after the join.
                ++thrown;
            }
        }
    });
    const MidiWorld::Completion modes[] = {MidiWorld::Completion::Deferred, MidiWorld::Completion::Immediate};
    for (int i = 0; i < 100; ++i) {
        // Even rounds use deferred completion and odd rounds immediate completion, so close()
        // meets both.
        world.setCompletion(modes[i % 2]);
        port->open();
        std::this_thread::yield();
        port->close();
        EXPECT_FALSE(world.isOpen(device)) << "round " << i;
    }
    stop = true;
    sender.join();
    world.waitIdle();
    EXPECT_EQ(thrown.load(), 0) << "a send racing a close is refused, not failed";
    EXPECT_EQ(port->getRegisteredHeaderCount(), 0);
    EXPECT_EQ(world.openHandleCount(), 0u);
    EXPECT_TRUE(errors.all().empty());
    // What got through must be intact. The short message 0x90, 1, 1 packs with its status in the
    // low byte, giving 0x010190.
    for (const auto& message : world.sentTo(device))
        EXPECT_TRUE(message.isLong ? message.bytes == sysex : message.packed == 0x010190u);
}

} // namespace
