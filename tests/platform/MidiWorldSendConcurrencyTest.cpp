#include "MidiWorldTestSupport.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace Platform;
using MidiWorldTesting::MidiWorldFixture;

constexpr int kSenders = 4;
// A bound that a test does not reach: senders stop when told or refused.
constexpr std::uint32_t kPerSender = 200000;

// Message i of sender t: a note on of channel t with i in its two data bytes.
std::uint32_t numbered(int sender, std::uint32_t i)
{
    return (0x90u | static_cast<std::uint32_t>(sender)) | ((i & 0x7F) << 8) | (((i >> 7) & 0x7F) << 16);
}

class MidiWorldSendConcurrencyTest : public MidiWorldFixture {
protected:
    // Senders on threads of their own, each until a send is refused or they
    // are stopped; how many each got out, and the refusal.
    struct Senders {
        std::vector<std::thread> threads;
        std::atomic<bool> stop{false};
        std::uint32_t accepted[kSenders] = {};
        MMResult refusal[kSenders] = {};

        explicit Senders(MidiOutHandle handle)
        {
            for (int t = 0; t < kSenders; ++t) {
                threads.emplace_back([this, handle, t] {
                    for (std::uint32_t i = 0; i < kPerSender && !stop.load(); ++i) {
                        const MMResult result = midiOutShortMsg(handle, numbered(t, i));
                        if (result != MMSYSERR_NOERROR) {
                            refusal[t] = result;
                            return;
                        }
                        ++accepted[t];
                    }
                });
            }
        }
        ~Senders() { join(); }
        void join()
        {
            stop = true;
            for (std::thread& thread : threads)
                if (thread.joinable())
                    thread.join();
        }
    };

    // Each sender's messages in the log are exactly the ones it was told went
    // out, in its order.
    static void expectLoggedAsAccepted(const std::vector<MidiWorld::SentMessage>& log, const Senders& senders)
    {
        std::uint32_t next[kSenders] = {};
        for (const MidiWorld::SentMessage& message : log) {
            ASSERT_FALSE(message.isLong);
            const int t = static_cast<int>(message.packed & 0x0F);
            ASSERT_LT(t, kSenders);
            ASSERT_EQ(message.packed, numbered(t, next[t])) << "sender " << t << ": lost, doubled or reordered";
            ++next[t];
        }
        for (int t = 0; t < kSenders; ++t)
            EXPECT_EQ(next[t], senders.accepted[t]) << "sender " << t;
    }

    static bool waitForSent(MidiWorld& world, MidiWorld::DeviceId device, std::uint64_t count)
    {
        return ThreadTestSupport::eventually([&] { return world.sentCount(device) >= count; });
    }
};

struct EndCase {
    const char* name;
    bool unplug; // else close
    MMResult refusal;
};

class MidiWorldSendEndTest : public MidiWorldSendConcurrencyTest, public ::testing::WithParamInterface<EndCase> {};

// Sends from several threads race the end of the handle: every send either
// went out whole before the end or was refused with the end's error, and the
// observer saw exactly what was logged.
TEST_P(MidiWorldSendEndTest, SendsRacingTheEndOfTheHandleAreLoggedOnceInOrderOrRefused)
{
    const MidiWorld::DeviceId device = world.plugOutput(spec("Out"));
    std::vector<MidiWorld::SentMessage> observed; // only under the observer's rules
    world.setSendObserver(device, [&observed](const MidiWorld::SentMessage& m) { observed.push_back(m); });
    MidiOutHandle handle = 0;
    ASSERT_EQ(midiOutOpen(&handle, 0, nullptr, 0, 0), MMSYSERR_NOERROR);

    Senders senders(handle);
    ASSERT_TRUE(waitForSent(world, device, 2000));
    if (GetParam().unplug) {
        ASSERT_TRUE(world.unplug(device));
    } else {
        ASSERT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
    }
    const std::uint64_t atTheEnd = world.sentCount(device);
    // Each sender is refused at its next send.
    for (std::thread& thread : senders.threads)
        thread.join();

    EXPECT_EQ(world.sentCount(device), atTheEnd) << "nothing went out after the end";
    const std::vector<MidiWorld::SentMessage> log = world.sentTo(device);
    expectLoggedAsAccepted(log, senders);
    for (int t = 0; t < kSenders; ++t)
        EXPECT_EQ(senders.refusal[t], GetParam().refusal) << "sender " << t;
    world.setSendObserver(device, nullptr);
    EXPECT_EQ(observed, log);
    if (GetParam().unplug) {
        EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, MidiWorldSendEndTest,
                         ::testing::Values(EndCase{"Unplug", true, MIDIERR_NODEVICE},
                                           EndCase{"Close", false, MMSYSERR_INVALHANDLE}),
                         [](const auto& info) { return std::string(info.param.name); });

// An error injected while sends run hits exactly as many sends as it says.
TEST_F(MidiWorldSendConcurrencyTest, AnErrorInjectedWhileSendsRunHitsExactlyItsCount)
{
    const MidiWorld::DeviceId device = world.plugOutput(spec("Out"));
    MidiOutHandle handle = 0;
    ASSERT_EQ(midiOutOpen(&handle, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
    std::atomic<std::uint32_t> refused{0};
    std::atomic<std::uint32_t> accepted{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kSenders; ++t) {
        threads.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < kPerSender && !stop.load(); ++i) {
                const MMResult result = midiOutShortMsg(handle, numbered(t, i));
                if (result == MMSYSERR_NOERROR)
                    ++accepted;
                else if (result == MMSYSERR_NOTENABLED)
                    ++refused;
                else
                    ADD_FAILURE() << "unexpected result " << result;
            }
        });
    }
    const bool started = waitForSent(world, device, 1000);
    world.injectError(MidiWorld::Op::OutShortMsg, MMSYSERR_NOTENABLED, 7);
    // Until the injection is used up, and as many sends again after it.
    const bool usedUp = ThreadTestSupport::eventually([&] { return refused.load() == 7; });
    const bool wentOn = usedUp && waitForSent(world, device, world.sentCount(device) + 1000);
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(started && usedUp && wentOn);
    EXPECT_EQ(refused.load(), 7u);
    EXPECT_EQ(world.sentCount(device), accepted.load());
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
}

// Once setSendObserver has returned, the observer it replaced runs no more,
// while sends go on from other threads.
TEST_F(MidiWorldSendConcurrencyTest, AReplacedObserverRunsNoMoreOnceTheReplaceReturns)
{
    const MidiWorld::DeviceId device = world.plugOutput(spec("Out"));
    MidiOutHandle handle = 0;
    ASSERT_EQ(midiOutOpen(&handle, 0, nullptr, 0, 0), MMSYSERR_NOERROR);
    std::atomic<bool> replaced{false};
    std::atomic<std::uint64_t> lateCalls{0};
    std::atomic<std::uint64_t> firstSeen{0};
    std::atomic<std::uint64_t> secondSeen{0};
    world.setSendObserver(device, [&](const MidiWorld::SentMessage&) {
        ++firstSeen;
        if (replaced.load())
            ++lateCalls;
    });
    Senders senders(handle);
    ASSERT_TRUE(waitForSent(world, device, 2000));
    world.setSendObserver(device, [&](const MidiWorld::SentMessage&) { ++secondSeen; });
    replaced = true;
    ASSERT_TRUE(waitForSent(world, device, world.sentCount(device) + 2000));
    senders.join();
    world.setSendObserver(device, nullptr);
    EXPECT_EQ(lateCalls.load(), 0u);
    EXPECT_EQ(firstSeen.load() + secondSeen.load(), world.sentCount(device)) << "every message seen once";
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
}

} // namespace
