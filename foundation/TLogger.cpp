#include "foundation/TLogger.h"

#include "foundation/TLogDispatcher.h"

namespace Tr {

TLogger::TLogger() = default;

TLogger::~TLogger()
{
    destroyDispatcher();
}

void TLogger::setTarget(TLogMessageCallback* receiver)
{
    ZRWLockGuard guard(dispatcherLock, true);
    target = receiver;
    if (dispatcher != nullptr)
        dispatcher->setTarget(receiver);
}

void TLogger::start()
{
    ZRWLockGuard guard(dispatcherLock, true);
    if (dispatcher != nullptr)
        return;
    dispatcher = new TLogDispatcher();
    dispatcher->setPaused(paused.load());
    dispatcher->setTarget(target);
    if (!paused.load()) {
        dispatcher->setFinishedListener(this);
        dispatcher->setAutoDelete(true);
        dispatcher->start();
    }
    dispatcher->enqueue(TString("Logger started."));
}

void TLogger::stop()
{
    TLogDispatcher* leaving = detachDispatcher();
    if (leaving == nullptr)
        return;
    // The receiver belongs to our owner, who may delete it once we return.
    leaving->setTarget(nullptr);
    if (leaving->isRunning()) {
        // The listener goes first: the body only ends after the stop request,
        // so it can no longer call back into this logger.
        leaving->setFinishedListener(nullptr);
        leaving->signalStop();
        // From here on the thread may delete itself at any moment.
    } else {
        leaving->setAutoDelete(false);
        delete leaving;
    }
}

void TLogger::resume()
{
    ZRWLockGuard guard(dispatcherLock, true);
    paused.store(false);
    if (dispatcher != nullptr)
        dispatcher->setPaused(false);
}

void TLogger::log(const TString& text)
{
    ZRWLockGuard guard(dispatcherLock, false);
    if (dispatcher != nullptr)
        dispatcher->enqueue(text);
}

void TLogger::threadFinished(ZThread* thread)
{
    ZRWLockGuard guard(dispatcherLock, true);
    if (thread == dispatcher)
        dispatcher = nullptr;
}

bool TLogger::isStarted()
{
    ZRWLockGuard guard(dispatcherLock, false);
    return dispatcher != nullptr;
}

TLogDispatcher* TLogger::detachDispatcher()
{
    ZRWLockGuard guard(dispatcherLock, true);
    TLogDispatcher* detached = dispatcher;
    dispatcher = nullptr;
    return detached;
}

void TLogger::destroyDispatcher()
{
    TLogDispatcher* leaving = detachDispatcher();
    if (leaving == nullptr)
        return;
    if (leaving->isRunning()) {
        leaving->setFinishedListener(nullptr);
        // Fails only when the body has already committed to deleting itself.
        if (!leaving->setAutoDelete(false))
            return;
        leaving->signalStop();
        leaving->stop();
    }
    delete leaving;
}

} // namespace Tr
