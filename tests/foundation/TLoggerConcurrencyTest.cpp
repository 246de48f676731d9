#include "foundation/TLogger.h"

#include "LogTestSupport.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace Tr;
using LogTestSupport::RecordingReceiver;
using ThreadTestSupport::ErrorCapture;

namespace {

// Threads that log numbered lines ("w<writer> <n>") until told to end.
class Writers {
public:
    Writers(TLogger& logger, int count, int firstWriter = 0)
    {
        for (int w = firstWriter; w < firstWriter + count; ++w)
            threads.emplace_back([this, &logger, w] {
                for (int n = 0; !finish.load(); ++n) {
                    char line[32];
                    std::snprintf(line, sizeof line, "w%d %d", w, n);
                    logger.log(TString(line));
                    written.fetch_add(1);
                    if (n % 64 == 63)
                        std::this_thread::yield();
                }
            });
    }
    ~Writers() { join(); }

    void join()
    {
        finish.store(true);
        for (auto& thread : threads)
            if (thread.joinable())
                thread.join();
    }

    // Waits until the writers have written this many more lines.
    bool waitForMore(long more)
    {
        const long target = written.load() + more;
        return ThreadTestSupport::eventually([&] { return written.load() >= target; });
    }

private:
    std::vector<std::thread> threads;
    std::atomic<bool> finish{false};
    std::atomic<long> written{0};
};

// Each writer's lines arrive in the order it wrote them.
void expectOrderPerWriter(const std::vector<std::string>& lines)
{
    std::map<int, int> last;
    for (const auto& line : lines) {
        int writer = 0;
        int number = 0;
        if (std::sscanf(line.c_str(), "w%d %d", &writer, &number) != 2)
            continue;
        auto found = last.find(writer);
        if (found != last.end()) {
            ASSERT_LT(found->second, number) << line;
        }
        last[writer] = number;
    }
}

} // namespace

TEST(TLoggerConcurrencyTest, StoppingAndRestartingWhileSeveralThreadsLogIsSafe)
{
    ErrorCapture errors; // ring overflows are expected here and must only be reported
    RecordingReceiver receiver;
    TLogger logger;
    logger.setTarget(&receiver);
    {
        Writers writers(logger, 4);
        for (int round = 0; round < 20; ++round) {
            logger.start();
            ASSERT_TRUE(writers.waitForMore(200));
            logger.stop();
            ASSERT_TRUE(writers.waitForMore(50));
        }
        logger.start();
        ASSERT_TRUE(writers.waitForMore(200));
    }
    expectOrderPerWriter(receiver.received());
    for (const auto& report : errors.reports())
        EXPECT_EQ(report, "Log message queue overflow!");
}

TEST(TLoggerConcurrencyTest, DeletingTheLoggerWhileThreadsLogIsSafe)
{
    ErrorCapture errors;
    RecordingReceiver receiver;
    for (int round = 0; round < 10; ++round) {
        auto logger = std::make_unique<TLogger>();
        logger->setTarget(&receiver);
        logger->start();
        Writers writers(*logger, 3, 3 * round);
        ASSERT_TRUE(writers.waitForMore(300));
        // The writers must be done with the logger before it goes, as its
        // owner guarantees; the log thread still has lines waiting.
        writers.join();
        logger.reset();
    }
    expectOrderPerWriter(receiver.received());
}

TEST(TLoggerConcurrencyTest, StopWaitsForTheDeliveryInProgressAndNothingArrivesAfterwards)
{
    auto receiver = std::make_unique<RecordingReceiver>();
    receiver->hold();
    TLogger logger;
    logger.setTarget(receiver.get());
    logger.start();
    logger.log(TString("waiting"));
    ASSERT_TRUE(receiver->waitUntilInside());

    auto stopping = std::async(std::launch::async, [&] { logger.stop(); });
    // The receiver is still busy with the first line: stop has to wait.
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    receiver->release();
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // The owner may now delete the receiver; the log thread must not call it.
    const auto lines = receiver->received();
    receiver.reset();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Logger started.");
    EXPECT_LE(lines.size(), 2u);
}
