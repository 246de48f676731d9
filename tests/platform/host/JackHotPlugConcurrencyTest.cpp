// Ports and whole programs come and go on the JACK server while numbered MIDI
// flows both ways on ports that stay: the flows see none of it.

#include "tests/platform/host/JackBridgeTestSupport.h"
#include "tests/foundation/TestDeadlines.h"
#include "tests/foundation/ThreadTestSupport.h"
#include "tests/platform/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace JackTesting;
using namespace Platform;
using namespace std::chrono_literals;

class JackHotPlugConcurrencyTest : public JackBridgeFixture {};

Bytes numbered(int n)
{
    return {static_cast<std::uint8_t>(0xB0 | ((n >> 14) & 0x0F)), static_cast<std::uint8_t>((n >> 7) & 0x7F),
            static_cast<std::uint8_t>(n & 0x7F)};
}

// The first message out of order, doubled or missing; -1 when all are there.
int firstFault(const std::vector<Bytes>& got, int count)
{
    for (int n = 0; n < count; ++n)
        if (static_cast<std::size_t>(n) >= got.size() || got[static_cast<std::size_t>(n)] != numbered(n))
            return n;
    return got.size() == static_cast<std::size_t>(count) ? -1 : count;
}

// What arrived around a fault, by number (-1 for another message), to tell
// a loss from a repeat or a swap.
std::string around(const std::vector<Bytes>& got, int fault)
{
    std::string shown = std::to_string(got.size()) + " arrived; from " + std::to_string(std::max(0, fault - 2)) + ":";
    for (int n = std::max(0, fault - 2); n < fault + 3 && static_cast<std::size_t>(n) < got.size(); ++n) {
        const Bytes& bytes = got[static_cast<std::size_t>(n)];
        const bool numberedOne = bytes.size() == 3 && (bytes[0] & 0xF0) == 0xB0;
        shown += " " + std::to_string(numberedOne ? ((bytes[0] & 0x0F) << 14) | (bytes[1] << 7) | bytes[2] : -1);
    }
    return shown;
}

TEST_F(JackHotPlugConcurrencyTest, NumberedMidiFlowsUntouchedWhilePortsAndProgramsComeAndGo)
{
    JackTestClient flow(jack(), "Flow", {"in"}, {"out"});
    ASSERT_TRUE(flow.isOpen()) << flow.failure();
    ASSERT_TRUE(listed(flow.port("out"), true));
    ASSERT_TRUE(listed(flow.port("in"), false));
    ProgramInput input(flow.port("out"));
    ProgramOutput output(flow.port("in"));
    ASSERT_TRUE(input.isOpen());
    ASSERT_TRUE(output.isOpen());
    ASSERT_TRUE(connected(flow, "from " + flow.port("out")));
    ASSERT_TRUE(connected(flow, "to " + flow.port("in")));

    constexpr int kMessages = 6000;
    const std::uint64_t changesBefore = world.deviceChangeCount();
    std::atomic<bool> flowing{true};
    // Another program's ports come and go, and whole programs start and end:
    // each a process of its own, as programs are (JACK's library keeps state
    // per process that clients closing beside others can take down).
    const std::string passingName = JackTestClient::uniqueName("Passing");
    std::atomic<int> passed{0};
    std::thread storm([&] {
        ProcessTesting::ChildProcess spares;
        spares.start({VNX_JACK_STORM_PROGRAM, "spares", JackTestClient::uniqueName("Spares")});
        while (flowing.load()) {
            ProcessTesting::ChildProcess passing;
            if (!passing.start({VNX_JACK_STORM_PROGRAM, "passing", passingName}))
                break;
            // Its ports stay a moment once they are there.
            if (ThreadTestSupport::eventually(
                    [&] { return flow.hasPort(passingName + ":out") || !passing.isRunning(); }, 5s) &&
                passing.isRunning()) {
                ++passed;
                std::this_thread::sleep_for(5ms);
            }
            passing.terminate();
            passing.wait(5s); // then it is killed
        }
        spares.terminate();
        spares.wait(5s);
    });
    // The program opens and closes the ports of programs that pass, so ports
    // of the bridge join and leave JACK's cycle meanwhile.
    std::atomic<int> opened{0};
    std::thread program([&] {
        while (flowing.load()) {
            ProgramInput in(passingName + ":out", 1);
            ProgramOutput out(passingName + ":in");
            if (in.isOpen() || out.isOpen())
                ++opened;
            // Only to the passing program: by the time it opened, the index
            // it had may have named another device (Flow's, even).
            if (out.isOpenOn(passingName + ":in"))
                out.sendShort({0x90, 0x3C, 0x7F});
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread toProgram([&] {
        for (int n = 0; n < kMessages; ++n) {
            while (!flow.send("out", numbered(n)))
                std::this_thread::yield();
            if (n % 10 == 9)
                std::this_thread::sleep_for(1ms);
        }
    });
    for (int n = 0; n < kMessages; ++n) {
        const MMResult sent = output.sendShort(numbered(n));
        if (sent != MMSYSERR_NOERROR) {
            ADD_FAILURE() << "message " << n << " not sent: " << sent;
            break;
        }
        if (n % 10 == 9)
            std::this_thread::sleep_for(1ms);
    }
    toProgram.join();
    // One deadline for every wait from here on (the flows, the storm, the
    // settling: two events' worth), well inside CTest's time-out, so a slow
    // or failing run says what did not happen.
    const auto deadline = std::chrono::steady_clock::now() + 2 * TestDeadlines::kEventDeadline;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    const bool inArrived = input.waitForCount(kMessages, left());
    const bool outArrived = flow.waitForCount("in", kMessages, left());
    // On a busy machine the messages may all arrive before the storm has gone
    // far: it goes on until ports have come and gone often enough.
    ThreadTestSupport::eventually(
        [&] { return world.deviceChangeCount() > changesBefore + 20 && opened.load() > 0; }, left());
    flowing.store(false);
    storm.join();
    program.join();

    EXPECT_GT(world.deviceChangeCount(), changesBefore + 20) << "ports came and went meanwhile";
    EXPECT_GT(passed.load(), 0) << "programs came and went meanwhile";
    EXPECT_GT(opened.load(), 0) << "the program had ports of passing programs open meanwhile";
    EXPECT_TRUE(inArrived) << input.messages().size() << " arrived; the input is listed at "
                           << deviceIndex(flow.port("out"), true) << "; lost " << bridge->counts().lost
                           << ", client lost " << flow.lost() << ", xruns " << flow.xruns();
    EXPECT_TRUE(outArrived) << flow.received("in").size();
    const std::vector<Bytes> in = input.messages();
    const int inFault = firstFault(in, kMessages);
    EXPECT_EQ(inFault, -1) << around(in, inFault);
    std::vector<Bytes> out;
    for (const auto& event : flow.received("in"))
        out.push_back(event.bytes);
    const int outFault = firstFault(out, kMessages);
    EXPECT_EQ(outFault, -1) << around(out, outFault) << "; lost " << bridge->counts().lost << ", xruns "
                            << flow.xruns();

    // Once JACK is still, the world has the ports JACK has, and no others.
    ASSERT_TRUE(bridge->waitUntilSettled(left())) << "the bridge did not settle in time";
    EXPECT_TRUE(ThreadTestSupport::eventually(
        [&] { return world.deviceCount(true) == 1 && world.deviceCount(false) == 1; }, left()))
        << world.deviceCount(true) << " inputs, " << world.deviceCount(false) << " outputs";
}

} // namespace
