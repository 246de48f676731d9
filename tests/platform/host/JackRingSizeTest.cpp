#include "platform/host/JackRingSize.h"

#include "platform/host/JackEventRing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Platform::JackEventRing;
using Platform::JackRingSize;

struct Server {
    std::uint32_t period;
    std::uint32_t rate;
    std::size_t midiBuffer;
};

// The most events of `size` bytes one cycle can bring to a port: a MIDI
// buffer holds each in a record of at least 8 bytes (the bytes beyond 4 apart).
std::size_t mostEventsPerCycle(std::size_t midiBuffer, std::size_t size)
{
    return midiBuffer / (8 + (size > 4 ? size : 0));
}

TEST(JackRingSizeTest, ARingHoldsEveryEventJackCanBringInTheHoldOff)
{
    const Server servers[] = {{256, 48000, 32768}, {128, 44100, 32768}, {1024, 96000, 32768}, {256, 48000, 65536},
                              {4096, 48000, 32768}};
    for (const Server& server : servers) {
        const std::size_t bytes = JackRingSize::bytesFor(server.period, server.rate, server.midiBuffer);
        const double cycles =
            static_cast<double>(server.rate) * JackRingSize::kHoldOff.count() / 1000.0 / server.period;
        // A short message; the longest JACK keeps in its event record and the
        // shortest it does not (where the two records differ least); the largest.
        for (const std::size_t size : {std::size_t(3), std::size_t(4), std::size_t(5), server.midiBuffer - 64}) {
            SCOPED_TRACE(testing::Message() << server.period << " frames at " << server.rate << " Hz, "
                                            << server.midiBuffer << "-byte buffers, events of " << size);
            JackEventRing ring(bytes);
            const std::vector<std::uint8_t> event(size, 0x42);
            const auto events = static_cast<std::size_t>(cycles * mostEventsPerCycle(server.midiBuffer, size));
            for (std::size_t i = 0; i < events; ++i)
                ASSERT_TRUE(ring.push(event.data(), static_cast<std::uint32_t>(size))) << "event " << i << " of " << events;
        }
    }
}

TEST(JackRingSizeTest, AServerThatTellsNothingStillGetsRoomForTheLargestEventAndShortPeriodsAreBounded)
{
    EXPECT_GE(JackRingSize::bytesFor(0, 0, 0), std::size_t(2 * 32768));
    EXPECT_TRUE(JackEventRing(JackRingSize::bytesFor(256, 48000, 0)).fits(32768 - 64));
    EXPECT_EQ(JackRingSize::bytesFor(16, 192000, 32768), JackRingSize::kMost);
}

} // namespace
