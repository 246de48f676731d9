#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Tr {

// Lets MIDI threads read published objects (filter sets, route targets, port
// slots) without a lock, while other threads replace them. Readers bracket
// their reads with a ReadScope (a few atomic operations, no allocation, no
// waiting). A replaced object is retired and freed once no reader that could
// have seen it is still inside its scope: collect() frees what is safe and
// never waits; synchronize() waits until every scope that began before the
// call has ended.
class TMidiReclaimer {
public:
    TMidiReclaimer();
    ~TMidiReclaimer();

    TMidiReclaimer(const TMidiReclaimer&) = delete;
    TMidiReclaimer& operator=(const TMidiReclaimer&) = delete;

    class ReadScope {
    public:
        explicit ReadScope(TMidiReclaimer& reclaimer) : owner(reclaimer), parity(reclaimer.enter()) {}
        ~ReadScope() { owner.leave(parity); }
        ReadScope(const ReadScope&) = delete;
        ReadScope& operator=(const ReadScope&) = delete;

    private:
        TMidiReclaimer& owner;
        int parity;
    };

    // Hands over an object that readers can no longer reach through the
    // published pointer; it is deleted once no earlier reader can hold it.
    template <typename T>
    void retire(const T* object)
    {
        if (object != nullptr)
            retireRaw(const_cast<T*>(object), [](void* p) { delete static_cast<T*>(p); });
    }

    void collect();
    // Waits for the readers inside a scope at the time of the call. When the
    // calling thread is itself inside a scope of this reclaimer it cannot wait
    // for itself: it then returns at once, and retired objects are left to a
    // later collect.
    void synchronize();

    // True when the calling thread is inside a scope of this reclaimer.
    bool isReadingOnThisThread() const;

    // Number of retired objects not yet freed (tests and diagnostics).
    int pendingCount();

private:
    struct Retired {
        void* object;
        void (*destroy)(void*);
        uint64_t epoch;
    };

    int enter();
    void leave(int parity);
    void retireRaw(void* object, void (*destroy)(void*));
    // With the writer mutex held: moves into the out list what only readers
    // of epochs up to `upTo` could have seen.
    void takeFreeable(uint64_t upTo, std::vector<Retired>& out);
    static void destroyAll(std::vector<Retired>& list);
    // Moves the epoch on from e when no reader of e-1 is left; false when one is.
    bool tryAdvance(uint64_t e);
    // Frees every retired object that no reader can hold any more.
    void freeSafe();

    std::atomic<uint64_t> epoch;
    std::atomic<int32_t> readers[2];
    std::mutex writerMutex;  // guards the retired list only; nobody waits under it
    std::vector<Retired> retired;
};

} // namespace Tr
