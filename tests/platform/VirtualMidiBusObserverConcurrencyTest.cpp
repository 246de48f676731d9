/*
 * Drives the virtual bus from several threads at once and checks what its two observers are told.
 * The first test lets workers add and remove ports while the port observer rebuilds the bus from
 * what it hears, and then compares that picture with the real one. The second has one sender per
 * port number its messages, so that the From observer can notice a lost, repeated or reordered
 * one, also while the observer itself is being replaced. Counters gather the findings during the
 * run, and they are judged after the threads have been joined.
 */
#include "VirtualMidiBusTestSupport.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;

namespace {

// Port ids are built by adding the thread number to the character '0', so this has to stay at 10
// or below for the ids to end in digits.
constexpr int kThreads = 4;

// Set on a worker's thread while it is inside a call that adds or removes a port.
thread_local bool insideChange = false;

class VirtualMidiBusObserverConcurrencyTest : public VirtualMidiBusTesting::VirtualMidiBusFixture {};

TEST_F(VirtualMidiBusObserverConcurrencyTest, PortsAddedAndRemovedOnManyThreadsAreToldInOrderOneAtATime)
{
    constexpr int kRounds = 150;
    // Guards perPort and mirror, so that overlapping calls show up in the overlaps counter instead
    // of corrupting the two containers.
    std::mutex logMutex;
    std::map<std::u16string, std::vector<bool>> perPort;
    std::set<std::u16string> mirror; // the bus as the observer rebuilt it
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> elsewhere{0};
    bus().setPortObserver([&](const VirtualMidiBus::PortView& port, bool added) {
        // fetch_add returns the value from before the addition, so anything but 0 means another
        // call has entered and not yet left.
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        if (!insideChange)
            ++elsewhere;
        {
            std::lock_guard<std::mutex> guard(logMutex);
            perPort[port.id].push_back(added);
            if (added)
                mirror.insert(port.id);
            else
                mirror.erase(port.id);
        }
        std::this_thread::yield(); // widens the window for another call to overlap
        inside.fetch_sub(1);
    });

    // Each thread adds and removes ports of its own, by the library call and as
    // a test does, by turns; two threads also race for one shared port.
    std::atomic<int> changes{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Thread 2 in round 4 gets "T2-1". The thread digit keeps the ids of different
                // workers apart, and each worker cycles through three ids.
                const std::u16string own = u"T" + std::u16string(1, static_cast<char16_t>(u'0' + t)) + u"-" +
                                           std::u16string(1, static_cast<char16_t>(u'0' + round % 3));
                // Threads 0 and 1 use the shared id in rounds 0, 5, 10 and so on. These are even
                // and odd by turns, so the race runs through the library call and the bus's own
                // call.
                const std::u16string id = (t < 2 && round % 5 == 0) ? std::u16string(u"Shared") : own;
                insideChange = true;
                if (round % 2 == 0) {
                    ZMIDI_PORT_INFO port{ZMIDI_RECORD_FORMAT, ZMIDI_SIDE_FROM, id.c_str(), u"From", nullptr, 0, 0};
                    // On the shared port an add may be refused, or a removal may take the port the
                    // other thread added. Counting successes alone keeps changes equal to what
                    // really happened to the bus.
                    if (ZMIDI_AddPort(&port) == ZMIDI_OK)
                        ++changes;
                    if (ZMIDI_RemovePort(&port) == ZMIDI_OK)
                        ++changes;
                } else {
                    if (bus().addPort(description(id, ZMIDI_SIDE_BOTH, u"Port")) == ZMIDI_OK)
                        ++changes;
                    if (bus().removePort(id))
                        ++changes;
                }
                insideChange = false;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    // The observer holds references to locals of this test, so it is taken off before they are
    // read and go out of scope.
    bus().setPortObserver(nullptr);

    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(elsewhere.load(), 0) << "told on a thread that did not change the bus";
    std::size_t told = 0;
    for (const auto& entry : perPort) {
        // A port must be added before it can be removed, so even positions are additions and odd
        // ones removals: true, false, true and so on.
        for (std::size_t i = 0; i < entry.second.size(); ++i)
            ASSERT_EQ(entry.second[i], i % 2 == 0) << "a port's changes out of order, call " << i;
        told += entry.second.size();
    }
    EXPECT_EQ(told, static_cast<std::size_t>(changes.load())) << "a change told twice or not at all";
    std::set<std::u16string> present;
    for (const VirtualMidiBus::PortView& port : bus().ports())
        present.insert(port.id);
    EXPECT_EQ(mirror, present);
}

TEST_F(VirtualMidiBusObserverConcurrencyTest, TheFromObserverSeesEverySendOfManyThreadsInEachSendersOrder)
{
    // Two data bytes of 7 bits hold numbers up to 16383, so 10000 messages fit without wrapping.
    constexpr std::uint32_t kPerSender = 10000; // numbered in the two data bytes
    constexpr int kObservers = 300;
    std::vector<ZMidiHandle> handles;
    for (int t = 0; t < kThreads; ++t) {
        const std::u16string id = u"Port" + std::u16string(1, static_cast<char16_t>(u'0' + t));
        // The ports are added in the order of t, so bus number t is port t and handles[t] sends to
        // it.
        ASSERT_EQ(ZMIDI_OK, bus().addPort(description(id, ZMIDI_SIDE_FROM, id)));
        handles.push_back(connectNumber(static_cast<std::uint32_t>(t)));
    }
    // Called under the bus's lock: these need no lock of their own.
    std::map<std::uint32_t, std::uint32_t> nextOf;    // port key -> the number it must send next
    std::map<std::uint32_t, std::uint32_t> observed;  // port key -> messages seen
    int outOfOrder = 0;
    // An atomic can be neither copied nor moved, so the vector holds pointers to them.
    std::vector<std::unique_ptr<std::atomic<bool>>> retired;
    for (int k = 0; k < kObservers; ++k)
        retired.push_back(std::make_unique<std::atomic<bool>>(false));
    std::atomic<int> lateCalls{0};
    auto observer = [&](int k) {
        return [&, k](const std::u16string&, std::uint32_t key, const VirtualMidiBus::Message& message) {
            // Puts the number together again from the two data bytes: 0x22C90 gives 0x2C and 2,
            // which is 44 + 2 * 128 = 300.
            const std::uint32_t number = ((message.packed >> 8) & 0x7F) | (((message.packed >> 16) & 0x7F) << 7);
            // A missing key starts at 0, the first number sent. A gap passes here, but it leaves
            // the count in observed short.
            if (number < nextOf[key])
                ++outOfOrder; // seen twice, or after a later one
            nextOf[key] = number + 1;
            ++observed[key];
            if (retired[static_cast<std::size_t>(k)]->load())
                ++lateCalls;
        };
    };

    // First one observer throughout, then one replaced all the time.
    for (bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replaced while the senders send" : "one observer");
        nextOf.clear();
        observed.clear();
        bus().setFromObserver(observer(0));
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t) {
            senders.emplace_back([&, t] {
                for (std::uint32_t i = 0; i < kPerSender; ++i) {
                    // The reverse of the observer's decoding: 300 is split into 0x2C and 2 and
                    // sent as 0x22C90.
                    const std::uint32_t message = 0x90u | ((i & 0x7F) << 8) | (((i >> 7) & 0x7F) << 16);
                    // A failed assertion here leaves just this sender's function. The other
                    // senders go on, and the count for its port comes out too low.
                    ASSERT_EQ(ZMIDI_OK, ZMIDI_SendShort(handles[static_cast<std::size_t>(t)], message));
                }
            });
        }
        if (replacing) {
            for (int k = 1; k < kObservers; ++k) {
                bus().setFromObserver(observer(k));
                // The flag is set after setFromObserver has returned, so a call that finds it set
                // came from an observer that had already been replaced. Setting it earlier would
                // also count calls that were still allowed.
                retired[static_cast<std::size_t>(k - 1)]->store(true);
            }
        }
        for (std::thread& sender : senders)
            sender.join();
        bus().setFromObserver(nullptr);
        for (auto& flag : retired)
            flag->store(false);

        EXPECT_EQ(outOfOrder, 0);
        EXPECT_EQ(lateCalls.load(), 0);
        EXPECT_EQ(observed.size(), static_cast<std::size_t>(kThreads));
        // One observer or three hundred in turn, the counts must add up to kPerSender for each
        // port, so a message falling between two observers would show here.
        for (const auto& entry : observed)
            EXPECT_EQ(entry.second, kPerSender) << "port key " << entry.first << ": a message not seen";
    }
}

} // namespace
