/*
 * Decides at start-up whether this process serves or hands its arguments over. Whoever gets the
 * lock listens on a socket whose path comes from the lock's folder and the name; whoever finds it
 * held sends to that same path. Each turn of the loop tries the lock first and the socket second,
 * so a holder that ends during the wait is replaced.
 */
#include "platform/ipc/SingleInstance.h"

#include <chrono>
#include <thread>

#include <unistd.h>

namespace Platform {

SingleInstance::SingleInstance(std::string instanceName, std::string folder) : name(std::move(instanceName))
{
    if (folder.empty()) {
        lock = &processInstanceLock(name);
    } else {
        ownLock = std::make_unique<InstanceLock>(folder, name);
        lock = ownLock.get();
    }
    socketPath = handOverSocketPath(lock->getFolder(), name);
}

SingleInstance::~SingleInstance()
{
    listener.stop();
}

SingleInstance::Outcome SingleInstance::claimOrHandOver(const HandOverArguments& arguments,
                                                        HandOverListener::Receiver receiver, int retryMs)
{
    if (lock->getFolder().empty()) {
        error = "no private folder for the instance lock";
        return Outcome::Alone;
    }
    // The deadline is looked at only after a failed attempt, so a retryMs of 0 still gives one
    // full try.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryMs);
    for (;;) {
        std::string lockError;
        if (lock->tryAcquire(&lockError)) {
            // A listener that already runs is kept, and the receiver given here then goes unused.
            if (listener.isListening() || listener.start(socketPath, std::move(receiver), &error))
                return Outcome::First;
            return Outcome::Failed;
        }
        // A text means the lock itself is unusable; no text means another holds it.
        if (!lockError.empty()) {
            error = lockError;
            return Outcome::Alone;
        }
        const HandOverResult sent = sendHandOver(socketPath, arguments, 5000, &runningDescription);
        if (sent == HandOverResult::Delivered)
            return Outcome::HandedOver;
        // An instance that is still starting or already ending is worth
        // waiting for: it listens soon, or it frees the lock as it ends.
        const bool worthARetry = sent == HandOverResult::NoListener || sent == HandOverResult::Ending;
        if (!worthARetry || std::chrono::steady_clock::now() >= deadline) {
            error = handOverResultText(sent);
            return Outcome::Failed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
    }
}

long SingleInstance::processId()
{
    return static_cast<long>(getpid());
}

} // namespace Platform
