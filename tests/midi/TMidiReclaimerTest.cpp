/*
 * Tests deferred freeing: an object swapped out of a shared pointer is handed to retire() and
 * deleted once no ReadScope that could have seen it is open. The writer exchanges the pointer
 * first and retires the old object afterwards, then calls collect(), which does not wait for
 * readers, or synchronize(), which does. Tracked counts its destructions in a global that the
 * tests reading it reset at their start.
 */
#include "midi/TMidiReclaimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace Tr;

namespace {

std::atomic<int> destroyed{0};

struct Tracked {
    explicit Tracked(int v) : value(v) {}
    ~Tracked()
    {
        // Live objects have values from 0 up, which leaves -1 to stand for a destroyed one.
        value = -1;
        ++destroyed;
    }
    int value;
};

} // namespace

TEST(TMidiReclaimerTest, ARetiredObjectOutlivesTheReadersThatCouldSeeIt)
{
    destroyed = 0;
    TMidiReclaimer reclaimer;
    std::atomic<Tracked*> published{new Tracked(1)};
    {
        TMidiReclaimer::ReadScope scope(reclaimer);
        Tracked* seen = published.load();
        reclaimer.retire(published.exchange(new Tracked(2)));
        // Even repeated calls must free nothing while the scope is open, since seen still points
        // to the retired object.
        reclaimer.collect();
        reclaimer.collect();
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(seen->value, 1);
        EXPECT_TRUE(reclaimer.isReadingOnThisThread());
    }
    EXPECT_FALSE(reclaimer.isReadingOnThisThread());
    // With the reader gone, two calls are enough to free the first object. The second is still
    // published and was not retired, so the count is 1 and it is deleted by hand.
    reclaimer.collect();
    reclaimer.collect();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(reclaimer.pendingCount(), 0);
    delete published.load();
}

TEST(TMidiReclaimerTest, SynchronizeWaitsForAReaderOfAnotherThread)
{
    TMidiReclaimer reclaimer;
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    std::atomic<bool> readerLeft{false};
    std::thread reader([&] {
        TMidiReclaimer::ReadScope scope(reclaimer);
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        cv.notify_all();
        // Waiting here keeps the scope open, while the mutex is given up so that the main thread
        // can set release.
        cv.wait(lock, [&] { return release; });
        // Set before the scope closes, so a synchronize() that waited for this reader is bound to
        // find it true.
        readerLeft = true;
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return entered; });
    }
    std::atomic<bool> synced{false};
    std::atomic<bool> leftFirst{false};
    std::thread writer([&] {
        reclaimer.synchronize();
        leftFirst = readerLeft.load();
        synced = true;
    });
    // The pause gives the writer time to get into synchronize(). A writer that starts late cannot
    // fail the check, as synced is still false then.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(synced);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        cv.notify_all();
    }
    writer.join();
    reader.join();
    EXPECT_TRUE(leftFirst);
}

TEST(TMidiReclaimerTest, SynchronizeInsideAReadScopeReturnsAtOnce)
{
    TMidiReclaimer reclaimer;
    TMidiReclaimer::ReadScope outer(reclaimer);
    TMidiReclaimer::ReadScope inner(reclaimer);
    // The scopes belong to the calling thread and cannot close while it waits, so waiting for them
    // would deadlock, nested or not.
    reclaimer.synchronize();
    SUCCEED();
}

TEST(TMidiReclaimerConcurrencyTest, ReadersNeverSeeAFreedObjectWhileItIsReplacedOverAndOver)
{
    destroyed = 0;
    TMidiReclaimer reclaimer;
    std::atomic<Tracked*> published{new Tracked(0)};
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // The scope has to be open before the load; in the other order the object could be
                // retired and freed in between.
                TMidiReclaimer::ReadScope scope(reclaimer);
                const Tracked* t = published.load();
                if (t->value < 0)
                    ++bad;
                std::this_thread::yield();
            }
        });
    }
    const int replacements = 4000;
    for (int i = 1; i <= replacements; ++i) {
        reclaimer.retire(published.exchange(new Tracked(i)));
        // Every hundredth round waits for the readers, 40 times in all, and the others collect
        // without waiting, so both ways of freeing run against live readers.
        if (i % 100 == 0)
            reclaimer.synchronize();
        else
            reclaimer.collect();
    }
    stop = true;
    for (auto& t : readers)
        t.join();
    // The readers are gone, so this frees whatever is still pending. Objects 0 to 3999 were
    // retired, 4000 in all, and number 4000 is still published.
    reclaimer.synchronize();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(destroyed, replacements);
    EXPECT_EQ(reclaimer.pendingCount(), 0);
    delete published.load();
}
