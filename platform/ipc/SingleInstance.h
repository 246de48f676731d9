#pragma once

// One instance of the program per user. The first start takes the per-user
// instance lock of the name and listens for hand-overs; a later start sends its
// arguments to it and ends. A start that finds the lock held while nobody
// listens yet (the first instance is still starting), or while the holder
// declines because it is ending, retries for a while; one that finds the lock
// free again (the first instance ended meanwhile) becomes the first itself.

#include "platform/ipc/HandOverChannel.h"
#include "platform/ipc/InstanceLock.h"

#include <memory>
#include <string>

namespace Platform {

class SingleInstance {
public:
    enum class Outcome {
        First,       // this process holds the lock and listens
        HandedOver,  // the running instance acknowledged the message
        Failed,      // an instance holds the lock but took no message: see getError()
        Alone        // no lock can be had here (no private folder, unusable lock
                     // file): the process may run, but unchecked; see getError()
    };

    // With an empty folder the process's instance lock of the name in the
    // private runtime folder is used (shared with CreateMutexA); with a folder
    // (tests), a lock of this object's own in that folder.
    explicit SingleInstance(std::string name, std::string folder = {});
    ~SingleInstance();  // stops listening; a lock of its own is released

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock and listens (received argument lists go to the receiver,
    // on the listener's thread), or hands the arguments over to the holder,
    // retrying for up to retryMs while nobody listens yet or the holder ends.
    Outcome claimOrHandOver(const HandOverArguments& arguments, HandOverListener::Receiver receiver,
                            int retryMs = 5000);

    const std::string& getError() const { return error; }
    // After HandedOver: what the running instance said it runs on (may be empty).
    const std::string& getRunningDescription() const { return runningDescription; }
    const std::string& getSocketPath() const { return socketPath; }
    HandOverListener& getListener() { return listener; }

    // This process, as a later start may be told to end it.
    static long processId();

    // Pause between two attempts while the first instance is starting.
    static constexpr int kRetryPauseMs = 50;

private:
    std::string name;
    std::unique_ptr<InstanceLock> ownLock;
    InstanceLock* lock = nullptr;
    std::string socketPath;
    HandOverListener listener;
    std::string error;
    std::string runningDescription;
};

} // namespace Platform
