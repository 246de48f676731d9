// The plug-in services: global variables by index and name, self-deleting
// plug-in threads, recursive locks, auto-reset events and the clock.

#include "engine/PluginInterfaceImpl.h"
#include "foundation/Clock.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

using namespace Tr;
using ThreadTestSupport::eventually;

namespace {

// The services are built over the globals array, so the member order matters: globals is made
// first and destroyed last. Tests call through the interface reference, as a plug-in would, and
// look into globals to see what really changed.
class PluginInterfaceTest : public ::testing::Test {
protected:
    TGlobalVariable globals[kGlobalVariableCount]{};
    PluginInterfaceImpl services{globals};
    ZelvarPlugin::PluginInterface& plugin = services;
};

// Letters count in either case. By the expected values each first letter takes 36 places, a to z
// and then 0 to 9, starting at 10 with ga, so g0 is 10 + 26 = 36. First letters run from g to n
// and go on with y and z: na is 10 + 7 * 36 = 262, ya is 298 and z9 is 10 + 9 * 36 + 35 = 369.
TEST_F(PluginInterfaceTest, OnlyGlobalVariableNamesHaveAnIndex)
{
    const struct {
        const char* name;
        int index;
    } cases[] = {
        {"ga", 10},  {"GA", 10},  {"gA", 10},  {"g0", 36}, {"na", 262}, {"ya", 298}, {"z9", 369},
        {"oo", -1},  {"xx", -1},  {"pp", -1},  // local variables
        {"g", -1},   {"gaa", -1}, {"", -1},    {"ab", -1}, {"o0", -1},  {"9z", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plugin.variableIndex(c.name), c.index) << c.name;
}

TEST_F(PluginInterfaceTest, VariablesByIndexAreTheEnginesGlobals)
{
    // Index 10 is globals[0], because the ten indexes below it belong to the local variables; 369
    // is therefore the last of 360 globals.
    EXPECT_TRUE(plugin.setVariable(10, 7));
    EXPECT_TRUE(plugin.setVariable(369, -5));
    EXPECT_EQ(globals[0].load(), 7);
    EXPECT_EQ(globals[kGlobalVariableCount - 1].load(), -5);

    int32_t value = 0;
    EXPECT_TRUE(plugin.getVariable(369, value));
    EXPECT_EQ(value, -5);

    // 0 and 9 are the ends of the local range and 370 is one past the last global. A refused read
    // must leave the caller's value alone, hence the 123.
    for (const int outside : {-1, 0, 9, 370, 100000}) {
        SCOPED_TRACE(outside);
        value = 123;
        EXPECT_FALSE(plugin.setVariable(outside, 1));
        EXPECT_FALSE(plugin.getVariable(outside, value));
        EXPECT_EQ(value, 123);
    }
}

TEST_F(PluginInterfaceTest, VariablesByNameAcceptLocalNamesButTouchNothing)
{
    EXPECT_TRUE(plugin.setVariableByName("Hb", 42));
    // hb is 10 + 36 + 1 = 47, which is globals[37].
    EXPECT_EQ(globals[plugin.variableIndex("hb") - kLocalVariableCount].load(), 42);
    int32_t value = 0;
    EXPECT_TRUE(plugin.getVariableByName("hB", value));
    EXPECT_EQ(value, 42);

    globals[0] = 5;
    EXPECT_TRUE(plugin.setVariableByName("oo", 99)); // a local: accepted, nothing changes
    for (const TGlobalVariable& g : globals)
        EXPECT_NE(g.load(), 99);
    // A local reads as 0, so the 17 must be overwritten here, while the unknown names below fail
    // and leave it.
    value = 17;
    EXPECT_TRUE(plugin.getVariableByName("xx", value));
    EXPECT_EQ(value, 0);

    value = 17;
    EXPECT_FALSE(plugin.setVariableByName("q", 1));
    EXPECT_FALSE(plugin.setVariableByName("qa", 1));
    EXPECT_FALSE(plugin.getVariableByName("abc", value));
    EXPECT_EQ(value, 17);
}

TEST(PluginInterfaceWithoutVariables, ReadsZeroAndAcceptsWrites)
{
    // With no array behind the services, writes to a valid index or name still report success but
    // are dropped, and reads give 0.
    PluginInterfaceImpl services(nullptr);
    int32_t value = 9;
    EXPECT_TRUE(services.setVariable(10, 3));
    EXPECT_TRUE(services.getVariable(10, value));
    EXPECT_EQ(value, 0);
    value = 9;
    EXPECT_TRUE(services.setVariableByName("ga", 3));
    EXPECT_TRUE(services.getVariableByName("ga", value));
    EXPECT_EQ(value, 0);
}

// What a plug-in thread saw of itself.
struct ThreadReport {
    // Set last in reportingThread, so a test that sees it true may also read the plain name array.
    std::atomic<bool> ran{false};
    std::atomic<unsigned> id{0};
    // Linux allows a thread name 15 characters and the terminator.
    char name[16] = {};
    ZelvarPlugin::PluginInterface* plugin = nullptr;
};

void reportingThread(void* argument)
{
    auto* report = static_cast<ThreadReport*>(argument);
    pthread_getname_np(pthread_self(), report->name, sizeof(report->name));
    report->id = report->plugin->currentThreadId();
    report->ran = true;
}

bool threadExists(unsigned id)
{
    // Linux lists the live threads of the process in this directory under their kernel ids, which
    // is why currentThreadId has to match gettid.
    return access(("/proc/self/task/" + std::to_string(id)).c_str(), F_OK) == 0;
}

TEST_F(PluginInterfaceTest, AThreadRunsTheFunctionUnderItsNameAndEndsWithIt)
{
    ThreadReport report;
    report.plugin = &plugin;
    ASSERT_TRUE(plugin.startThread(&reportingThread, &report, "Plugin Worker", 2, 64 * 1024));
    ASSERT_TRUE(eventually([&] { return report.ran.load(); }));
    EXPECT_STREQ(report.name, "Plugin Worker");
    EXPECT_NE(report.id.load(), plugin.currentThreadId());
    EXPECT_EQ(plugin.currentThreadId(), static_cast<unsigned>(gettid()));
    // The thread deletes itself when the function returns, and then ends.
    EXPECT_TRUE(eventually([&] { return !threadExists(report.id.load()); }));
}

TEST_F(PluginInterfaceTest, ALockIsRecursiveAndKeepsOtherThreadsOut)
{
    ZelvarPlugin::Lock* lock = plugin.createLock();
    ASSERT_NE(lock, nullptr);
    lock->enter();
    lock->enter();
    std::atomic<bool> inside{false};
    // Blocks in enter() until the second leave below, since the first undoes just one of the two
    // enters.
    std::thread other([&] {
        lock->enter();
        inside = true;
        lock->leave();
    });
    lock->leave();
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the other thread has had its chance
    EXPECT_FALSE(inside.load());
    lock->leave();
    other.join();
    EXPECT_TRUE(inside.load());
    plugin.destroyLock(lock);
    plugin.destroyLock(nullptr);
}

TEST_F(PluginInterfaceTest, AnEventResetsItselfAfterOneWait)
{
    ZelvarPlugin::Event* event = plugin.createEvent();
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(event->wait(10)); // not signalled when made
    event->set();
    event->set();
    EXPECT_TRUE(event->wait(10));
    EXPECT_FALSE(event->wait(10)); // one wait consumed both sets
    plugin.destroyEvent(event);
    plugin.destroyEvent(nullptr);
}

TEST_F(PluginInterfaceTest, AnEventWaitBelowOneMillisecondWaitsForTheSet)
{
    for (const int limit : {0, -1}) {
        SCOPED_TRACE(limit);
        std::unique_ptr<ZelvarPlugin::Event> event(plugin.createEvent());
        std::atomic<bool> setDone{false};
        std::thread setter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            setDone = true;
            event->set();
        });
        // A limit below 1 means no limit: a wait that timed out at once would return before the
        // setter's 30 ms are over and find setDone still false.
        EXPECT_TRUE(event->wait(limit));
        EXPECT_TRUE(setDone.load());
        setter.join();
    }
}

TEST_F(PluginInterfaceTest, TheClockIsTheEnginesAndSleepWaits)
{
    const unsigned before = plugin.millis();
    const unsigned now = getElapsedMillis();
    EXPECT_LE(now - before, 1000u); // the same clock: never ahead of it, which would wrap
    plugin.sleep(20);
    // Unsigned subtraction keeps the difference right even if the counter wraps between the two
    // reads.
    EXPECT_GE(plugin.millis() - before, 20u);
}

} // namespace
