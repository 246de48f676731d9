#pragma once

#include "foundation/TLogMessageCallback.h"
#include "foundation/TString.h"
#include "foundation/ZLock.h"
#include "foundation/ZThread.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Tr {

// The log thread: writers on any thread copy their line into a fixed ring
// under a short lock; the thread hands the lines, in order, to the receiver
// outside that lock, so a slow receiver never holds up a writer.
class TLogDispatcher : public ZThread {
public:
    static constexpr int32_t kRingLines = 2000;
    static constexpr int32_t kSlotBytes = 150;
    static constexpr int32_t kMaxLineLength = kSlotBytes - 1;

    TLogDispatcher();
    ~TLogDispatcher() override;

    // Once this returns, a line being delivered to the old receiver has been
    // delivered and no later line reaches it.
    void setTarget(TLogMessageCallback* receiver);
    void setPaused(bool on) { paused.store(on); }
    bool isPaused() const { return paused.load(); }

    // Copies at most the first 149 characters into the ring. A full ring drops
    // the line and reports "Log message queue overflow!" to the error sink;
    // the caller goes on at once. False when the line was dropped.
    bool enqueue(const TString& text);

    void signalStop() override;

protected:
    void run() override;

private:
    void deliver(int32_t slot);
    char* slotText(int32_t slot) { return ring.get() + static_cast<size_t>(slot) * kSlotBytes; }

    std::unique_ptr<char[]> ring; // kRingLines slots of kSlotBytes, allocated once
    int32_t readIndex = 0;        // oldest waiting line
    int32_t writeIndex = 0;       // next free slot
    int32_t count = 0;            // lines waiting, the one being delivered included
    std::atomic<bool> paused{false};
    ZLock lock;                   // the ring, the indexes and the count

    // Held while a line is handed over, so that changing the receiver waits
    // for the delivery in progress.
    ZLock deliveryLock;
    TLogMessageCallback* target = nullptr;
};

} // namespace Tr
