// Input keeps flowing on two ports, and out along a route, while devices come
// and go, entries are added, filters change and other threads send.

#include "MidiManagerFixture.h"

#include "midi/MidiInDeviceFilter.h"
#include "midi/TMidiDeviceListListener.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace Tr;
using namespace FakeMidi;

namespace {

// Checks that each port's messages arrive complete and in order.
struct SequenceListener : MidiManagerDataListener {
    // Runs on the threads that feed the ports. Ports 0 and 1 have one feeding thread each, so
    // last[] needs no lock, while the error counters are shared by both and are atomic.
    void onMidiIn(int32_t index, uint32_t, uint32_t, const uint8_t* data, uint32_t length, bool&) override
    {
        if (index < 0 || index > 1)
            return;  // the ports that come and go
        if (length != 3 || data[0] != 0x90) {
            ++malformed;
            return;
        }
        // Rebuilds the number from its two 7-bit halves: 0x48 and 0x01 give 72 + 128 = 200.
        const int seq = data[1] | (data[2] << 7);
        // The mask makes the count wrap at 14 bits, so 0 follows 16383. Starting from -1, the
        // first number expected is 0.
        const int expected = (last[index] + 1) & 0x3FFF;
        if (seq != expected)
            ++outOfOrder;
        // Taking over the number just seen, even a wrong one, keeps a single gap from being
        // counted again for the messages after it.
        last[index] = seq;
        ++received[index];
    }
    int last[2] = {-1, -1};  // each written by one input thread only
    std::atomic<int> received[2] = {{0}, {0}};
    std::atomic<int> malformed{0};
    std::atomic<int> outOfOrder{0};
};

struct CountingFilter : MidiInDeviceFilter {
    void filterMidiInput(int32_t, uint32_t&, const uint8_t*&, uint32_t&, bool&) override { ++calls; }
    std::atomic<int> calls{0};
};

// Packs a number into a note message with the status in the lowest byte. Data bytes hold 7 bits,
// so 200 is split into 0x48 and 0x01 and gives 0x00014890.
uint32_t noteForSequence(int seq)
{
    return 0x90u | (static_cast<uint32_t>(seq & 0x7F) << 8) | (static_cast<uint32_t>((seq >> 7) & 0x7F) << 16);
}

} // namespace

class MidiManagerConcurrencyTest : public MidiManagerFixture {};

// Two ports are fed without pause, and the first is also routed to an output, while the main
// thread plugs, opens and unplugs other devices. Nothing fed may be lost, reordered or damaged.
TEST_F(MidiManagerConcurrencyTest, InputOnTwoPortsLosesNothingWhileDevicesComeAndGo)
{
    RecordingErrorSink errors;
    FakeDevicePtr s1 = factory.plug(true, "Stay 1", "s1");
    FakeDevicePtr s2 = factory.plug(true, "Stay 2", "s2");
    FakeDevicePtr out = factory.plug(false, "Stay Out", "so");
    enable();
    manager->openInput(0);
    manager->openInput(1);
    manager->openOutput(0);
    TMidiAlias* in1 = aliases.add("In 1", "Stay 1", TMidiAlias::MidiIn);
    TMidiAlias* outAlias = aliases.add("Out", "Stay Out", TMidiAlias::MidiOut);
    router.addRoute(in1, outAlias);

    SequenceListener listener;
    manager->setDataListener(&listener);

    std::atomic<bool> stop{false};
    std::atomic<int> fed[2] = {{0}, {0}};
    auto feeder = [&](int port, FakeDevicePtr device) {
        int seq = 0;
        while (!stop.load()) {
            // The number moves on only when the device took the message, so a refused one is tried
            // again and leaves no gap for the listener to report.
            if (device->feedShort(noteForSequence(seq))) {
                seq = (seq + 1) & 0x3FFF;
                ++fed[port];
            }
            if ((seq & 15) == 0)
                std::this_thread::yield();
        }
    };
    // Guards the handle that the main loop replaces in each cycle. The feeding thread copies it
    // under the lock and feeds outside it, so input can also hit a device that is just being
    // unplugged.
    std::mutex togglingMutex;
    FakeDevicePtr togglingIn;
    std::thread feed1(feeder, 0, s1);
    std::thread feed2(feeder, 1, s2);
    std::thread feedToggling([&] {
        while (!stop.load()) {
            FakeDevicePtr device;
            {
                std::lock_guard<std::mutex> guard(togglingMutex);
                device = togglingIn;
            }
            if (device)
                device->feedShort(0x00007FB0);
            std::this_thread::yield();
        }
    });
    // Clock messages compete with the routed notes for the same outputs.
    std::thread sender([&] {
        const uint8_t clock = 0xF8;
        while (!stop.load()) {
            manager->sendToAllOutputs(&clock, 1);
            std::this_thread::yield();
        }
    });

    CountingFilter filter;
    for (int cycle = 0; cycle < 200; ++cycle) {
        // Every twentieth cycle brings a new name, ten in all from cycle 0 to 180. The other
        // cycles reuse "Toggling" and so the entry it already has.
        const TString name = cycle % 20 == 0 ? TString::format("New %d", cycle) : TString("Toggling");
        FakeDevicePtr in = factory.plug(true, name, "t");
        FakeDevicePtr outDevice = factory.plug(false, name, "t");
        {
            std::lock_guard<std::mutex> guard(togglingMutex);
            togglingIn = in;
        }
        rescan();
        const int inIndex = manager->findInputByName(name);
        const int outIndex = manager->findOutputByName(name);
        // The permanent devices hold inputs 0 and 1 and output 0, so a newcomer must come after
        // them.
        ASSERT_GE(inIndex, 2);
        ASSERT_GE(outIndex, 1);
        manager->openInput(inIndex);
        manager->openOutput(outIndex);
        // The filter joins in cycles 0, 10, 20 and so on and leaves five cycles later, so the
        // filter list changes while input is running.
        if (cycle % 10 == 0)
            manager->addInputFilter(&filter);
        if (cycle % 10 == 5)
            manager->removeInputFilter(&filter);
        // Both devices vanish while their ports are open. The entry must outlive them and merely
        // stop being present.
        factory.unplug(in);
        factory.unplug(outDevice);
        rescan();
        EXPECT_FALSE(manager->getInput(inIndex)->isPresent());
    }
    manager->removeInputFilter(&filter);
    // Let some more input through after the last change.
    const int target0 = fed[0].load() + 100;
    const int target1 = fed[1].load() + 100;
    while (fed[0].load() < target0 || fed[1].load() < target1)
        std::this_thread::yield();
    // The threads are joined before the listener is cleared and the totals are read. A feeder
    // raises fed only after feedShort returns, so the counts could differ before that.
    stop = true;
    feed1.join();
    feed2.join();
    feedToggling.join();
    sender.join();
    manager->setDataListener(nullptr);

    EXPECT_EQ(listener.malformed, 0);
    EXPECT_EQ(listener.outOfOrder, 0);
    EXPECT_EQ(listener.received[0].load(), fed[0].load());
    EXPECT_EQ(listener.received[1].load(), fed[1].load());
    // Every message of the first port went out along its route.
    int routed = 0;
    // The sender's clocks were recorded on this output as well, so only the notes are counted.
    for (const SentMessage& m : out->sentCopy())
        if (m.bytes[0] == 0x90)
            ++routed;
    EXPECT_EQ(routed, fed[0].load());
    // Entries are never dropped: two permanent inputs, one for "Toggling" and ten for the new
    // names make 13.
    EXPECT_EQ(manager->getDeviceCount(true), 2 + 1 + 10);
    EXPECT_TRUE(errors.copy().empty());
}

TEST_F(MidiManagerConcurrencyTest, RemovingAListListenerWaitsForItsCallOnAnotherThread)
{
    // A listener whose call stays in until released, and says when it left.
    struct HeldListener : TMidiDeviceListListener {
        void midiDeviceListChanged() override
        {
            // A promise can be fulfilled just once, so this listener supports a single
            // notification.
            entered.set_value();
            release.wait();
            left.store(true);
        }
        std::promise<void> entered;
        std::shared_future<void> release;
        std::atomic<bool> left{false};
    } listener;
    std::promise<void> released;
    listener.release = released.get_future().share();
    manager->addDeviceListListener(&listener);
    std::future<void> entered = listener.entered.get_future();
    std::thread notifier([&] { manager->notifyDeviceListListeners(); });
    entered.wait();

    std::atomic<bool> callLeftBeforeRemoval{false};
    std::promise<void> removed;
    std::future<void> removal = removed.get_future();
    std::thread remover([&] {
        manager->removeDeviceListListener(&listener);
        // Read right after the removal returns. It can be true only if the removal waited for the
        // call to leave.
        callLeftBeforeRemoval.store(listener.left.load());
        removed.set_value();
    });
    // The removal must not end while the call is in: give it the chance to.
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    released.set_value();
    remover.join();
    notifier.join();
    EXPECT_TRUE(callLeftBeforeRemoval.load()) << "the listener could go while its call ran";
}

// The removal is made by the very thread that is running the call, so waiting for that call to end
// would block forever.
TEST_F(MidiManagerConcurrencyTest, AListListenerRemovingItselfAndAnotherInItsCallEndsTheCall)
{
    struct Counting : TMidiDeviceListListener {
        void midiDeviceListChanged() override { ++calls; }
        int calls = 0;
    } other;
    struct Leaving : TMidiDeviceListListener {
        void midiDeviceListChanged() override
        {
            manager->removeDeviceListListener(this);
            manager->removeDeviceListListener(other);
        }
        MidiManager* manager = nullptr;
        TMidiDeviceListListener* other = nullptr;
    } leaving;
    leaving.manager = manager;
    leaving.other = &other;
    // The order of registration matters: the leaving listener is called first and takes out the
    // other before its turn.
    manager->addDeviceListListener(&leaving);
    manager->addDeviceListListener(&other);
    std::thread notifier([&] { manager->notifyDeviceListListeners(); });
    notifier.join();
    EXPECT_EQ(other.calls, 0) << "a listener removed earlier in the same call is not called";
    // A second round shows that the removal lasts beyond the notification in which it was made.
    manager->notifyDeviceListListeners();
    EXPECT_EQ(other.calls, 0);
}
