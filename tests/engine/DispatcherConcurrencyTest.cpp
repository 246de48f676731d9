/*
 * Four producer threads queue actions and post events on one dispatcher while the main thread
 * keeps flushing it and once takes half of the translators out of their preset. Producers reach a
 * translator under the read side of the host's lock and the clearing takes the write side, so none
 * is scheduled after it has left. Once the dispatcher is gone, the translators' counters show that
 * nothing was lost or deleted twice, and the host's record shows that each producer's undelayed
 * actions kept their order. Host, translators and error sink are declared outside the dispatcher's
 * scope because its thread uses them until it ends.
 */
#include "engine/TRuntimeDispatcherImpl.h"

#include "foundation/ErrorMessageCallback.h"
#include "DispatcherTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Tr;
using namespace DispatcherTestSupport;

namespace {

// Counts reports by their text. Producers and the dispatcher's thread may report at the same time,
// hence the mutex around the map.
class CountingSink : public ErrorMessageCallback {
public:
    CountingSink() { setGlobalErrorCallback(this); }
    ~CountingSink() override { setGlobalErrorCallback(nullptr); }
    void reportError(int, int, const TString& message) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++byText[message.c_str()];
    }
    std::map<std::string, int> counts()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return byText;
    }

private:
    std::mutex mutex;
    std::map<std::string, int> byText;
};

constexpr int kProducers = 4;
constexpr int kTranslatorsPerProducer = 4;
constexpr int kItemsPerProducer = 4000;

} // namespace

TEST(DispatcherConcurrencyTest, ProducersFlushesAndPresetClearsTogetherLoseNoTranslatorAndKeepOrder)
{
    CountingSink errors;
    FakeHost host;
    // A deque does not move its elements when it grows at the end, so references to translators
    // stay valid.
    std::deque<FakeTranslator> translators;
    for (int i = 0; i < kProducers * kTranslatorsPerProducer; ++i)
        translators.emplace_back(i);
    std::atomic<int> finishedProducers{0};
    // The presets are cleared only when every producer is halfway, so that there is traffic before
    // and after it.
    std::atomic<int> halfwayProducers{0};

    {
        TRuntimeDispatcherImpl dispatcher(host);
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p] {
                for (int n = 0; n < kItemsPerProducer; ++n) {
                    if (n == kItemsPerProducer / 2)
                        halfwayProducers.fetch_add(1);
                    // As a translation does: under the read side, only
                    // translators still in their preset are reached.
                    ZRWLockGuard reading(host.translationLock, false);
                    // Each producer has four translators of its own: producer 1 at n = 6 uses
                    // index 1 * 4 + 2 = 6.
                    FakeTranslator& translator = translators[static_cast<size_t>(p * kTranslatorsPerProducer + n % kTranslatorsPerProducer)];
                    if (translator.leftPreset.load())
                        continue;
                    // Carries producer and sequence number in one value: producer 2 at n = 17
                    // gives 2000017, and dividing by 1000000 gives the 2 back.
                    int32_t locals[kLocalVariableCount] = {p * 1000000 + n};
                    // Every tenth action is delayed by 1 to 3 ms, n = 10 by 2 ms. It is marked -1
                    // because it runs by due time and has no place in the order check.
                    const int32_t delay = (n % 10 == 0) ? 1 + n % 3 : 0;
                    if (delay > 0)
                        locals[0] = -1;
                    // The result is ignored: a full queue may refuse items here, and the check of
                    // the reports allows for that.
                    dispatcher.scheduleAction(contextFor(translator, locals), delay);
                    if (n % 7 == 0) {
                        TTransEvent event;
                        event.type = kEventSpecial;
                        event.arg1 = p;
                        dispatcher.postEvent(event);
                    }
                }
                finishedProducers.fetch_add(1);
            });
        }

        // Meanwhile: flushes, and presets clearing half of the translators.
        bool cleared = false;
        while (finishedProducers.load() < kProducers) {
            dispatcher.flush();
            if (!cleared && halfwayProducers.load() == kProducers) {
                ZRWLockGuard writing(host.translationLock, true);
                for (size_t i = 0; i < translators.size(); i += 2)
                    translators[i].leavePreset();
                cleared = true;
            }
            std::this_thread::yield();
        }
        for (auto& producer : producers)
            producer.join();
        // The producers may all finish before the loop sees them halfway; the checks below need
        // the even translators cleared in either case.
        if (!cleared) {
            ZRWLockGuard writing(host.translationLock, true);
            for (size_t i = 0; i < translators.size(); i += 2)
                translators[i].leavePreset();
        }
    } // the dispatcher stops and releases whatever still waits

    for (size_t i = 0; i < translators.size(); ++i) {
        SCOPED_TRACE(i);
        if (i % 2 == 0) {
            // -1 is the final count of a translator that left its preset and is no longer referred
            // to; one still in its preset ends at 0.
            EXPECT_EQ(translators[i].pending.load(), -1);
            EXPECT_EQ(translators[i].deletions.load(), 1);
        } else {
            EXPECT_EQ(translators[i].pending.load(), 0);
            EXPECT_EQ(translators[i].deletions.load(), 0);
        }
    }

    // Undelayed actions of one producer ran in the order it queued them.
    std::map<int, int> lastByProducer;
    for (const ItemRun& run : host.recorded()) {
        if (run.posted || run.firstLocal < 0)
            continue;
        const int producer = run.firstLocal / 1000000;
        auto found = lastByProducer.find(producer);
        // Flushed or refused actions leave gaps, so the numbers need only rise, not follow each
        // other.
        if (found != lastByProducer.end()) {
            ASSERT_LT(found->second, run.firstLocal);
        }
        lastByProducer[producer] = run.firstLocal;
    }
    for (const auto& entry : errors.counts())
        EXPECT_EQ(entry.first, "message queue overflow");
}
