/*
 * Stresses the manager with three kinds of work at once: two threads feed numbered notes and
 * system exclusive blocks into two open inputs, a third keeps sending to the outputs, and the test
 * thread plugs and unplugs a guest unit with a rescan after each step. The listener turns what
 * arrives into atomic counters. Those counters are read only after the threads are joined and the
 * simulated world is idle, because deliveries can still be pending when the feeders return.
 */
#include "MidiWinManagerSupport.h"

#include "midi/MidiManagerDataListener.h"

#include <array>
#include <atomic>
#include <thread>

namespace {

using MidiWinTesting::ErrorCollector;
using MidiWinTesting::MidiWinManagerFixture;
using Platform::MidiWorld;

// Must stay at or below 16384, since the number travels in two 7-bit data bytes, and be a multiple
// of kSysExEvery, or the expected block count would come out one short.
constexpr int kMessagesPerPort = 3000;
constexpr int kSysExEvery = 100;
constexpr int kPlugCycles = 200;

// Checks that each port's numbered notes arrive complete and in order.
class SequenceListener : public Tr::MidiManagerDataListener {
public:
    void onMidiIn(int32_t index, uint32_t, uint32_t, const uint8_t* data, uint32_t length, bool& handled) override
    {
        handled = true;
        // The guest's controller messages end up here, because its entry comes after the two
        // tracked ports.
        if (index < 0 || index >= static_cast<int32_t>(next.size())) {
            ++foreign;
            return;
        }
        // A 300-byte block is expected in one piece; a continuation piece would not start with
        // 0xF0 and would count as foreign.
        if (length > 0 && data[0] == 0xF0) {
            ++sysex[static_cast<std::size_t>(index)];
            return;
        }
        if (length != 3 || data[0] != 0x90) {
            ++foreign;
            return;
        }
        // Reverses the feeder's split: 300 is sent as 44 and 2, and 44 | (2 << 7) gives 300 again.
        const int number = data[1] | (data[2] << 7);
        if (number != next[static_cast<std::size_t>(index)])
            ++outOfOrder;
        // Continues from the number received, so one gap counts once instead of marking every
        // later note.
        next[static_cast<std::size_t>(index)] = number + 1;
    }

    std::array<std::atomic<int>, 2> next{};
    std::array<std::atomic<int>, 2> sysex{};
    std::atomic<int> outOfOrder{0};
    std::atomic<int> foreign{0};
};

class MidiWinConcurrencyTest : public MidiWinManagerFixture {};

TEST_F(MidiWinConcurrencyTest, InputKeepsFlowingWhileADeviceIsPluggedAndUnplugged200Times)
{
    ErrorCollector errors;
    const Unit left = plugUnit("Left", "\\\\?\\swd#left");
    const Unit right = plugUnit("Right", "\\\\?\\swd#right");
    enable();
    SequenceListener listener;
    manager->setDataListener(&listener);
    manager->openInput(0);
    manager->openInput(1);
    manager->openOutput(1);
    manager->openOutput(2);
    ASSERT_TRUE(manager->getInput(0)->isOpen());
    ASSERT_TRUE(manager->getInput(1)->isOpen());

    std::vector<uint8_t> sysex(300, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    auto feeder = [&](MidiWorld::DeviceId device) {
        for (int n = 0; n < kMessagesPerPort; ++n) {
            world.feedShort(device, 0x90, static_cast<uint8_t>(n & 0x7F), static_cast<uint8_t>((n >> 7) & 0x7F));
            if (n % kSysExEvery == 0) {
                world.feedSysEx(device, sysex);
                std::this_thread::yield();
            }
        }
    };
    std::atomic<bool> stopSending{false};
    std::atomic<int> sends{0};
    auto sender = [&] {
        // Packs to 0x1080, status in the lowest byte, which is the value checked for short
        // messages at the end.
        const uint8_t note[3] = {0x80, 0x10, 0x00};
        while (!stopSending) {
            manager->sendToAllOutputs(note, 3);
            manager->sendToAllOutputs(sysex.data(), static_cast<uint32_t>(sysex.size()));
            ++sends;
            std::this_thread::yield();
        }
    };
    std::thread leftFeeder(feeder, left.in);
    std::thread rightFeeder(feeder, right.in);
    std::thread sendingThread(sender);

    int guestIndex = -1;
    for (int cycle = 0; cycle < kPlugCycles; ++cycle) {
        // In front of the others, so their system indices shift while they are open.
        const Unit guest = plugUnit("Guest", "\\\\?\\swd#guest", 0, 0);
        rescan();
        // Only the first cycle opens the guest by hand. In later cycles the rescan has to reopen
        // it under the same index.
        if (guestIndex < 0) {
            guestIndex = manager->findInputByName("Guest");
            ASSERT_GE(guestIndex, 0);
            manager->openInput(guestIndex);
            manager->openOutput(manager->findOutputByName("Guest"));
        }
        EXPECT_TRUE(manager->getInput(guestIndex)->isOpen()) << "cycle " << cycle;
        world.feedShort(guest.in, 0xB0, 1, 2);
        unplugUnit(guest);
        rescan();
        EXPECT_FALSE(manager->getInput(guestIndex)->isPresent());
    }

    // The sender is stopped only after both feeders are done, so output traffic runs alongside the
    // whole input stream.
    leftFeeder.join();
    rightFeeder.join();
    stopSending = true;
    sendingThread.join();
    world.waitIdle();

    EXPECT_EQ(listener.next[0].load(), kMessagesPerPort) << "every note of Left arrived";
    EXPECT_EQ(listener.next[1].load(), kMessagesPerPort) << "every note of Right arrived";
    EXPECT_EQ(listener.sysex[0].load(), kMessagesPerPort / kSysExEvery);
    EXPECT_EQ(listener.sysex[1].load(), kMessagesPerPort / kSysExEvery);
    EXPECT_EQ(listener.outOfOrder.load(), 0);
    EXPECT_EQ(world.ignoredMessages(left.in), 0u);
    EXPECT_EQ(world.ignoredMessages(right.in), 0u);
    EXPECT_EQ(world.droppedSysExBytes(left.in), 0u);
    EXPECT_EQ(world.droppedSysExBytes(right.in), 0u);
    EXPECT_EQ(manager->getDeviceCount(true), 3) << "the guest keeps one entry";
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(control.errors.empty()) << control.errors.front().text;
    EXPECT_TRUE(errors.all().empty()) << errors.all().front();
    EXPECT_EQ(world.escapedCallbackExceptions(), 0u);
    EXPECT_GT(sends.load(), 0);

    // Everything the stable outputs got arrived whole.
    for (MidiWorld::DeviceId out : {left.out, right.out})
        for (const auto& message : world.sentTo(out))
            EXPECT_TRUE(message.isLong ? message.bytes == sysex : message.packed == 0x1080u);

    Tr::MidiManager::closeAllDevices();
    world.waitIdle();
    EXPECT_EQ(world.openHandleCount(), 0u);
}

} // namespace
