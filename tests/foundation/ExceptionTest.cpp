/*
 * Checks how an Exception carries its text through construction, copying and catching, and how
 * error reports reach the globally registered callback. That callback is one process-wide pointer,
 * so the tests that register a sink on their own stack set it back to null before the sink is
 * destroyed.
 */
#include "foundation/ErrorMessageCallback.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using Tr::Exception;
using Tr::TString;

TEST(ExceptionTest, DefaultMessageIsUnknown)
{
    Exception e;
    EXPECT_STREQ("UNKNOWN", e.what());
    // The temporary lives until the end of the full expression, so the pointer from what() is
    // still valid during the comparison.
    EXPECT_STREQ("UNKNOWN", Exception(static_cast<const char*>(nullptr)).what());
}

TEST(ExceptionTest, CarriesTextFromCTextAndTString)
{
    EXPECT_STREQ("port busy", Exception("port busy").what());
    EXPECT_STREQ("bad file", Exception(TString("bad file")).what());
}

TEST(ExceptionTest, CopiesShareTheMessage)
{
    Exception original(TString("shared text"));
    Exception copy(original);
    EXPECT_STREQ("shared text", copy.what());
    // Equal text in two separate buffers would fail here; the copy has to use the very same
    // storage.
    EXPECT_TRUE(copy.getMessage().sharesBufferWith(original.getMessage()));

    Exception assigned;
    assigned = original;
    EXPECT_STREQ("shared text", assigned.what());
}

TEST(ExceptionTest, CaughtAsStandardExceptionKeepsText)
{
    try {
        throw Exception("from deep inside");
    } catch (const std::exception& e) {
        EXPECT_STREQ("from deep inside", e.what());
        return;
    }
    FAIL() << "not caught";
}

TEST(ExceptionTest, UserAbortedIsAnExceptionWithItsText)
{
    try {
        throw Tr::EUserAborted();
    } catch (const Exception& e) {
        EXPECT_STREQ("File loading aborted by user", e.what());
        // Catching by reference avoids slicing, so the derived type can still be recovered from
        // the base reference.
        EXPECT_NE(nullptr, dynamic_cast<const Tr::EUserAborted*>(&e));
        return;
    }
    FAIL() << "not caught";
}

class RecordingSink : public Tr::ErrorMessageCallback {
public:
    void reportError(int a, int b, const TString& message) override
    {
        calls.fetch_add(1);
        // Only the counter is atomic; these plain fields suit a test where a single thread
        // reports.
        lastA = a;
        lastB = b;
        last = std::string(message.c_str());
    }
    std::atomic<int> calls{0};
    // Starting at -1 means an expected 0 must really have been written by a report.
    int lastA = -1;
    int lastB = -1;
    std::string last;
};

TEST(ErrorMessageCallbackTest, ReportWithoutSinkIsDropped)
{
    Tr::setGlobalErrorCallback(nullptr);
    Tr::reportGlobalError("nobody listens");  // must not crash
    EXPECT_EQ(nullptr, Tr::getGlobalErrorCallback());
}

TEST(ErrorMessageCallbackTest, ReportReachesSinkWithZeroContext)
{
    RecordingSink sink;
    Tr::setGlobalErrorCallback(&sink);
    Tr::reportGlobalError(TString("disk full"));
    Tr::setGlobalErrorCallback(nullptr);
    Tr::reportGlobalError("after clearing");

    EXPECT_EQ(1, sink.calls.load());
    EXPECT_EQ(0, sink.lastA);
    EXPECT_EQ(0, sink.lastB);
    EXPECT_EQ("disk full", sink.last);
}

class CountingSink : public Tr::ErrorMessageCallback {
public:
    void reportError(int, int, const TString&) override { calls.fetch_add(1); }
    std::atomic<int> calls{0};
};

TEST(ErrorMessageCallbackTest, ReportsFromManyThreadsAllArrive)
{
    CountingSink sink;
    Tr::setGlobalErrorCallback(&sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i)
                Tr::reportGlobalError("worker failed");
        });
    }
    // All workers are joined before the sink is cleared, so none can lose a report: 4 threads
    // times 250 reports gives 1000.
    for (auto& t : threads)
        t.join();
    Tr::setGlobalErrorCallback(nullptr);
    EXPECT_EQ(1000, sink.calls.load());
}

} // namespace
