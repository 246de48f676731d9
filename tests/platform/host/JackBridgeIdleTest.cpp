// The JACK bridge idle: its threads sleep until there is something to do,
// and a loss still wakes it to tell the user.

#include "tests/platform/host/JackBridgeTestSupport.h"

#include "tests/foundation/EnvVar.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace JackTesting;
using namespace Platform;
using namespace std::chrono_literals;

// The threads of this process with one of the bridge's names: how many, and
// how often they went to sleep in all.
struct BridgeThreads {
    int found = 0;
    long long sleeps = 0;
};

BridgeThreads bridgeThreads()
{
    BridgeThreads result;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream commFile(task.path() / "comm");
        std::string comm;
        std::getline(commFile, comm);
        if (comm != JackMidiBridge::kBridgeThreadName && comm != JackMidiBridge::kDeliveryThreadName)
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            std::istringstream fields(line);
            std::string key;
            long long value = 0;
            if (fields >> key >> value && key == "voluntary_ctxt_switches:") {
                ++result.found;
                result.sleeps += value;
            }
        }
    }
    return result;
}

// Every thread of this process by its id: how often it went to sleep so far.
std::map<std::string, long long> sleepsByThread()
{
    std::map<std::string, long long> result;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            std::istringstream fields(line);
            std::string key;
            long long value = 0;
            if (fields >> key >> value && key == "voluntary_ctxt_switches:")
                result[task.path().filename().string()] = value;
        }
    }
    return result;
}

Bytes numbered(int n)
{
    return {static_cast<std::uint8_t>(0x90 | ((n >> 14) & 0x0F)), static_cast<std::uint8_t>((n >> 7) & 0x7F),
            static_cast<std::uint8_t>(n & 0x7F)};
}

// A server of the test's own, with long periods: nothing else of the process
// talks to it.
TEST(JackBridgeIdleTest, TheBridgesThreadsSleepWhileIdleAndALossStillWakesThemToTellIt)
{
    if (!JackTestServer::available())
        GTEST_SKIP() << JackTestServer::kMissing;
    JackTestServer::Options options;
    options.periodFrames = 4096;
    BridgeOnOwnServer own(options);
    ASSERT_NE(own.bridge, nullptr) << own.failure;
    JackTestServer& server = own.server;
    ThreadTestSupport::ErrorCapture& errors = own.errors;
    JackMidiBridge* bridge = own.bridge.get();
    JackTestClient client(*server.library(), "Synth", {"midi_in"}, {"midi_out"});
    ASSERT_TRUE(client.isOpen()) << client.failure();
    ASSERT_TRUE(ThreadTestSupport::eventually([&] { return deviceIndex(client.port("midi_in"), false) >= 0; }, 30s));
    ProgramOutput output(client.port("midi_in"));
    ASSERT_TRUE(output.isOpen());
    ASSERT_TRUE(ThreadTestSupport::eventually(
        [&] { return client.hasPort(bridge->clientName() + ":to " + client.port("midi_in")); }, 30s));
    ASSERT_TRUE(bridge->waitUntilSettled(30s) && client.waitForCycles(3));

    // Cycles run, no MIDI flows and nothing changes: a window of idleness in
    // which the bridge's threads have nothing to do (a bound far above zero,
    // for what a loaded machine may add).
    const BridgeThreads before = bridgeThreads();
    ASSERT_EQ(before.found, 2) << "the bridge's and the delivery thread, by name";
    std::this_thread::sleep_for(2s);
    const BridgeThreads after = bridgeThreads();
    EXPECT_LT(after.sleeps - before.sleeps, 5) << "the bridge's threads woke while idle";
    EXPECT_EQ(errors.count(), 0u);

    // A loss wakes them: no cycle runs, the program sends more than the port's
    // ring holds, and the user is told while it happens. A cycle the server
    // began just before it stopped may still run late and take up to a
    // cycle's events out of the ring, so the program sends until a loss is
    // counted (twice what the ring holds is far more than that cycle takes).
    const std::size_t ringBytes = bridge->takeRingUse().capacity;
    ASSERT_GT(ringBytes, 0u);
    const int most = static_cast<int>(2 * (ringBytes / 7));
    int sent = 0;
    testing::internal::CaptureStderr();
    {
        struct Held {
            explicit Held(const JackTestServer& server) : server(server) { server.pause(); }
            ~Held() { server.resume(); }
            const JackTestServer& server;
        } held(server);
        const std::uint64_t movedBefore = bridge->counts().movedOut;
        while (sent < most && bridge->counts().lost == 0)
            for (const int batchEnd = sent + 100; sent < batchEnd; ++sent)
                EXPECT_EQ(output.sendShort(numbered(sent)), MMSYSERR_NOERROR);
        const JackMidiBridge::Counts counts = bridge->counts();
        EXPECT_GT(counts.lost, 0u) << sent << " messages sent while the server was held, "
                                   << counts.movedOut - movedBefore << " of them moved out";
        if (counts.lost > 0) {
            EXPECT_TRUE(ThreadTestSupport::eventually([&] { return errors.count() > 0; }, 30s))
                << "a loss is told while the server is held";
        }
    }
    testing::internal::GetCapturedStderr();
    output.close();
}

// The threads JACK runs for the bridge's client are its process thread, which
// each cycle wakes, and the one that hears the server's notices. The program
// asks for no notice of xruns: a server that misses its cycles again and
// again wakes no thread of it but the process thread, as for a client that
// does nothing.
TEST(JackBridgeIdleTest, XrunsOfTheServerWakeNoThreadOfTheBridgeButItsProcessThread)
{
    if (!JackTestServer::available())
        GTEST_SKIP() << JackTestServer::kMissing;
    JackTestServer::Options options;
    options.periodFrames = 4096;
    JackTestServer server(options);
    ASSERT_TRUE(server.running()) << server.failure();
    FoundationTesting::EnvVar named("JACK_DEFAULT_SERVER", server.name());
    MidiWorld::instance().reset();
    VirtualMidiBus::instance().reset();
    ThreadTestSupport::ErrorCapture errors;
    const std::map<std::string, long long> before = sleepsByThread();
    std::string why;
    auto bridge = JackMidiBridge::open(*server.library(), why, JackTestClient::uniqueName("VNX.7 Mivano"));
    ASSERT_NE(bridge, nullptr) << why;
    ASSERT_TRUE(bridge->waitUntilSettled(30s));
    // The threads the bridge brought, its own two named ones left out.
    std::vector<std::string> jackThreads;
    for (const auto& [thread, sleeps] : sleepsByThread()) {
        std::ifstream commFile("/proc/self/task/" + thread + "/comm");
        std::string comm;
        std::getline(commFile, comm);
        if (before.count(thread) == 0 && comm != JackMidiBridge::kBridgeThreadName &&
            comm != JackMidiBridge::kDeliveryThreadName)
            jackThreads.push_back(thread);
    }
    ASSERT_GE(jackThreads.size(), 2u) << "JACK's process and notice threads for the bridge's client";
    // A client that asks to be told of xruns counts them.
    JackTestClient witness(*server.library(), "Witness", {}, {});
    ASSERT_TRUE(witness.isOpen()) << witness.failure();
    ASSERT_TRUE(witness.waitForCycles(3));

    const std::map<std::string, long long> start = sleepsByThread();
    const std::uint64_t cyclesBefore = bridge->counts().cycles;
    const std::uint64_t xrunsBefore = witness.xruns();
    // Each time the server is held longer than a period it misses cycles.
    for (int round = 0; round < 8; ++round) {
        server.pause();
        std::this_thread::sleep_for(250ms);
        server.resume();
        ASSERT_TRUE(witness.waitForCycles(2));
    }
    const std::uint64_t xruns = witness.xruns() - xrunsBefore;
    const std::map<std::string, long long> end = sleepsByThread();
    if (xruns < 4)
        GTEST_SKIP() << "the server reported only " << xruns << " xruns";
    // The process thread woke for the cycles; the others not for the xruns.
    std::vector<long long> woke;
    for (const std::string& thread : jackThreads)
        woke.push_back(end.at(thread) - start.at(thread));
    std::sort(woke.begin(), woke.end());
    const long long others = std::accumulate(woke.begin(), woke.end() - 1, 0LL);
    EXPECT_LT(others, static_cast<long long>(xruns) / 2)
        << xruns << " xruns, " << bridge->counts().cycles - cyclesBefore << " cycles; the process thread woke "
        << woke.back() << " times, the others " << others;
    EXPECT_EQ(errors.count(), 0u);
}

} // namespace
