#include "platform/ipc/InstanceLock.h"

#include "platform/ipc/PrivateRuntimeFolder.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Platform {

InstanceLock::InstanceLock(std::string folderPath, std::string lockName)
    : folder(std::move(folderPath)), name(std::move(lockName))
{
}

InstanceLock::~InstanceLock()
{
    release();
}

bool InstanceLock::tryAcquire(std::string* error)
{
    if (error != nullptr)
        error->clear();
    if (fd >= 0)
        return true;
    if (folder.empty() || name.empty() || name.find('/') != std::string::npos) {
        if (error != nullptr)
            *error = "no folder or no valid name for the instance lock";
        return false;
    }
    const std::string path = folder + "/" + name + ".lock";
    // O_NOFOLLOW: a link planted in place of the lock file is not followed.
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) {
        if (error != nullptr)
            *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    if (flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        close(file);
        if (cause != EWOULDBLOCK && error != nullptr)
            *error = "cannot lock '" + path + "': " + std::strerror(cause);
        return false;
    }
    fd = file;
    return true;
}

void InstanceLock::release()
{
    if (fd >= 0) {
        close(fd);  // closing the only descriptor of the open file ends the flock
        fd = -1;
    }
}

InstanceLock& processInstanceLock(const std::string& name)
{
    static std::mutex* const guard = new std::mutex();
    // Never destroyed: the lock must last until the process ends.
    static auto* const locks = new std::map<std::string, std::unique_ptr<InstanceLock>>();
    std::lock_guard<std::mutex> hold(*guard);
    std::unique_ptr<InstanceLock>& lock = (*locks)[name];
    if (!lock)
        lock = std::make_unique<InstanceLock>(privateRuntimeFolder(), name);
    return *lock;
}

MutexHandle CreateMutexA(const void*, bool, const char* name)
{
    if (name == nullptr || *name == '\0')
        return nullptr;
    InstanceLock& lock = processInstanceLock(name);
    if (lock.getFolder().empty())
        return nullptr;
    lock.tryAcquire();  // held elsewhere is no failure: the handle names the existing object
    return reinterpret_cast<MutexHandle>(&lock);
}

} // namespace Platform
