#pragma once

#include "foundation/TString.h"
#include "foundation/ZEvent.h"
#include "foundation/ZLock.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace Tr {

class ZThread;

// Told on the worker thread after a thread's body has returned.
class ZThreadListener {
public:
    virtual ~ZThreadListener() = default;
    virtual void threadFinished(ZThread* thread) = 0;
};

// Base of every worker thread: a named system thread with a wake event, a stop
// request that the body polls, a bounded stop from outside and optional
// self-deletion when the body ends.
//
// Stopping from another thread sets the stop request and the wake event and
// waits, 1 ms at a time, until the body has ended or 500 ms have passed since
// the first stop request (100 ms from now when that request is older). A body
// still running then cannot be terminated safely on this platform: the late
// thread is reported once through the global error callback and the stop goes
// on waiting until the body has returned. Every wait inside a body must
// therefore also wake on the stop request.
//
// A derived class whose body uses the derived object's members stops the thread
// in its own destructor; this base class can only stop it after those members
// are gone.
class ZThread {
public:
    explicit ZThread(const TString& name);
    virtual ~ZThread();

    ZThread(const ZThread&) = delete;
    ZThread& operator=(const ZThread&) = delete;

    // Starts the body on a new system thread; false when the thread cannot be
    // created. While an earlier run is still ending, that run is waited for
    // first. On a thread that runs and was not asked to stop, nothing happens
    // (true); called from the body itself, it withdraws a stop request.
    bool start();

    // Sets the stop request (noting the time of the first one since the start)
    // and the wake event. Derived threads wake their own waits here as well.
    virtual void signalStop();
    void notify() { wakeEvent.set(); }

    // Stops the thread from outside (see above): true when it was not running or
    // ended in time, false when it was late. On the thread itself it only
    // signals; a self-deleting thread is only signalled.
    virtual bool stop();

    // Waits until the body has ended or the stop deadline has passed; true when
    // it is no longer running.
    bool waitForStop();

    bool isRunning() const { return threadRunning.load(); }
    bool threadShouldExit() const { return stopRequested.load(); }
    bool isCurrentThread() const { return threadId.load() == std::this_thread::get_id(); }

    // Switching self-deletion off fails (false) once the ended body has committed
    // to deleting the object: the owner must then not delete it.
    bool setAutoDelete(bool on = true);
    void setFinishedListener(ZThreadListener* listener);
    // Stored for the next start. The codes (1 highest, 2 time-critical,
    // 3 lowest, 4 idle, others normal) give the platform scheduler no hint:
    // an unprivileged process cannot raise priorities, lowering them gains
    // nothing for these short-lived waits, and a polling body must not run
    // under a real-time policy. A body that waits between short pieces of
    // work asks for one itself (requestRealTimeScheduling).
    void setPriority(int code) { priorityCode.store(code); }
    int getPriority() const { return priorityCode.load(); }
    // Bytes for the next start; 0 means the system default.
    void setStackSize(size_t bytes) { stackSize.store(bytes); }

    const TString& getName() const { return name; }

protected:
    // The thread body; empty by default.
    virtual void run() {}

    // For the body: waits on the wake event (0 or less: without limit); true
    // when woken by notify or a stop request.
    bool waitForWake(int milliseconds) { return wakeEvent.wait(milliseconds); }
    // The same up to a moment of the steady clock.
    bool waitForWakeUntil(std::chrono::steady_clock::time_point deadline) { return wakeEvent.waitUntil(deadline); }

    // Takes back a stop request while the body still runs, for a body that
    // coordinates its own end with its restarts. False when no body runs.
    bool withdrawStopRequest();

private:
    // Creates the system thread for a new run; called by start under the lock.
    bool launch();
    static void* threadEntry(void* object);
    void runBody();
    // Waits for the end of a run that was asked to stop; reports a late thread once.
    bool waitForEndReportingLateness();
    void joinFinishedRun();

    TString name;
    ZEvent wakeEvent;
    ZLock lock; // guards start, the end of a run and the fields below

    ZThreadListener* finishedListener = nullptr;
    bool autoDelete = false;
    bool selfDeleting = false;
    pthread_t handle{};
    bool hasHandle = false;
    uint32_t stopRequestTime = 0;
    bool stopTimeNoted = false;

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> threadRunning{false};
    std::atomic<std::thread::id> threadId{};
    std::atomic<int> priorityCode{0};
    std::atomic<size_t> stackSize{0};
};

} // namespace Tr
