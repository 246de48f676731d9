// The contended paths of ZSpinLock: the short spin, the kernel's
// priority-inheriting futex, and a sleeping fallback where the kernel has none.
#include "foundation/ZSpinLock.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define VNX_SPIN_LOCK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VNX_SPIN_LOCK_TSAN 1
#endif
#endif
#if defined(VNX_SPIN_LOCK_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace Tr {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "the kernel reads the word in place");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "the kernel reads the word in place");

// The child of a fork has one thread with an id of its own.
void forgetZSpinLockThreadTag() noexcept
{
    ZSpinLock::cachedTag = 0;
}

namespace {

// About two to five microseconds: far longer than any holder keeps the lock
// while it runs, far shorter than a time slice.
constexpr int kSpins = 64;
// The fallback's sleep between attempts where the kernel has no
// priority-inheriting futexes.
constexpr long kFallbackSleepNanos = 50000;

std::atomic<bool> kernelLacksPiFutex{false};

const bool forkHandlerInstalled = [] {
    return pthread_atfork(nullptr, nullptr, &forgetZSpinLockThreadTag) == 0;
}();

void pause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

long futex(std::atomic<std::uint32_t>& word, int operation) noexcept
{
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG, 0, nullptr,
                   nullptr, 0);
}

// The kernel hands the lock over and takes it back outside what the
// sanitizer sees; these tell it what the kernel did.
void announceAcquired([[maybe_unused]] const void* lock) noexcept
{
#if defined(VNX_SPIN_LOCK_TSAN)
    __tsan_acquire(const_cast<void*>(lock));
#endif
}

void announceReleasing([[maybe_unused]] const void* lock) noexcept
{
#if defined(VNX_SPIN_LOCK_TSAN)
    __tsan_release(const_cast<void*>(lock));
#endif
}

} // namespace

std::uint32_t ZSpinLock::fetchThreadTag() noexcept
{
    (void)forkHandlerInstalled;
    cachedTag = static_cast<std::uint32_t>(syscall(SYS_gettid));
    return cachedTag;
}

void ZSpinLock::lockContended() noexcept
{
    const std::uint32_t self = threadTag();
    for (int spin = 0; spin < kSpins; ++spin) {
        pause();
        std::uint32_t expected = 0;
        if (word.load(std::memory_order_relaxed) == 0
            && word.compare_exchange_weak(expected, self, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
    for (;;) {
        if (!kernelLacksPiFutex.load(std::memory_order_relaxed)) {
            // Sleeps until the kernel makes this thread the holder; meanwhile
            // the holder runs at this thread's priority if that is higher.
            if (futex(word, FUTEX_LOCK_PI) == 0) {
                announceAcquired(this);
                return;
            }
            if (errno == ENOSYS)
                kernelLacksPiFutex.store(true, std::memory_order_relaxed);
            else if (errno != EINTR && errno != EAGAIN)
                std::abort(); // held by this thread already, or by one that ended: nobody would ever leave it
            // EINTR, or EAGAIN while the holder's thread ends: look again.
        } else {
            // Sleeping, not yielding: a yield lets no thread of lower
            // priority run, so it cannot help a preempted holder.
            timespec pauseFor{0, kFallbackSleepNanos};
            nanosleep(&pauseFor, nullptr);
        }
        std::uint32_t expected = 0;
        if (word.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
}

void ZSpinLock::unlockContended() noexcept
{
    announceReleasing(this);
    // Hands the lock to the waiter of the highest priority and gives this
    // thread back its own priority.
    if (futex(word, FUTEX_UNLOCK_PI) == 0)
        return;
    if (errno != ENOSYS)
        std::abort(); // left by a thread that does not hold it
    word.store(0, std::memory_order_release);
}

} // namespace Tr
