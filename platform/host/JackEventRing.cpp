/*
 * Sizes the ring's storage and gives the reading thread its look at the oldest record and the ways
 * to remove it.
 */
#include "platform/host/JackEventRing.h"

namespace Platform {

namespace {

std::size_t powerOfTwoAtLeast(std::size_t bytes)
{
    // Positions are masked into offsets, which needs a power of two: 100 bytes asked for become
    // 128.
    std::size_t size = 64;
    while (size < bytes)
        size *= 2;
    return size;
}

} // namespace

JackEventRing::JackEventRing(std::size_t bytes)
    : capacity(powerOfTwoAtLeast(bytes)), ring(new std::uint8_t[capacity])
{
}

std::uint32_t JackEventRing::frontSize() const
{
    const std::uint64_t at = read.load(std::memory_order_relaxed);
    // Acquire pairs with the release in push: once the position has moved, the whole record can be
    // read.
    if (written.load(std::memory_order_acquire) == at)
        return 0;
    std::uint8_t header[kHeader];
    load(at, header, kHeader, &copyMemory);
    std::uint32_t size = 0;
    std::memcpy(&size, header, kHeader);
    return size;
}

bool JackEventRing::pop(std::vector<std::uint8_t>& event)
{
    const std::uint32_t size = frontSize();
    if (size == 0)
        return false;
    event.resize(size);
    popInto(event.data());
    return true;
}

void JackEventRing::dropFront()
{
    const std::uint32_t size = frontSize();
    if (size == 0)
        return;
    read.store(read.load(std::memory_order_relaxed) + kHeader + size, std::memory_order_release);
}

} // namespace Platform
