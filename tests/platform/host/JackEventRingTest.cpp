/*
 * Checks the ring from a single thread: events come out as they went in, a refused push leaves the
 * queued ones alone, and a copy routine given by the caller moves the bytes. The sizes expected
 * rest on each record taking 4 bytes more than its event, so a ring of 64 holds an event of 60 at
 * most.
 */
#include "platform/host/JackEventRing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Platform::JackEventRing;
using Bytes = std::vector<std::uint8_t>;

Bytes event(std::size_t size, std::uint8_t first)
{
    Bytes bytes(size);
    // Consecutive values, wrapping past 255, let a shifted or swapped byte show.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

TEST(JackEventRingTest, EventsComeOutWholeAndInOrderAcrossTheRingsEnd)
{
    JackEventRing ring(64);
    ASSERT_EQ(ring.capacityBytes(), 64u);
    Bytes out;
    // Sizes that make the records straddle the end at every offset.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // The two records take at most 17 + 11 bytes, and each round leaves the ring empty, so
        // both pushes must succeed.
        const Bytes a = event(1 + round % 13, static_cast<std::uint8_t>(round));
        const Bytes b = event(1 + round % 7, static_cast<std::uint8_t>(round + 100));
        ASSERT_TRUE(ring.push(a.data(), static_cast<std::uint32_t>(a.size())));
        ASSERT_TRUE(ring.push(b.data(), static_cast<std::uint32_t>(b.size())));
        EXPECT_EQ(ring.frontSize(), a.size());
        ASSERT_TRUE(ring.pop(out));
        EXPECT_EQ(out, a);
        ASSERT_TRUE(ring.pop(out));
        EXPECT_EQ(out, b);
        EXPECT_TRUE(ring.empty());
        EXPECT_FALSE(ring.pop(out));
    }
}

TEST(JackEventRingTest, AnEventThatDoesNotFitIsRefusedWholeAndTheOthersStay)
{
    JackEventRing ring(64); // each event takes 4 bytes more than its own
    const Bytes big = event(40, 1);
    const Bytes small = event(3, 9);
    const Bytes ten = event(10, 20);
    ASSERT_TRUE(ring.push(big.data(), 40));
    EXPECT_FALSE(ring.push(big.data(), 40)) << "44 of 64 bytes used";
    ASSERT_TRUE(ring.push(small.data(), 3));
    EXPECT_FALSE(ring.push(ten.data(), 10)) << "51 used: 14 more do not fit";
    ASSERT_TRUE(ring.push(small.data(), 3)) << "7 more do";
    EXPECT_FALSE(ring.fits(61));
    // Only 6 bytes are free here (44 + 7 + 7 used), yet 60 fits: the question is whether the ring
    // could ever hold the event, not whether it has room now.
    EXPECT_TRUE(ring.fits(60));
    EXPECT_FALSE(ring.fits(0));
    EXPECT_FALSE(ring.push(small.data(), 0));
    Bytes out;
    ASSERT_TRUE(ring.pop(out));
    EXPECT_EQ(out, big);
    // Discards the first of the two small events unread, so the next pop gets the second.
    ring.dropFront();
    ASSERT_TRUE(ring.pop(out));
    EXPECT_EQ(out, small);
    EXPECT_TRUE(ring.empty());
    const Bytes largest = event(60, 3);
    EXPECT_TRUE(ring.push(largest.data(), 60));
    ASSERT_TRUE(ring.pop(out));
    EXPECT_EQ(out, largest);
}

TEST(JackEventRingTest, TheCopyGivenTakesTheBytes)
{
    JackEventRing ring(64);
    int copies = 0;
    auto counting = [&copies](void* to, const void* from, std::size_t count) {
        ++copies;
        std::memcpy(to, from, count);
    };
    const Bytes bytes = event(5, 1);
    ASSERT_TRUE(ring.push(bytes.data(), 5, counting));
    EXPECT_EQ(copies, 1);
    // Sized beforehand, as popInto is handed only a pointer and cannot grow the vector.
    Bytes out(5);
    ring.popInto(out.data(), counting);
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(out, bytes);
}

} // namespace
