#include "midi/TMidiReclaimer.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace Tr {

namespace {

void pause(int& rounds)
{
    if (++rounds < 64)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

} // namespace

TMidiReclaimer::TMidiReclaimer() : epoch(1) {}

TMidiReclaimer::~TMidiReclaimer()
{
    destroyAll(retired);
}

bool TMidiReclaimer::isReadingOnThisThread() const
{
    const ZReaderSlots::Slot* slot = ZReaderSlots::find(this);
    return slot != nullptr && slot->depth > 0;
}

void TMidiReclaimer::retireRaw(void* object, void (*destroy)(void*))
{
    std::lock_guard<std::mutex> guard(writerMutex);
    // Readers that entered under this epoch or an earlier one may hold it.
    retired.push_back(Retired{object, destroy, epoch.load()});
}

// A reader whose slot shows an epoch above e loaded that epoch after it was
// set, so it also sees every pointer replaced before: it cannot hold an
// object retired under e. A reader that publishes only after the barrier
// reads nothing older than the barrier either.
uint64_t TMidiReclaimer::advanceAndFindOldestReader()
{
    const uint64_t now = epoch.fetch_add(1) + 1;
    ZReaderSlots::heavyFence();
    uint64_t oldest = now;
    ZReaderSlots::forEachActive(this, [&](uint64_t entered) { oldest = std::min(oldest, entered); });
    return oldest;
}

void TMidiReclaimer::takeRetiredBefore(uint64_t below, std::vector<Retired>& out)
{
    size_t kept = 0;
    for (size_t i = 0; i < retired.size(); ++i) {
        if (retired[i].epoch < below)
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

void TMidiReclaimer::collect()
{
    std::vector<Retired> freeable;
    {
        std::lock_guard<std::mutex> guard(writerMutex);
        if (retired.empty())
            return;
        takeRetiredBefore(advanceAndFindOldestReader(), freeable);
    }
    destroyAll(freeable);
}

void TMidiReclaimer::synchronize()
{
    if (isReadingOnThisThread())
        return;
    // Every reader inside a scope now entered under an epoch below `target`.
    // Stepped under the writer mutex like every other step of the epoch: a
    // reader that loads the new epoch then also sees every pointer replaced
    // before an object was retired under the old one.
    uint64_t target = 0;
    {
        std::lock_guard<std::mutex> guard(writerMutex);
        target = epoch.fetch_add(1) + 1;
    }
    ZReaderSlots::heavyFence();
    int rounds = 0;
    for (;;) {
        bool older = false;
        ZReaderSlots::forEachActive(this, [&](uint64_t entered) { older = older || entered < target; });
        if (!older)
            break;
        pause(rounds);
    }
    collect();
}

int TMidiReclaimer::pendingCount()
{
    std::lock_guard<std::mutex> guard(writerMutex);
    return static_cast<int>(retired.size());
}

} // namespace Tr
