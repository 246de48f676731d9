/*
 * Runs the ring between one pushing and one popping thread, with no lock around either. The writer
 * retries a refused push and the reader an empty pop, both yielding meanwhile, so order and
 * content rest on the ring alone.
 */
#include "platform/host/JackEventRing.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Platform::JackEventRing;

// Numbered events of many sizes from one thread to another through a small
// ring: every one arrives once, whole and in order.
TEST(JackEventRingConcurrencyTest, NumberedEventsPassBetweenTwoThreadsWholeAndInOrder)
{
    constexpr std::uint32_t kEvents = 50000;
    JackEventRing ring(256);
    std::thread writer([&ring] {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t n = 0; n < kEvents; ++n) {
            // Sizes run from 4 to 40 bytes, so the number always fits in front: event 300 has 8
            // bytes, its number and then four of value 49.
            bytes.assign(4 + n % 37, static_cast<std::uint8_t>(n % 251));
            std::memcpy(bytes.data(), &n, sizeof n);
            while (!ring.push(bytes.data(), static_cast<std::uint32_t>(bytes.size())))
                std::this_thread::yield();
        }
    });
    std::vector<std::uint8_t> event;
    std::uint32_t expected = 0;
    int faults = 0;
    while (expected < kEvents && faults < 10) {
        if (!ring.pop(event)) {
            std::this_thread::yield();
            continue;
        }
        std::uint32_t n = 0;
        std::memcpy(&n, event.data(), sizeof n);
        const bool whole = event.size() == 4 + n % 37 &&
                           std::all_of(event.begin() + 4, event.end(), [n](std::uint8_t b) { return b == n % 251; });
        if (n != expected || !whole) {
            ADD_FAILURE() << "event " << n << " (" << event.size() << " bytes) where " << expected << " belongs";
            ++faults;
        }
        // Going on from the number just read makes a gap count as one fault, not as one for each
        // event after it.
        expected = n + 1;
    }
    writer.join();
    EXPECT_EQ(expected, kEvents);
    EXPECT_TRUE(ring.empty());
}

} // namespace
