#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace Platform {

// Copies bytes to or from a JACK port buffer. The server hands those buffers
// from one client's cycle to the next through its own means, which the
// thread checker cannot see, so under it the copy is kept out of its view.
#if defined(__SANITIZE_THREAD__)
__attribute__((no_sanitize("thread"))) inline void copyJackBytes(void* to, const void* from, std::size_t count)
{
    auto* out = static_cast<volatile std::uint8_t*>(to);
    const auto* in = static_cast<const volatile std::uint8_t*>(from);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = in[i];
}
#else
inline void copyJackBytes(void* to, const void* from, std::size_t count)
{
    std::memcpy(to, from, count);
}
#endif

// MIDI events between one writing and one reading thread, without locks and
// without allocation after construction: what JACK's process callback hands
// to a thread of the bridge, and what the program sends to JACK's process
// callback. Each event is a record of its length and bytes; an event that
// does not fit is refused whole, never cut.
class JackEventRing {
public:
    // The room is rounded up to a power of two.
    explicit JackEventRing(std::size_t bytes);

    JackEventRing(const JackEventRing&) = delete;
    JackEventRing& operator=(const JackEventRing&) = delete;

    // ---- the writing thread ------------------------------------------------
    // False, with nothing written, when the event does not fit now (or ever:
    // see fits) or has no bytes.
    bool push(const std::uint8_t* bytes, std::uint32_t size) { return push(bytes, size, &copyMemory); }
    // The same, copying the bytes with `copy` (for bytes in a JACK buffer).
    template <typename Copy>
    bool push(const std::uint8_t* bytes, std::uint32_t size, Copy copy);

    // ---- the reading thread ------------------------------------------------
    // The size of the oldest event, 0 when there is none.
    std::uint32_t frontSize() const;
    // Copies the oldest event to `to` (frontSize bytes) and removes it.
    void popInto(std::uint8_t* to) { popInto(to, &copyMemory); }
    template <typename Copy>
    void popInto(std::uint8_t* to, Copy copy);
    // Removes the oldest event into a vector (the reading thread may allocate).
    bool pop(std::vector<std::uint8_t>& event);
    // Removes the oldest event unread.
    void dropFront();

    // ---- either ----------------------------------------------------------
    // Whether an event of this size can ever be held.
    bool fits(std::uint32_t size) const { return size > 0 && kHeader + std::size_t(size) <= capacity; }
    bool empty() const { return written.load(std::memory_order_acquire) == read.load(std::memory_order_acquire); }
    std::size_t capacityBytes() const { return capacity; }
    // The most bytes the ring held after a push since the last call: how
    // close it came to refusing events.
    std::size_t takePeakBytes() { return static_cast<std::size_t>(peak.exchange(0, std::memory_order_relaxed)); }

private:
    static constexpr std::size_t kHeader = sizeof(std::uint32_t);
    static void copyMemory(void* to, const void* from, std::size_t count) { std::memcpy(to, from, count); }

    // The ring's bytes from `position` on, wrapping at the end.
    template <typename Copy>
    void store(std::uint64_t position, const std::uint8_t* from, std::size_t count, Copy copy);
    template <typename Copy>
    void load(std::uint64_t position, std::uint8_t* to, std::size_t count, Copy copy) const;

    const std::size_t capacity;
    const std::unique_ptr<std::uint8_t[]> ring;
    // Bytes ever written and read; the writer alone moves `written`, the reader `read`.
    alignas(64) std::atomic<std::uint64_t> written{0};
    alignas(64) std::atomic<std::uint64_t> read{0};
    // Set by the writer; a reset by takePeakBytes that a push overwrites
    // leaves a fill the ring really had.
    std::atomic<std::uint64_t> peak{0};
};

template <typename Copy>
bool JackEventRing::push(const std::uint8_t* bytes, std::uint32_t size, Copy copy)
{
    if (!fits(size))
        return false;
    const std::uint64_t at = written.load(std::memory_order_relaxed);
    const std::uint64_t used = at - read.load(std::memory_order_acquire);
    if (capacity - used < kHeader + size)
        return false;
    std::uint8_t header[kHeader];
    std::memcpy(header, &size, kHeader);
    store(at, header, kHeader, &copyMemory);
    store(at + kHeader, bytes, size, copy);
    written.store(at + kHeader + size, std::memory_order_release);
    if (used + kHeader + size > peak.load(std::memory_order_relaxed))
        peak.store(used + kHeader + size, std::memory_order_relaxed);
    return true;
}

template <typename Copy>
void JackEventRing::popInto(std::uint8_t* to, Copy copy)
{
    const std::uint32_t size = frontSize();
    if (size == 0)
        return;
    const std::uint64_t at = read.load(std::memory_order_relaxed);
    load(at + kHeader, to, size, copy);
    read.store(at + kHeader + size, std::memory_order_release);
}

template <typename Copy>
void JackEventRing::store(std::uint64_t position, const std::uint8_t* from, std::size_t count, Copy copy)
{
    const std::size_t offset = static_cast<std::size_t>(position & (capacity - 1));
    const std::size_t first = count < capacity - offset ? count : capacity - offset;
    copy(ring.get() + offset, from, first);
    if (first < count)
        copy(ring.get(), from + first, count - first);
}

template <typename Copy>
void JackEventRing::load(std::uint64_t position, std::uint8_t* to, std::size_t count, Copy copy) const
{
    const std::size_t offset = static_cast<std::size_t>(position & (capacity - 1));
    const std::size_t first = count < capacity - offset ? count : capacity - offset;
    copy(to, ring.get() + offset, first);
    if (first < count)
        copy(to + first, ring.get(), count - first);
}

} // namespace Platform
