#pragma once

#include <string>

namespace Platform {

// A per-user lock of a name: at most one process of the user holds it at a
// time. It is a file "<name>.lock" in a private folder locked with flock, so
// the operating system releases it when the holder ends, however it ends.
// Two objects of one process with the same folder and name exclude each other
// like two processes do.
class InstanceLock {
public:
    InstanceLock(std::string folder, std::string name);
    ~InstanceLock();  // releases the lock

    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock without waiting. True when this object holds it (now or
    // already); false when another holder has it or the lock file cannot be
    // used (then error says why, else error is emptied).
    bool tryAcquire(std::string* error = nullptr);
    bool isHeld() const { return fd >= 0; }

    void release();

    const std::string& getFolder() const { return folder; }
    const std::string& getName() const { return name; }

private:
    std::string folder;
    std::string name;
    int fd = -1;
};

// What the named mutex of the Windows kernel is for the program: a handle to
// the per-user instance lock of that name in the private runtime folder. The
// lock is taken when nobody holds it; a handle is given either way, as a named
// mutex opens the existing object. Handles are never closed; the lock lasts as
// long as the process. Null only when no private folder can be had.
struct NamedMutexTag;
using MutexHandle = NamedMutexTag*;
MutexHandle CreateMutexA(const void* securityAttributes, bool initialOwner, const char* name);

// The process's instance lock of that name, made on first use in the private
// runtime folder; never destroyed. The single-instance check and CreateMutexA
// share it, so the check's lock and the program's named mutex are one object.
InstanceLock& processInstanceLock(const std::string& name);

} // namespace Platform
