#pragma once

#include "foundation/TLogListener.h"
#include "foundation/TLogMessageCallback.h"
#include "foundation/TString.h"
#include "foundation/ZRWLock.h"
#include "foundation/ZThread.h"

#include <atomic>

namespace Tr {

class TLogDispatcher;

// The program log. Accepts log lines from any thread and queues them on its
// log thread, which hands them to the receiver. Lines logged before start or
// after stop are dropped. The engine formats its own lines and reaches the
// log through its forwarding listener (engine/TDefaultLogListener.h).
//
// start, stop, setTarget and destruction happen on one thread (the message
// thread); log may be called meanwhile from any number of threads.
class TLogger : public ZThreadListener, public TLogListener {
public:
    TLogger();
    ~TLogger() override;

    TLogger(const TLogger&) = delete;
    TLogger& operator=(const TLogger&) = delete;

    // Sets the receiver here and on a running log thread. Once this returns, a
    // line being delivered to the old receiver has arrived and no later line
    // reaches it.
    void setTarget(TLogMessageCallback* receiver);

    // Starts the log thread (once) and queues "Logger started.".
    void start();

    // Lets the log thread go: no line logged after this call is queued, the
    // receiver gets no further line, and the thread deletes itself once it
    // has seen the request.
    void stop();

    void resume();

    void log(const TString& text) override;

    void threadFinished(ZThread* thread) override;

    bool isStarted();

private:
    void destroyDispatcher();
    // Under the write side: takes the dispatcher away from the writers.
    TLogDispatcher* detachDispatcher();

    // Read side: every writer while it queues a line. Write side: changing or
    // dropping the dispatcher, so no writer can hold a pointer to one that is
    // being deleted.
    ZRWLock dispatcherLock;
    TLogDispatcher* dispatcher = nullptr;
    TLogMessageCallback* target = nullptr;
    std::atomic<bool> paused{false};
};

} // namespace Tr
