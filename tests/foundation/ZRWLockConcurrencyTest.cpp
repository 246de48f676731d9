#include "foundation/ZRWLock.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Tr;

namespace {

using ThreadTestSupport::eventually;

// Gives a thread that should stay blocked a fair chance to get in wrongly.
template <typename Condition>
bool staysFalse(Condition condition)
{
    return !eventually(condition, std::chrono::milliseconds(50));
}

// A writer started now must wait while this thread still holds `lock` for
// reading, and come in once that last read hold is given back.
void expectWriterWaitsForOurLastRead(ZRWLock& lock)
{
    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        ZRWLockGuard hold(lock, true);
        writerIn = true;
    });
    EXPECT_TRUE(staysFalse([&] { return writerIn.load(); }));
    lock.unlock(false);
    writer.join();
    EXPECT_TRUE(writerIn.load());
}

// A wait that would deadlock must fail the test, not hang the suite.
void mustFinish(std::future<void>& done, const char* what)
{
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: %s\n", what);
        std::abort();
    }
    done.get();
}

// Aborts the test program when the guarded scope does not end in time, so a
// deadlock on the test's own thread fails fast instead of hanging the suite.
class Watchdog {
public:
    explicit Watchdog(const char* what)
        : watcher([finished = done.get_future(), what] {
              if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                  std::fprintf(stderr, "deadlock: %s\n", what);
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        done.set_value();
        watcher.join();
    }

private:
    std::promise<void> done;
    std::thread watcher;
};

} // namespace

TEST(ZRWLockConcurrencyTest, WriterExcludesReadersUnderLoadWithNestedAndReentrantHolds)
{
    ZRWLock lock;
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    std::atomic<int> violations{0};
    std::atomic<bool> go{false};
    int shared = 0; // written only under the write side; TSan checks the exclusion too

    constexpr int readerCount = 6;
    constexpr int writerCount = 2;
    constexpr int rounds = 1500;

    std::vector<std::thread> threads;
    for (int r = 0; r < readerCount; ++r) {
        threads.emplace_back([&, r] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < rounds; ++i) {
                ZRWLockGuard outer(lock, false);
                readersInside.fetch_add(1);
                if (writersInside.load() != 0)
                    violations.fetch_add(1);
                const int seen = shared;
                const int depth = (i + r) % 3;
                for (int d = 0; d < depth; ++d)
                    lock.lock(false);
                if (writersInside.load() != 0 || shared != seen)
                    violations.fetch_add(1);
                for (int d = 0; d < depth; ++d)
                    lock.unlock(false);
                readersInside.fetch_sub(1);
            }
        });
    }
    for (int w = 0; w < writerCount; ++w) {
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < rounds / 5; ++i) {
                ZRWLockGuard outer(lock, true);
                if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0)
                    violations.fetch_add(1);
                ++shared;
                {
                    ZRWLockGuard again(lock, true);
                    ZRWLockGuard read(lock, false);
                    ++shared;
                    if (readersInside.load() != 0)
                        violations.fetch_add(1);
                }
                writersInside.fetch_sub(1);
            }
        });
    }
    go.store(true);
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(shared, writerCount * (rounds / 5) * 2);
    EXPECT_FALSE(lock.isWriterPresent());
}

TEST(ZRWLockConcurrencyTest, NestedReadPassesAWaitingWriterButNewReadersWait)
{
    ZRWLock lock;
    std::atomic<int> order{0};
    std::atomic<int> writerOrder{0};
    std::atomic<int> newReaderOrder{0};

    lock.lock(false);
    std::thread writer([&] {
        lock.lock(true);
        writerOrder = ++order;
        lock.unlock(true);
    });
    ASSERT_TRUE(eventually([&] { return lock.isWriterPresent(); }));

    std::thread newReader([&] {
        lock.lock(false);
        newReaderOrder = ++order;
        lock.unlock(false);
    });

    // The nested read on the thread that already reads must not wait behind the writer.
    {
        Watchdog watchdog("nested read behind a waiting writer");
        lock.lock(false);
        lock.lock(false);
        lock.unlock(false);
        lock.unlock(false);
    }

    EXPECT_TRUE(staysFalse([&] { return newReaderOrder.load() != 0 || writerOrder.load() != 0; }));

    lock.unlock(false);
    writer.join();
    newReader.join();
    EXPECT_EQ(writerOrder.load(), 1);
    EXPECT_EQ(newReaderOrder.load(), 2);
}

TEST(ZRWLockConcurrencyTest, WriterWaitsForEveryReaderPresent)
{
    ZRWLock lock;
    std::atomic<bool> writerIn{false};
    std::promise<void> secondReaderHolds;
    std::promise<void> releaseSecondReader;

    lock.lock(false);
    std::thread otherReader([&] {
        ZRWLockGuard hold(lock, false);
        secondReaderHolds.set_value();
        releaseSecondReader.get_future().wait();
    });
    secondReaderHolds.get_future().wait();

    std::thread writer([&] {
        ZRWLockGuard hold(lock, true);
        writerIn = true;
    });
    ASSERT_TRUE(eventually([&] { return lock.isWriterPresent(); }));

    lock.unlock(false);
    EXPECT_TRUE(staysFalse([&] { return writerIn.load(); }));
    releaseSecondReader.set_value();
    otherReader.join();
    writer.join();
    EXPECT_TRUE(writerIn.load());
}

TEST(ZRWLockConcurrencyTest, OwnerReentersAndReadsAndOthersWaitForTheLastUnlockOfEachSide)
{
    ZRWLock lock;
    std::atomic<bool> readerIn{false};

    lock.lock(true);
    lock.lock(true);
    lock.lock(false);
    lock.lock(false);

    std::thread reader([&] {
        ZRWLockGuard hold(lock, false);
        readerIn = true;
    });

    lock.unlock(true);
    lock.unlock(false);
    EXPECT_TRUE(staysFalse([&] { return readerIn.load(); }));

    // Last write unlock: other readers may come in beside the owner's remaining read.
    lock.unlock(true);
    ASSERT_TRUE(eventually([&] { return readerIn.load(); }));
    reader.join();

    expectWriterWaitsForOurLastRead(lock);
}

TEST(ZRWLockConcurrencyTest, ReaderAskingForTheWriteSideGetsAnErrorInsteadOfADeadlock)
{
    ZRWLock lock;
    lock.lock(false);
    EXPECT_THROW(lock.lock(true), std::logic_error);
    lock.unlock(false);

    // The lock is still usable afterwards.
    std::future<void> done = std::async(std::launch::async, [&] {
        ZRWLockGuard hold(lock, true);
    });
    mustFinish(done, "writer after refused upgrade");
}

TEST(ZRWLockConcurrencyTest, UnlockWithoutAHoldIsIgnored)
{
    ZRWLock lock;
    lock.unlock(false);
    lock.unlock(true);

    lock.lock(false);
    std::future<void> strangerUnlocks = std::async(std::launch::async, [&] { lock.unlock(false); });
    strangerUnlocks.get();
    // Our read hold is still in force.
    expectWriterWaitsForOurLastRead(lock);
}

TEST(ZRWLockConcurrencyTest, GuardsGiveBackTheirHoldWhenAnExceptionPasses)
{
    ZRWLock lock;
    for (bool write : {false, true}) {
        try {
            ZRWLockGuard hold(lock, write);
            throw std::runtime_error("leave the scope");
        } catch (const std::runtime_error&) {
        }
    }
    std::future<void> done = std::async(std::launch::async, [&] {
        ZRWLockGuard hold(lock, true);
    });
    mustFinish(done, "writer after guards unwound");

    ZRWLockGuard nothing(nullptr, true); // a null lock is allowed
}

TEST(ZRWLockConcurrencyTest, ManyLocksHeldByOneThreadAreTrackedSeparately)
{
    // More locks than the per-thread table holds inline.
    constexpr int count = 20;
    std::vector<ZRWLock> locks(count);
    for (auto& lock : locks)
        lock.lock(false);
    std::vector<std::atomic<bool>> writersIn(count);
    std::vector<std::thread> writers;
    for (int i = 0; i < count; ++i) {
        writers.emplace_back([&, i] {
            ZRWLockGuard hold(locks[i], true);
            writersIn[i] = true;
        });
    }
    for (auto& lock : locks)
        ASSERT_TRUE(eventually([&] { return lock.isWriterPresent(); }));
    // Nested reads on every lock still pass the waiting writers.
    for (auto& lock : locks) {
        lock.lock(false);
        lock.unlock(false);
    }
    for (int i = count - 1; i >= 0; --i) {
        EXPECT_FALSE(writersIn[i].load());
        locks[i].unlock(false);
        ASSERT_TRUE(eventually([&] { return writersIn[i].load(); }));
    }
    for (auto& writer : writers)
        writer.join();
}

TEST(ZRWLockConcurrencyTest, WriterMayDestroyTheLockAsSoonAsTheLastReaderHasLeft)
{
    // The usual end of a guarded object: take the write side, then delete it.
    for (int round = 0; round < 200; ++round) {
        auto* lock = new ZRWLock;
        std::promise<void> readerHolds;
        std::thread reader([&] {
            lock->lock(false);
            readerHolds.set_value();
            while (!lock->isWriterPresent())
                std::this_thread::yield();
            lock->unlock(false);
        });
        readerHolds.get_future().wait();
        lock->lock(true);
        lock->unlock(true);
        delete lock; // the sanitizers catch a reader still inside unlock
        reader.join();
    }
}
