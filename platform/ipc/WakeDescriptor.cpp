#include "platform/ipc/WakeDescriptor.h"

#include <cerrno>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform {

WakeDescriptor::WakeDescriptor() : handle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeDescriptor::~WakeDescriptor()
{
    if (handle >= 0)
        close(handle);
}

void WakeDescriptor::wake() noexcept
{
    if (handle < 0)
        return;
    const std::uint64_t one = 1;
    const int savedErrno = errno;
    // Fails only when the counter is full, and a full counter is readable already.
    [[maybe_unused]] const ssize_t written = write(handle, &one, sizeof one);
    errno = savedErrno;
}

void WakeDescriptor::take() noexcept
{
    if (handle < 0)
        return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = read(handle, &count, sizeof count);
}

} // namespace Platform
