// The master's log: every line to the one target with its level, error
// reports of the whole process, and the engine's log switched by "verbose"
// and "debug".

#include "MasterTestSupport.h"

#include "engine/TGlobalTranslateParams.h"
#include "engine/TTransEngine.h"
#include "foundation/ErrorMessageCallback.h"
#include "foundation/TLogger.h"

#include <thread>

namespace {

using MasterTesting::Line;
using MasterTesting::MasterFixture;
using MasterTesting::RecordingTarget;
using MasterTesting::TestMaster;
using Lines = std::vector<Line>;
using Strings = std::vector<std::string>;

class MasterLog : public MasterFixture {
protected:
    // A master must have been made first. The reference belongs to its engine, so it must not be
    // used after the master is gone.
    Tr::TGlobalTranslateParams& params() { return master->getEngine()->getParams(); }

    // Counts whole lines that are equal to the text, among all lines since the last take(). The
    // tests use it to tell a second start of the logger from the first.
    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (const Line& line : target.all())
            n += line.text == text ? 1 : 0;
        return n;
    }
};

TEST_F(MasterLog, EveryLineReachesTheTargetWithItsLevelUnchanged)
{
    TestMaster& m = makeMaster();
    target.take();
    m.log("information", Tr::kLogInformation);
    m.log("verbose", Tr::kLogVerbose);
    m.log("error", Tr::kLogError);
    // This call takes no level; its lines arrive as information.
    m.logMessage("from the log thread");
    // The two numbers do not show up in the line, and the text gets "ERROR:" and a newline in
    // front. The exception below arrives with its bare text, though at the same level.
    m.reportError(7, 9, "a report");
    m.reportException(Tr::Exception("thrown"));
    EXPECT_EQ(target.take(), (Lines{{"information", 0},
                                    {"verbose", 1},
                                    {"error", 2},
                                    {"from the log thread", 0},
                                    {"ERROR:\na report", 2},
                                    {"thrown", 2}}));
}

TEST_F(MasterLog, LinesWithoutATargetAreDropped)
{
    TestMaster& m = makeMaster();
    m.setMessageTarget(nullptr);
    m.start(); // "Process started" reaches no one
    m.log("lost", Tr::kLogError);
    // The report of the process goes to the master and is dropped there like its own lines.
    Tr::reportGlobalError("lost too");
    EXPECT_TRUE(target.all().empty());
    m.setMessageTarget(&target);
    m.log("kept", Tr::kLogInformation);
    // Nothing was held back for later: after the target is set again, only the new line arrives.
    EXPECT_EQ(target.all(), (Lines{{"kept", 0}}));
}

TEST_F(MasterLog, ReportsFromAnyThreadArriveAsErrors)
{
    TestMaster& m = makeMaster();
    // init() is enough for global reports to reach the master; the test needs no start.
    m.init();
    target.take();
    std::vector<std::thread> reporters;
    // t is captured by value, because the loop goes on changing it while the threads run.
    for (int t = 0; t < 4; ++t)
        reporters.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                Tr::reportGlobalError(("thread " + std::to_string(t)).c_str());
        });
    // All threads must have ended before the lines are taken, or the count of 4 * 50 = 200 would
    // depend on timing.
    for (std::thread& reporter : reporters)
        reporter.join();
    const Lines lines = target.take();
    ASSERT_EQ(lines.size(), 200u);
    for (const Line& line : lines) {
        EXPECT_EQ(line.level, Tr::kLogError);
        // rfind with position 0 matches only at the start of the line. Which thread comes next is
        // not fixed, so the order is not checked.
        EXPECT_EQ(line.text.rfind("ERROR:\nthread ", 0), 0u) << line.text;
    }
}

TEST_F(MasterLog, WithoutVerboseOrDebugThereIsNoLogger)
{
    TestMaster& m = startMaster();
    // The logger is made when the log is first switched on, so users of getLogger() must expect
    // null before that.
    EXPECT_EQ(m.getLogger(), nullptr);
    EXPECT_EQ(params().logListener.load(), nullptr);
}

TEST_F(MasterLog, VerboseSwitchesTheEnginesLogOnAndSilentOff)
{
    TestMaster& m = makeMaster({"-verbose"});
    Tr::TGlobalTranslateParams& p = params();
    // Set to 0 beforehand, so that the check below can tell whether -verbose touches this switch.
    p.logRulesEnabled.store(0);
    m.start();
    m.processArguments();
    ASSERT_NE(m.getLogger(), nullptr);
    EXPECT_EQ(p.logListener.load(), m.getEngineLogListener());
    EXPECT_EQ(p.logErrorsEnabled.load(), 1);
    EXPECT_EQ(p.logIncomingEnabled.load(), 1);
    EXPECT_EQ(p.logOutgoingEnabled.load(), 1);
    EXPECT_EQ(p.logRulesEnabled.load(), 0) << "rule lines have a switch of their own";
    // The line is written by the log thread, so the test waits for it and does not look just once.
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return count("Logger started.") == 1; }));
    EXPECT_TRUE(m.getLogger()->isStarted());

    // Lines through the engine's log arrive on the log thread, as information.
    p.logListener.load()->log("a line of the engine");
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return target.contains("a line of the engine"); }));

    m.storeArguments(MasterTesting::argumentList({"-silent"}));
    m.processArguments();
    // Without a listener the engine has nowhere to send its lines. The logger object stays, merely
    // stopped, and can be started again.
    EXPECT_EQ(p.logListener.load(), nullptr);
    EXPECT_FALSE(m.getLogger()->isStarted());
    EXPECT_EQ(p.logIncomingEnabled.load(), 1) << "the switches keep their values";

    m.storeArguments(MasterTesting::argumentList({"-debug"}));
    m.processArguments();
    // The target was not emptied in between, so the first start still counts and the second makes
    // two.
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return count("Logger started.") == 2; }));
    EXPECT_EQ(p.logListener.load(), m.getEngineLogListener());
    EXPECT_TRUE(target.contains("Debug mode"));
}

TEST_F(MasterLog, TheSettersSwitchTheLogToo)
{
    // The log is on while at least one of the two flags is set. Here debug alone switches it on,
    // verbose keeps it on when debug goes, and it stops when verbose goes as well.
    TestMaster& m = startMaster();
    m.setDebug(true);
    EXPECT_NE(params().logListener.load(), nullptr);
    m.setVerbose(true);
    m.setDebug(false);
    EXPECT_NE(params().logListener.load(), nullptr) << "verbose is still on";
    m.setVerbose(false);
    EXPECT_EQ(params().logListener.load(), nullptr);
}

} // namespace
