/*
 * Runs the bridge on a fake sequencer while several threads send, open handles and change ports at
 * once. One test keeps three ports in place and checks that their traffic comes through in full
 * and in order while others come and go beside them. The other opens and closes handles on a port
 * that keeps vanishing and looks for subscriptions left over. Both join their threads first and
 * then compare, waiting where the bridge may still be catching up.
 */
#include "platform/host/AlsaSeqBridge.h"
#include "platform/midiworld/VirtualMidiBus.h"
#include "tests/platform/host/AlsaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace Platform;
using namespace AlsaTesting;
using ThreadTestSupport::eventually;

// The bridge holds on to `seq` and to the sink of `reports`, so both are declared before it and
// outlive it.
class AlsaSeqBridgeConcurrencyTest : public MidiWorldTesting::MidiWorldFixture {
protected:
    static constexpr int kStable = 3;

    FakeAlsaSequencer seq;
    ReportedLines reports;
    std::unique_ptr<AlsaSeqBridge> bridge;
    std::vector<snd_seq_addr_t> stable;

    void SetUp() override
    {
        MidiWorldFixture::SetUp();
        VirtualMidiBus::instance().reset();
        // The ports exist before the bridge is made, so the tests can open their devices at once,
        // without waiting for an announcement.
        for (int i = 0; i < kStable; ++i)
            stable.push_back(seq.addPort(seq.addClient("Stable " + std::to_string(i)), name(i), kReadable | kWritable));
        AlsaSeqBridge::Options options;
        options.sysfsRoot = "/nonexistent";
        options.report = reports.sink();
        bridge = std::make_unique<AlsaSeqBridge>(seq, options);
    }

    void TearDown() override
    {
        bridge.reset();
        VirtualMidiBus::instance().reset();
        MidiWorldFixture::TearDown();
    }

    static std::string name(int i) { return "Stable " + std::to_string(i); }
};

TEST_F(AlsaSeqBridgeConcurrencyTest, AStormOfPortsThatComeAndGoLosesDoublesAndReordersNothingOnPortsThatStay)
{
    // numbered() spreads n over two 7-bit values, so 1500 messages stay distinct: n = 1499 gives
    // note 91 and velocity 11.
    constexpr std::size_t kMessages = 1500;
    std::vector<std::unique_ptr<OpenedInput>> inputs;
    std::vector<std::unique_ptr<OpenedOutput>> outputs;
    for (int i = 0; i < kStable; ++i) {
        inputs.push_back(std::make_unique<OpenedInput>(name(i), 64));
        outputs.push_back(std::make_unique<OpenedOutput>(name(i)));
        ASSERT_TRUE(inputs.back()->isOpen() && outputs.back()->isOpen());
    }
    // Filled before the threads start and only read afterwards, so the feeder and the sender need
    // no lock.
    std::vector<std::vector<Bytes>> expectedIn(kStable);
    std::vector<std::vector<Bytes>> expectedOut(kStable);
    for (std::size_t n = 0; n < kMessages; ++n)
        for (int i = 0; i < kStable; ++i) {
            const auto channel = static_cast<std::uint8_t>(i);
            // Fifteen messages a port are system exclusive (n = 7, 107, ... 1407). Their seeds
            // differ even modulo 128, so two that changed places would show.
            expectedIn[i].push_back(n % 100 == 7 ? sysEx(600, static_cast<std::uint8_t>(n)) : numbered(n, channel));
            expectedOut[i].push_back(numbered(n, channel));
        }

    std::thread feeder([&] {
        for (std::size_t n = 0; n < kMessages; ++n)
            for (int i = 0; i < kStable; ++i) {
                // As fast as the program reads, no faster: the sequencer
                // drops the input of a program that falls a pool behind.
                eventually([&] { return seq.inputCells() < kAlsaLargestInputPool / 2; });
                seq.send(stable[i], expectedIn[i][n]);
            }
    });
    std::thread sender([&] {
        // One thread serves all the outputs, so the order on each port is simply the order of n.
        for (std::size_t n = 0; n < kMessages; ++n)
            for (int i = 0; i < kStable; ++i)
                outputs[i]->send(expectedOut[i][n]);
    });
    std::thread storm([&] {
        for (int k = 0; k < 150; ++k) {
            const int client = seq.addClient("Storm " + std::to_string(k));
            const snd_seq_addr_t port = seq.addPort(client, "Storm " + std::to_string(k), kReadable | kWritable);
            seq.addPort(client, "Storm " + std::to_string(k) + " aux", kWritable);
            // The two conditions mix the ways a port can go: k = 0 is renamed and removed, k = 2
            // only removed, k = 3 renamed and taken away with its client, k = 1 only taken away.
            if (k % 3 == 0)
                seq.changePort(port, "Storm renamed " + std::to_string(k), kReadable);
            if (k % 2 == 0)
                seq.removePort(port);
            seq.removeClient(client);
        }
    });
    feeder.join();
    sender.join();
    storm.join();

    for (int i = 0; i < kStable; ++i) {
        SCOPED_TRACE(name(i));
        ASSERT_TRUE(inputs[i]->waitForMessages(kMessages));
        EXPECT_EQ(inputs[i]->messages(), expectedIn[i]);
        // Counting events is enough here, since every expected output is a short message.
        EXPECT_TRUE(eventually([&] { return seq.receivedCount(stable[i]) >= kMessages; }));
        EXPECT_EQ(joinedMessages(seq.received(stable[i])), expectedOut[i]);
    }
    EXPECT_TRUE(eventually([&] { return deviceNames(true).size() == kStable && deviceNames(false).size() == kStable; }));
    EXPECT_EQ(deviceNames(true), (std::vector<std::string>{name(0), name(1), name(2)}));
    // The text after << is evaluated only on failure, when there is a line for front() to return.
    EXPECT_TRUE(reports.all().empty()) << reports.all().front();
}

TEST_F(AlsaSeqBridgeConcurrencyTest, HandlesOpenedAndClosedWhileTheirPortFlapsLeaveNoSubscriptionBehind)
{
    const int client = seq.addClient("Flapping");
    std::atomic<bool> done{false};
    // Only the flapper touches this list until it is joined; the checks read it afterwards.
    std::vector<snd_seq_addr_t> ports;
    std::thread flapper([&] {
        for (int k = 0; k < 100; ++k) {
            const snd_seq_addr_t port = seq.addPort(client, "Flap", kReadable | kWritable);
            ports.push_back(port);
            std::this_thread::yield();
            seq.removePort(port, k % 4 == 0); // now and then the announcement comes late, or never
        }
        done = true;
    });
    std::thread opener([&] {
        while (!done) {
            // Either open may fail because the port is gone at that moment. That is no error here;
            // what counts is what closing leaves behind.
            OpenedInput input("Flap", 1);
            OpenedOutput output("Flap");
            if (output.isOpen())
                output.send({0x90, 0x3C, 0x7F});
        }
    });
    flapper.join();
    opener.join();

    const snd_seq_addr_t in{FakeAlsaSequencer::kOwnClient, static_cast<unsigned char>(bridge->ownPorts().input)};
    const snd_seq_addr_t out{FakeAlsaSequencer::kOwnClient, static_cast<unsigned char>(bridge->ownPorts().output)};
    for (const snd_seq_addr_t& port : ports) {
        EXPECT_FALSE(seq.isSubscribed(port, in));
        EXPECT_FALSE(seq.isSubscribed(out, port));
    }
    // Ports whose going was never announced are still devices until something tells.
    seq.removeClient(client);
    EXPECT_TRUE(eventually([&] { return deviceNames(true).size() == kStable && deviceNames(false).size() == kStable; }));
}

} // namespace
