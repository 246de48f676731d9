// Ports and whole programs come and go on the JACK server while numbered MIDI
// flows both ways on ports that stay: the flows see none of it.

#include "tests/platform/host/JackBridgeTestSupport.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <atomic>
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
    // Another program's ports come and go, and whole programs start and end.
    std::thread storm([&] {
        JackTestClient spares(jack(), "Spares", {}, {});
        for (int round = 0; flowing.load(); ++round) {
            const std::string name = "spare" + std::to_string(round % 4);
            spares.registerSpare(name, round % 2 == 0);
            if (round % 3 == 2)
                spares.unregisterSpare("spare" + std::to_string((round + 2) % 4));
            if (round % 10 == 0) {
                JackTestClient passing(jack(), "Passing", {"in"}, {"out"});
                std::this_thread::sleep_for(5ms);
            }
        }
    });
    // The program opens and closes the ports of programs that pass, so ports
    // of the bridge join and leave JACK's cycle meanwhile.
    std::atomic<int> opened{0};
    std::thread program([&] {
        const std::string passing = JackTestClient::uniqueName("Passing");
        while (flowing.load()) {
            ProgramInput in(passing + ":out", 1);
            ProgramOutput out(passing + ":in");
            if (in.isOpen() || out.isOpen())
                ++opened;
            if (out.isOpen())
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
        ASSERT_EQ(output.sendShort(numbered(n)), MMSYSERR_NOERROR);
        if (n % 10 == 9)
            std::this_thread::sleep_for(1ms);
    }
    toProgram.join();
    const bool inArrived = input.waitForCount(kMessages, 60s);
    const bool outArrived = flow.waitForCount("in", kMessages, 60s);
    // On a busy machine the messages may all arrive before the storm has gone
    // far: it goes on until ports have come and gone often enough.
    ThreadTestSupport::eventually(
        [&] { return world.deviceChangeCount() > changesBefore + 20 && opened.load() > 0; }, 60s);
    flowing.store(false);
    storm.join();
    program.join();

    EXPECT_GT(world.deviceChangeCount(), changesBefore + 20) << "ports came and went meanwhile";
    EXPECT_GT(opened.load(), 0) << "the program had ports of passing programs open meanwhile";
    EXPECT_TRUE(inArrived) << input.messages().size() << " arrived; the input is listed at "
                           << deviceIndex(flow.port("out"), true) << "; lost " << bridge->counts().lost
                           << ", client lost " << flow.lost() << ", xruns " << flow.xruns();
    EXPECT_TRUE(outArrived) << flow.received("in").size();
    EXPECT_EQ(firstFault(input.messages(), kMessages), -1);
    std::vector<Bytes> out;
    for (const auto& event : flow.received("in"))
        out.push_back(event.bytes);
    EXPECT_EQ(firstFault(out, kMessages), -1);

    // Once JACK is still, the world has the ports JACK has, and no others.
    ASSERT_TRUE(bridge->waitUntilSettled(30s));
    EXPECT_TRUE(ThreadTestSupport::eventually(
        [&] { return world.deviceCount(true) == 1 && world.deviceCount(false) == 1; }, 30s))
        << world.deviceCount(true) << " inputs, " << world.deviceCount(false) << " outputs";
}

} // namespace
