#include "foundation/ZThread.h"

#include "foundation/Clock.h"
#include "foundation/ErrorMessageCallback.h"

#include <unistd.h>

#include <algorithm>
#include <exception>

namespace Tr {

namespace {

constexpr uint32_t stopWaitMillis = 500;
constexpr uint32_t lateStopWaitMillis = 100;

// Thread stacks below this are raised to it: the platform needs more room per
// frame than the sizes our threads ask for, most of all in sanitizer builds.
constexpr size_t minimumStackBytes = 256 * 1024;

size_t platformStackSize(size_t requested)
{
    size_t bytes = std::max(requested, minimumStackBytes);
    const long page = sysconf(_SC_PAGESIZE);
    const size_t pageBytes = page > 0 ? static_cast<size_t>(page) : 4096;
    return (bytes + pageBytes - 1) / pageBytes * pageBytes;
}

void reportThreadError(const TString& threadName, const char* what, const char* detail)
{
    TString text("Thread '");
    text += threadName;
    text += "': ";
    text += what;
    if (detail != nullptr && detail[0] != '\0') {
        text += ": ";
        text += detail;
    }
    reportGlobalError(text);
}

void joinOrRelease(pthread_t thread)
{
    // A run that ends by deleting or restarting its own object cannot join
    // itself; it releases its handle instead and touches the object no more.
    if (pthread_equal(thread, pthread_self()))
        pthread_detach(thread);
    else
        pthread_join(thread, nullptr);
}

} // namespace

ZThread::ZThread(const TString& threadName) : name(threadName) {}

ZThread::~ZThread()
{
    {
        // Deleting a running self-deleting thread from outside: take the
        // deletion over, so the body's end does not delete the object again.
        ZLockGuard guard(lock);
        autoDelete = false;
    }
    ZThread::signalStop();
    ZThread::stop();
    joinFinishedRun();
}

bool ZThread::start()
{
    for (;;) {
        pthread_t previous{};
        bool joinPrevious = false;
        {
            ZLockGuard guard(lock);
            if (threadRunning.load()) {
                if (isCurrentThread()) {
                    stopRequested.store(false);
                    stopTimeNoted = false;
                    return true;
                }
                if (!stopRequested.load())
                    return true;
                // The previous run is ending: wait for it below.
            } else if (hasHandle) {
                previous = handle;
                hasHandle = false;
                joinPrevious = true;
            } else {
                return launch();
            }
        }
        if (joinPrevious)
            joinOrRelease(previous);
        else
            waitForEndReportingLateness();
    }
}

bool ZThread::launch()
{
    ZLockGuard guard(lock);
    threadRunning.store(true);
    stopRequested.store(false);
    stopTimeNoted = false;
    selfDeleting = false;

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        threadRunning.store(false);
        stopRequested.store(true);
        return false;
    }
    const size_t requested = stackSize.load();
    if (requested > 0)
        pthread_attr_setstacksize(&attributes, platformStackSize(requested));
    const int result = pthread_create(&handle, &attributes, &ZThread::threadEntry, this);
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        threadRunning.store(false);
        stopRequested.store(true);
        hasHandle = false;
        return false;
    }
    hasHandle = true;
    return true;
}

void* ZThread::threadEntry(void* object)
{
    static_cast<ZThread*>(object)->runBody();
    return nullptr;
}

void ZThread::runBody()
{
    // Named from inside, before the body runs: named by the creator after
    // the start, a quick body could run and be seen without its name.
    // System thread names are limited to 15 characters.
    char shortName[16] = {};
    const int nameLength = std::min(name.length(), 15);
    std::copy(name.c_str(), name.c_str() + nameLength, shortName);
    pthread_setname_np(pthread_self(), shortName);
    threadId.store(std::this_thread::get_id());
    // An exception escaping a thread would end the whole process.
    try {
        run();
    } catch (const std::exception& error) {
        reportThreadError(name, "unhandled exception", error.what());
    } catch (...) {
        reportThreadError(name, "unhandled exception", nullptr);
    }

    ZThreadListener* listener = nullptr;
    bool deleteSelf = false;
    {
        ZLockGuard guard(lock);
        listener = finishedListener;
        deleteSelf = autoDelete;
        selfDeleting = deleteSelf;
        stopRequested.store(true);
        threadId.store(std::thread::id());
        threadRunning.store(false);
    }
    // From here on the object may be restarted, stopped or deleted by others
    // (unless it deletes itself); the handle stays until it is joined.
    if (listener != nullptr) {
        try {
            listener->threadFinished(this);
        } catch (const std::exception& error) {
            reportThreadError(name, "unhandled exception in the finished listener", error.what());
        } catch (...) {
            reportThreadError(name, "unhandled exception in the finished listener", nullptr);
        }
    }
    if (deleteSelf)
        delete this;
}

void ZThread::signalStop()
{
    // The wake event is set under the lock, so a self-deleting body that ends
    // meanwhile cannot free the object before this call is done with it.
    ZLockGuard guard(lock);
    if (!stopTimeNoted) {
        stopRequestTime = getElapsedMillis();
        stopTimeNoted = true;
    }
    stopRequested.store(true);
    wakeEvent.set();
}

bool ZThread::stop()
{
    if (!threadRunning.load()) {
        joinFinishedRun();
        return true;
    }
    {
        ZLockGuard guard(lock);
        if (autoDelete) {
            // Only signalled: the object deletes itself when its body returns,
            // which cannot happen before this lock is left.
            signalStop();
            return true;
        }
    }
    signalStop();
    if (isCurrentThread())
        return true;
    const bool inTime = waitForEndReportingLateness();
    joinFinishedRun();
    return inTime;
}

bool ZThread::waitForStop()
{
    if (!threadRunning.load() || isCurrentThread())
        return true;
    uint32_t firstRequest = 0;
    const uint32_t now = getElapsedMillis();
    {
        ZLockGuard guard(lock);
        firstRequest = stopTimeNoted ? stopRequestTime : now;
    }
    const uint32_t deadline = (now - firstRequest > stopWaitMillis) ? now + lateStopWaitMillis : firstRequest + stopWaitMillis;
    while (threadRunning.load()) {
        sleepMillis(1);
        if (static_cast<int32_t>(getElapsedMillis() - deadline) >= 0)
            break;
    }
    return !threadRunning.load();
}

bool ZThread::waitForEndReportingLateness()
{
    if (waitForStop())
        return true;
    reportThreadError(name, "did not end in time after being asked to stop; waiting for it to end", nullptr);
    while (threadRunning.load())
        sleepMillis(1);
    return false;
}

void ZThread::joinFinishedRun()
{
    pthread_t finished{};
    {
        ZLockGuard guard(lock);
        if (!hasHandle || threadRunning.load())
            return;
        finished = handle;
        hasHandle = false;
    }
    joinOrRelease(finished);
}

bool ZThread::withdrawStopRequest()
{
    ZLockGuard guard(lock);
    if (!threadRunning.load())
        return false;
    stopRequested.store(false);
    stopTimeNoted = false;
    return true;
}

bool ZThread::setAutoDelete(bool on)
{
    ZLockGuard guard(lock);
    if (!on && selfDeleting)
        return false;
    autoDelete = on;
    return true;
}

void ZThread::setFinishedListener(ZThreadListener* listener)
{
    ZLockGuard guard(lock);
    finishedListener = listener;
}

} // namespace Tr
