#include "midi/TMidiReclaimer.h"

#include <thread>

namespace Tr {

namespace {

// Which reclaimers the current thread is reading through, and how deeply.
// A handful of slots is plenty: the MIDI paths nest only a few scopes.
struct ThreadScopes {
    static constexpr int kSlots = 16;
    const TMidiReclaimer* owner[kSlots] = {};
    int depth[kSlots] = {};
};

thread_local ThreadScopes threadScopes;

void noteEnter(const TMidiReclaimer* reclaimer)
{
    int freeSlot = -1;
    for (int i = 0; i < ThreadScopes::kSlots; ++i) {
        if (threadScopes.owner[i] == reclaimer) {
            ++threadScopes.depth[i];
            return;
        }
        if (freeSlot < 0 && threadScopes.owner[i] == nullptr)
            freeSlot = i;
    }
    if (freeSlot >= 0) {
        threadScopes.owner[freeSlot] = reclaimer;
        threadScopes.depth[freeSlot] = 1;
    }
}

void noteLeave(const TMidiReclaimer* reclaimer)
{
    for (int i = 0; i < ThreadScopes::kSlots; ++i) {
        if (threadScopes.owner[i] == reclaimer) {
            if (--threadScopes.depth[i] == 0)
                threadScopes.owner[i] = nullptr;
            return;
        }
    }
}

void pause(int& rounds)
{
    if (++rounds < 64)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

} // namespace

// The epoch starts at 1 so that "all readers of epochs below the current
// one" is a valid statement from the beginning (there are none).
TMidiReclaimer::TMidiReclaimer() : epoch(1)
{
    readers[0].store(0);
    readers[1].store(0);
}

TMidiReclaimer::~TMidiReclaimer()
{
    destroyAll(retired);
}

int TMidiReclaimer::enter()
{
    for (;;) {
        const uint64_t e = epoch.load();
        const int parity = static_cast<int>(e & 1);
        readers[parity].fetch_add(1);
        // Counted under the epoch that is still current: a writer that
        // advances the epoch from now on waits for this reader.
        if (epoch.load() == e) {
            noteEnter(this);
            return parity;
        }
        readers[parity].fetch_sub(1);
    }
}

void TMidiReclaimer::leave(int parity)
{
    noteLeave(this);
    readers[parity].fetch_sub(1);
}

bool TMidiReclaimer::isReadingOnThisThread() const
{
    for (int i = 0; i < ThreadScopes::kSlots; ++i)
        if (threadScopes.owner[i] == this)
            return true;
    return false;
}

void TMidiReclaimer::retireRaw(void* object, void (*destroy)(void*))
{
    std::lock_guard<std::mutex> guard(writerMutex);
    retired.push_back(Retired{object, destroy, epoch.load()});
}

void TMidiReclaimer::takeFreeable(uint64_t upTo, std::vector<Retired>& out)
{
    size_t kept = 0;
    for (size_t i = 0; i < retired.size(); ++i) {
        if (retired[i].epoch <= upTo)
            out.push_back(retired[i]);
        else
            retired[kept++] = retired[i];
    }
    retired.resize(kept);
}

void TMidiReclaimer::destroyAll(std::vector<Retired>& list)
{
    for (const Retired& r : list)
        r.destroy(r.object);
    list.clear();
}

// Invariant: while the epoch is E, every reader of an epoch below E-1 has
// left. The epoch advances from E only once the readers of E-1 have left
// too; a reader that still sees an older epoch backs out and retries, so no
// reader of E-1 can appear after that check.
bool TMidiReclaimer::tryAdvance(uint64_t e)
{
    if (readers[(e - 1) & 1].load() != 0)
        return false;
    epoch.compare_exchange_strong(e, e + 1);
    return true;
}

void TMidiReclaimer::freeSafe()
{
    std::vector<Retired> freeable;
    {
        std::lock_guard<std::mutex> guard(writerMutex);
        const uint64_t e = epoch.load();
        // Readers of epochs below E-1 are gone; those of E-1 when none is counted.
        const uint64_t safeUpTo = readers[(e - 1) & 1].load() == 0 ? e - 1 : (e >= 2 ? e - 2 : 0);
        takeFreeable(safeUpTo, freeable);
        if (!retired.empty())
            tryAdvance(e);
    }
    destroyAll(freeable);
}

void TMidiReclaimer::collect()
{
    freeSafe();
}

void TMidiReclaimer::synchronize()
{
    if (isReadingOnThisThread())
        return;
    // Every reader inside a scope now has an epoch up to `target`; all of
    // them have left once the epoch has advanced twice past it.
    const uint64_t target = epoch.load();
    int rounds = 0;
    for (;;) {
        const uint64_t e = epoch.load();
        if (e >= target + 2)
            break;
        if (!tryAdvance(e))
            pause(rounds);
    }
    freeSafe();
}

int TMidiReclaimer::pendingCount()
{
    std::lock_guard<std::mutex> guard(writerMutex);
    return static_cast<int>(retired.size());
}

} // namespace Tr
