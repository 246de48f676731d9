// The bridge on PipeWire's JACK: other clients that come and go quickly
// leave it hearing a deck (a client that PipeWire let go of is replaced by a
// new one at once), and PipeWire stopped and started again is met again as a
// JACK server is.

#include "tests/platform/host/JackBridgeTestSupport.h"
#include "tests/platform/host/PipeWireTestServer.h"

#include "tests/foundation/TestDeadlines.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

using namespace JackTesting;
using namespace Platform;
using namespace std::chrono_literals;

// Numbered controllers (a note with velocity 0 would arrive as a note off):
// 18 bits in the channel and the two data bytes.
Bytes numbered(int n)
{
    return {static_cast<std::uint8_t>(0xB0 | ((n >> 14) & 0x0F)), static_cast<std::uint8_t>((n >> 7) & 0x7F),
            static_cast<std::uint8_t>(n & 0x7F)};
}

int numberOf(const Bytes& bytes)
{
    return bytes.size() == 3 && (bytes[0] & 0xF0) == 0xB0 ? ((bytes[0] & 0x0F) << 14 | bytes[1] << 7 | bytes[2]) : -1;
}

// The program's side of a deck's output as the program keeps it: opened
// again whenever the bridge plugged it anew (after a new client), every note
// of every opening kept in the order it came.
class KeptInput {
public:
    KeptInput(const JackMidiBridge& bridge, std::string device) : bridge(bridge), device(std::move(device))
    {
        keeping = std::thread([this] { keep(); });
    }
    ~KeptInput()
    {
        ending.store(true);
        keeping.join();
    }

    std::vector<int> numbers() const
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<int> all = before;
        if (input)
            for (const Bytes& bytes : input->messages())
                all.push_back(numberOf(bytes));
        return all;
    }
    bool isOpen() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return input && input->isOpen();
    }

private:
    void keep()
    {
        std::uint64_t clients = bridge.clientsReopened();
        while (!ending.load()) {
            const std::uint64_t now = bridge.clientsReopened();
            std::lock_guard<std::mutex> guard(lock);
            if (now != clients && input) {
                for (const Bytes& bytes : input->messages())
                    before.push_back(numberOf(bytes));
                input.reset();
            }
            clients = now;
            if (!input && deviceIndex(device, true) >= 0) {
                input = std::make_unique<ProgramInput>(device);
                if (!input->isOpen())
                    input.reset();
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    const JackMidiBridge& bridge;
    const std::string device;
    mutable std::mutex lock;
    std::unique_ptr<ProgramInput> input;
    std::vector<int> before;
    std::atomic<bool> ending{false};
    std::thread keeping;
};

class JackPipeWireTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PipeWireTestServer::installed())
            GTEST_SKIP() << PipeWireTestServer::kMissing;
        server = std::make_unique<PipeWireTestServer>();
        if (!server->running())
            GTEST_SKIP() << "PipeWire cannot start here: " << server->failure();
        world.reset();
        bus.reset();
        std::string why;
        bridge = JackMidiBridge::open(jack(), why, JackTestClient::uniqueName("VNX.7 Mivano"));
        ASSERT_NE(bridge, nullptr) << why;
    }

    void TearDown() override
    {
        bridge.reset();
        world.reset();
        bus.reset();
        server.reset();
    }

    const JackLibrary& jack() const { return *server->library(); }

    // Waits until the deck's notes reach the program: sent one by one from
    // `next` on until one arrives.
    bool hearing(JackTestClient& deck, const KeptInput& input, int& next)
    {
        return ThreadTestSupport::eventually(
            [&] {
                const int sent = next++;
                deck.send("out", numbered(sent));
                return ThreadTestSupport::eventually(
                    [&] {
                        const auto got = input.numbers();
                        return !got.empty() && got.back() == sent;
                    },
                    200ms);
            },
            TestDeadlines::kEventDeadline);
    }

    MidiWorld& world = MidiWorld::instance();
    VirtualMidiBus& bus = VirtualMidiBus::instance();
    std::unique_ptr<PipeWireTestServer> server;
    std::unique_ptr<JackMidiBridge> bridge;
};

TEST_F(JackPipeWireTest, AThousandClientsComingAndGoingLeaveTheDeckHeard)
{
    JackTestClient deck(jack(), "Deck", {}, {"out"});
    ASSERT_TRUE(deck.isOpen()) << deck.failure();
    KeptInput input(*bridge, deck.port("out"));
    // A plain client of the same server hears the deck too: what it misses
    // as well, the server lost.
    JackTestClient reader(jack(), "Reader", {"in"}, {});
    ASSERT_TRUE(reader.isOpen()) << reader.failure();
    ASSERT_TRUE(reader.connect(deck.port("out"), reader.port("in")));
    ASSERT_TRUE(reader.waitForCycles(3));
    int next = 0;
    ASSERT_TRUE(hearing(deck, input, next));
    const int firstFlowing = next;

    // Four programs at a time each open a client with a port each way,
    // activate it and close it 20 ms later, while the deck's notes flow.
    // (More at once in one process make PipeWire's own client code crash
    // now and then; the race detector's build makes fewer rounds in its
    // time.)
#if defined(__SANITIZE_THREAD__)
    constexpr int kRounds = 300;
#else
    constexpr int kRounds = 1000;
#endif
    constexpr int kAtOnce = 4;
    std::atomic<bool> flowing{true};
    std::thread notes([&] {
        for (int n = firstFlowing; flowing.load() && n < (1 << 18) - 1000; ++n) {
            deck.send("out", numbered(n));
            next = n + 1;
            std::this_thread::sleep_for(2ms);
        }
    });
    std::vector<std::thread> passing;
    std::atomic<int> opened{0};
    for (int i = 0; i < kAtOnce; ++i)
        passing.emplace_back([&, i] {
            for (int round = 0; round < kRounds / kAtOnce; ++round) {
                JackTestClient client(jack(), "Passing" + std::to_string(i), {"in"}, {"out"});
                if (client.isOpen())
                    ++opened;
                std::this_thread::sleep_for(20ms);
            }
        });
    for (auto& thread : passing)
        thread.join();
    flowing.store(false);
    notes.join();
    EXPECT_GT(opened.load(), kRounds / 2) << "PipeWire took the passing clients";

    // Afterwards the deck is heard, through the client the bridge has now.
    ASSERT_TRUE(hearing(deck, input, next)) << "the program went deaf";
    const auto got = input.numbers();
    std::vector<bool> readerHeard(static_cast<std::size_t>(next), false);
    for (const auto& event : reader.received("in")) {
        const int n = numberOf(event.bytes);
        if (n >= 0 && n < next)
            readerHeard[static_cast<std::size_t>(n)] = true;
    }
    // None is doubled or out of order. Notes are missing between two clients
    // of the bridge, where the server lost them for every client, and where
    // PipeWire did not hand a cycle of them to the bridge's port while a
    // client that only listens heard them: PipeWire does that to a client
    // that asks it about its ports while others come and go (a client of
    // its own that does only that misses cycles too). The windows are
    // reported; the bridge's own rings lose nothing.
    int serverLost = 0;
    int windows = 0;
    int windowNotes = 0;
    for (std::size_t i = 1; i < got.size(); ++i) {
        ASSERT_GT(got[i], got[i - 1]) << "doubled or reordered at " << i;
        if (got[i] == got[i - 1] + 1 || got[i - 1] < firstFlowing)
            continue;
        const int from = got[i - 1] + 1;
        const int to = got[i] - 1;
        bool readerMissedAll = true;
        for (int n = from; n <= to; ++n)
            readerMissedAll = readerMissedAll && !readerHeard[static_cast<std::size_t>(n)];
        if (readerMissedAll) {
            serverLost += to - from + 1;
            continue;
        }
        ++windows;
        windowNotes += to - from + 1;
        std::printf("window: notes %d to %d missing\n", from, to);
    }
    std::printf("%llu new clients of the bridge; %d windows with %d notes missing; %d notes lost by the server for "
                "every client; %d notes sent\n",
                static_cast<unsigned long long>(bridge->clientsReopened()), windows, windowNotes, serverLost,
                next - firstFlowing);
    EXPECT_EQ(bridge->counts().lost, 0u);
}

TEST_F(JackPipeWireTest, PipeWireStoppedAndStartedIsMetAgain)
{
    ThreadTestSupport::ErrorCapture errors;
    server->stop();
    ASSERT_TRUE(ThreadTestSupport::eventually([&] { return !bridge->hasClient() && errors.count() > 0; }));
    ASSERT_TRUE(server->restart()) << server->failure();
    ASSERT_TRUE(ThreadTestSupport::eventually([&] { return bridge->clientsReopened() > 0; }));

    JackTestClient deck(jack(), "Deck", {}, {"out"});
    ASSERT_TRUE(deck.isOpen()) << deck.failure();
    KeptInput input(*bridge, deck.port("out"));
    int next = 0;
    EXPECT_TRUE(hearing(deck, input, next));
    EXPECT_EQ(errors.reports(), (std::vector<std::string>{kServerGone, kServerBack}));
}

} // namespace
