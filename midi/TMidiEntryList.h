#pragma once

#include "foundation/Exception.h"

#include <atomic>
#include <cstdint>

namespace Tr {

// The MIDI manager's entries of one direction. Entries are only ever appended
// and never move or go away before the list does, so an index or an entry
// pointer stays valid while MIDI threads read the list without a lock.
// Appending is done under the manager's lock; reading needs no lock.
template <typename T>
class TMidiEntryList {
public:
    static constexpr int32_t kCapacity = 4096;

    TMidiEntryList() : length(0)
    {
        for (auto& slot : slots)
            slot.store(nullptr, std::memory_order_relaxed);
    }

    ~TMidiEntryList() { deleteAll(); }

    TMidiEntryList(const TMidiEntryList&) = delete;
    TMidiEntryList& operator=(const TMidiEntryList&) = delete;

    int32_t count() const { return length.load(std::memory_order_acquire); }

    // Null for an index outside the list.
    T* get(int32_t index) const
    {
        if (index < 0 || index >= count())
            return nullptr;
        return slots[index].load(std::memory_order_acquire);
    }

    // Takes ownership; the entry's index is the returned position.
    int32_t append(T* entry)
    {
        const int32_t n = length.load(std::memory_order_relaxed);
        if (n >= kCapacity) {
            delete entry;
            throw Exception("Too many MIDI devices");
        }
        slots[n].store(entry, std::memory_order_release);
        length.store(n + 1, std::memory_order_release);
        return n;
    }

    // Only when no other thread can reach the list any more.
    void deleteAll()
    {
        const int32_t n = length.exchange(0);
        for (int32_t i = n - 1; i >= 0; --i)
            delete slots[i].exchange(nullptr);
    }

private:
    std::atomic<T*> slots[kCapacity];
    std::atomic<int32_t> length;
};

} // namespace Tr
