/*
 * Checks timer actions first as text and then as running actions. The text tests parse strings and
 * compare what is written back, described, copied or matched, along with the exact error messages.
 * The run tests execute outgoing actions against a manually advanced clock and a dispatcher
 * thread, and read the results from the target's firings, the host's recorded runs and the log
 * lines. Names become ids interned in the timer manager, and those ids tie starts, kills and
 * events together. Tests of cancelled events hold the dispatcher before running actions and
 * release it before counting what ran.
 */
#include "TimerTestSupport.h"

#include "DispatcherTestSupport.h"
#include "engine/ActionTypeRegistry.h"
#include "engine/TDefaultLogListener.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TRuntimeDispatcherImpl.h"
#include "engine/TTransContext.h"
#include "foundation/Exception.h"

#include <string>

namespace {

using namespace TimerTestSupport;
using Tr::TTransTimerAction;

// Keeps logged lines in order for exact comparison. The vector has no lock, so logging and reading
// must not overlap on different threads.
class LogLines : public Tr::TDefaultLogListener {
public:
    void log(const Tr::TString& text) override { lines.push_back(text.c_str()); }
    std::vector<std::string> lines;
};

std::unique_ptr<TTransTimerAction> readAction(const char* text, int32_t owner = Tr::kActionOutgoing)
{
    auto made = std::make_unique<TTransTimerAction>(owner);
    made->fromText(text);
    return made;
}

// Turns the outcome of parsing into a string, so a text that is wrongly accepted shows up as "(no
// error)" in the failed comparison. Exceptions of other types pass through and fail the test.
std::string errorOf(const char* text)
{
    TTransTimerAction timer(Tr::kActionOutgoing);
    try {
        timer.fromText(text);
    } catch (const Tr::Exception& e) {
        return e.what();
    }
    return "(no error)";
}

class TimerActionTextTest : public ::testing::Test {
protected:
    // Names read by a test are interned in the manager behind the global accessor, so it is
    // deleted after each test. The test's own actions are locals and are already gone by then.
    void TearDown() override { delete Tr::getTimerManager(); }
};

TEST_F(TimerActionTextTest, TextsReadAndWriteBack)
{
    struct Case {
        const char* text;
        // Number of characters fromText reports as read, not counting trailing text:
        // "Tim0TimK0005BlinkTail" gives 8 for the tags, 4 for the length and 5 for the name, 17 in
        // all.
        int consumed;
        const char* written;
        // 0 is start (S), 1 is kill (K) and 2 is on timer (T).
        int32_t mode;
        const char* name;
    };
    // The written form is normalized: names are trimmed and their length recomputed (" Blink" plus
    // a tab, 7 characters, becomes 0005Blink), variables are lowercased, and $10 and 0x20 become
    // 16 and 32. In the older form 000A and 0064 read as 10 and 100, while ZZZZ, which is not hex,
    // reads as -1.
    const Case cases[] = {
        {"Tim0TimS0005Blink0:500:250", 26, "Tim0TimS0005Blink0:500:250", 0, "Blink"},
        {"Tim0TimS0004Beep1:0:0", 21, "Tim0TimS0004Beep1:0:0", 0, "Beep"},
        {"Tim0TimS0004Beep3:pp:100", 24, "Tim0TimS0004Beep3:pp:100", 0, "Beep"},
        {"Tim0TimS0004BeepQQ:GA:-5", 24, "Tim0TimS0004Beepqq:ga:-5", 0, "Beep"},
        {"Tim0TimS0004Beep$10:0x20:7rest", 26, "Tim0TimS0004Beep16:32:7", 0, "Beep"},
        {"Tim0TimK0005Blink", 17, "Tim0TimK0005Blink", 1, "Blink"},
        {"Tim0TimK0005BlinkTail", 17, "Tim0TimK0005Blink", 1, "Blink"},
        {"Tim0TimT0005Blink", 17, "Tim0TimT0005Blink", 2, "Blink"},
        {"Tim0TimT0007 Blink\t", 19, "Tim0TimT0005Blink", 2, "Blink"},
        {"Tim0TimT0000", 12, "Tim0TimT0000", 2, ""},
        // Older form: name, then repeats, initial delay and interval in hex.
        {"Tim00000000103E80000", 20, "Tim0TimS00001:1000:0", 0, ""},
        {"Tim00004Ping000A0064ZZZZ", 24, "Tim0TimS0004Ping10:100:-1", 0, "Ping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TTransTimerAction timer(Tr::kActionIncoming);
        EXPECT_EQ(c.consumed, timer.fromText(c.text));
        EXPECT_STREQ(c.written, timer.toText().c_str());
        EXPECT_EQ(c.mode, timer.getMode());
        EXPECT_STREQ(c.name, timer.getName().c_str());
        // What is written reads back to the same text.
        TTransTimerAction again(Tr::kActionIncoming);
        // Compared with the written text and not the input, because older or untidy input changes
        // once and must then stay stable.
        again.fromText(timer.toText());
        EXPECT_STREQ(c.written, again.toText().c_str());
    }
}

TEST_F(TimerActionTextTest, CorruptTextsAreRejectedWithTheirMessage)
{
    struct Case {
        const char* text;
        const char* error;
    };
    // A wrong tag, a missing value or a wrong separator gives the first message; the tag is
    // case-sensitive. An unknown mode letter or a bad name length gives the second: 0009 promises
    // nine characters where only five follow.
    const Case cases[] = {
        {"", "Corrupt timer configuration."},
        {"Tim0TimS", "Corrupt timer configuration."},
        {"Tim1TimK0005Blink", "Corrupt timer configuration."},
        {"tim0TimK0005Blink", "Corrupt timer configuration."},
        {"Tim0TimS0005Blink0:500", "Corrupt timer configuration."},
        {"Tim0TimS0005Blink0;500:250", "Corrupt timer configuration."},
        {"Tim0TimS0005Blink:500:250", "Corrupt timer configuration."},
        {"Tim0TimS0005Blink0:500:", "Corrupt timer configuration."},
        {"Tim0TimS0005Blink", "Corrupt timer configuration."},
        {"Tim00000000103E8000", "Corrupt timer configuration."},
        {"Tim0TimX0005Blink", "Wrong string format"},
        {"Tim0TimK0009Blink", "Wrong string format"},
        {"Tim0TimT00G5Blink", "Wrong string format"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.error, errorOf(c.text)) << c.text;
}

TEST_F(TimerActionTextTest, DescriptionsFollowModeAndRepeats)
{
    struct Case {
        const char* text;
        const char* description;
    };
    // The repeat count picks the wording: zero or less is periodic, exactly 1 is one-shot and
    // leaves out the interval, anything else is "n times". A variable such as qq is shown by name
    // and takes the "n times" wording, since its value is not known from the text.
    const Case cases[] = {
        {"Tim0TimS0005Blink0:500:250", "Periodic timer \"Blink\": 250 ms (initial delay: 500 ms)"},
        {"Tim0TimS0005Blink-3:0:10", "Periodic timer \"Blink\": 10 ms (initial delay: 0 ms)"},
        {"Tim0TimS0004Beep1:0:0", "One-shot timer \"Beep\": 0 ms delay"},
        {"Tim0TimS0004Beep1:ga:0", "One-shot timer \"Beep\": ga ms delay"},
        {"Tim0TimS0004Beep3:pp:100", "Timer 3 times \"Beep\": 100 ms (initial delay: pp ms)"},
        {"Tim0TimS0004Beepqq:0:100", "Timer qq times \"Beep\": 100 ms (initial delay: 0 ms)"},
        {"Tim0TimK0005Blink", "Kill timer \"Blink\""},
        {"Tim0TimT0005Blink", "On timer \"Blink\""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.description, readAction(c.text)->describe().c_str()) << c.text;
}

TEST_F(TimerActionTextTest, ReadingAStartTextMakesAStartAction)
{
    auto timer = readAction("Tim0TimT0005Blink");
    timer->fromText("Tim0TimS0005Blink2:0:10");
    EXPECT_EQ(TTransTimerAction::kModeStart, timer->getMode());
    timer->fromText("Tim0TimK0005Blink");
    // The older form has no mode letter, so reading it has to set start mode itself; otherwise the
    // kill mode read just before would remain.
    timer->fromText("Tim00005Blink000100000000");
    EXPECT_EQ(TTransTimerAction::kModeStart, timer->getMode());
}

TEST_F(TimerActionTextTest, RegisteredAsTimerOfLevelOneForBothRoles)
{
    // Registration comes first because creating from text and finding by tag both depend on the
    // registered types.
    Tr::registerBuiltInActionTypes();
    std::unique_ptr<Tr::TTransAction> made(Tr::createActionFromText("Tim0TimT0005Blink", Tr::kActionIncoming));
    ASSERT_NE(nullptr, dynamic_cast<TTransTimerAction*>(made.get()));
    EXPECT_EQ(Tr::kEventTimer, made->getType());
    EXPECT_EQ(1, made->getRequiredLevel());
    EXPECT_EQ(3, made->getUsage());
    Tr::TActionTypeInfo info{};
    ASSERT_TRUE(Tr::findActionType("Tim0", info));
    EXPECT_EQ(Tr::kEventTimer, info.type);
    EXPECT_EQ(3, info.usage);
}

TEST_F(TimerActionTextTest, CloneAndAssignCopyNameModeAndValuesButNoDelay)
{
    auto source = readAction("Tim0TimS0006 Blink3:pp:100");
    // Set only on the source, so that the check for kDelayNone on the clone proves the delay is
    // left behind.
    source->setDelay(Tr::kDelayMillis, Tr::ValueOrVariable::constant(250));
    std::unique_ptr<Tr::TTransAction> copy(source->clone());
    EXPECT_STREQ("Tim0TimS0005Blink3:pp:100", copy->toText().c_str());
    EXPECT_EQ(Tr::kDelayNone, copy->getDelayUnit());
    EXPECT_EQ(source->getNameId(), static_cast<TTransTimerAction*>(copy.get())->getNameId());

    TTransTimerAction target(Tr::kActionOutgoing);
    target.assign(*readAction("Tim0TimK0004Beep"));
    EXPECT_STREQ("Tim0TimK0004Beep", target.toText().c_str());
    // Looking up the name in other capitals must give the same id, as matching and killing compare
    // ids and not spellings.
    EXPECT_EQ(Tr::getTimerManager()->internName("BEEP", false), target.getNameId());
    EXPECT_EQ(Tr::kDelayNone, target.getDelayUnit());
}

TEST_F(TimerActionTextTest, OnTimerMatchesTheEventsOfItsNameInAnyCase)
{
    auto trigger = readAction("Tim0TimT0005BLINK", Tr::kActionIncoming);
    Tr::TGlobalTranslateParams params;
    LogLines log;
    params.logListener = &log;
    params.logIncomingEnabled = 1;

    Tr::TTransEvent event;
    event.type = Tr::kEventTimer;
    event.params = &params;
    event.presetIndex = 1;
    event.translatorIndex = 4;
    event.arg1 = Tr::getTimerManager()->internName("Other", true);
    EXPECT_FALSE(trigger->matchIncoming(event));
    event.arg1 = Tr::getTimerManager()->internName("Blink", true);
    EXPECT_TRUE(trigger->matchIncoming(event));
    // One line after two calls shows that the event that did not match logged nothing. The prefix
    // holds preset 1 and translator 4, and the name keeps the trigger's own spelling.
    EXPECT_EQ((std::vector<std::string>{"IN   01.04: On timer \"BLINK\""}), log.lines);
}

// Timer actions executed against a timer manager on the manual clock and a
// real dispatcher whose thread can be held.
class TimerActionRunTest : public ManualTimerFixture {
protected:
    void SetUp() override
    {
        ManualTimerFixture::SetUp();
        dispatcher = std::make_unique<Tr::TRuntimeDispatcherImpl>(host);
        target.dispatcher = dispatcher.get();
        params.logListener = &log;
        params.logOutgoingEnabled = 1;
        context.params = &params;
        context.presetIndex = 2;
        context.translatorIndex = 3;
        context.locals = locals;
    }
    void TearDown() override
    {
        // The gate opens first because destroying the dispatcher finishes its queue, which a held
        // thread could never do. This also covers tests that stopped early at a failed assertion.
        // The dispatcher then goes before the base fixture is torn down.
        gate.release();
        dispatcher.reset();
        ManualTimerFixture::TearDown();
    }

    // Keeps the dispatcher thread inside a first posted event, so that what
    // is posted next waits in the queue.
    void holdDispatcher()
    {
        // Installed before the marker is posted, since the dispatcher thread calls it as soon as
        // it takes that event.
        host.onPosted = [this](Tr::TTransEvent& event) {
            if (event.arg1 == kHoldMarker)
                gate.holdHere();
        };
        Tr::TTransEvent hold;
        hold.type = Tr::kEventSpecial;
        hold.arg1 = kHoldMarker;
        ASSERT_TRUE(dispatcher->postEvent(hold));
        // Without this wait the thread might not be inside the marker yet, and later events would
        // not be sure to stay queued.
        ASSERT_TRUE(gate.waitUntilHeld());
    }

    // The Timer events that ran on the dispatcher, by name identifier.
    std::vector<int32_t> postedTimerNames()
    {
        // The list is final only once the dispatcher has been destroyed, so callers reset it
        // first.
        std::vector<int32_t> names;
        for (const auto& run : host.recorded())
            if (run.posted && run.arg1 != kHoldMarker)
                names.push_back(run.arg1);
        return names;
    }

    // Must not equal an interned name id, or that timer's events would be held and left out of
    // postedTimerNames.
    static constexpr int32_t kHoldMarker = -77;
    DispatcherTestSupport::FakeHost host;
    DispatcherTestSupport::Gate gate;
    std::unique_ptr<Tr::TRuntimeDispatcherImpl> dispatcher;
    Tr::TGlobalTranslateParams params;
    LogLines log;
    Tr::TTransContext context;
};

TEST_F(TimerActionRunTest, StartAndKillGoThroughTheTimerManager)
{
    auto start = action("Tim0TimS0005Blink0:10:10");
    auto kill = action("Tim0TimK0005blink");
    EXPECT_TRUE(start->executeOutgoing(context));
    // With a delay and an interval of 10 ms, 30 ms give firings at 10, 20 and 30.
    backend.advance(30);
    EXPECT_EQ(3u, target.timesOf(start->getNameId()).size());
    EXPECT_TRUE(kill->executeOutgoing(context));
    EXPECT_EQ(0, manager->entryCount());
    backend.advance(30);
    EXPECT_EQ(3u, target.timesOf(start->getNameId()).size());
    EXPECT_FALSE(manager->isTicking()); // the next tick found nothing to do
    EXPECT_TRUE(kill->executeOutgoing(context)); // nothing left to kill: still done
    EXPECT_EQ((std::vector<std::string>{"OUT  02.03: Periodic timer \"Blink\": 10 ms (initial delay: 10 ms)",
                                        "OUT  02.03: Kill timer \"blink\"", "OUT  02.03: Kill timer \"blink\""}),
              log.lines);
}

TEST_F(TimerActionRunTest, OnTimerActionDoesNothingAsOutgoingAction)
{
    // Outgoing logging is on here, so the empty log shows that the action returns before reporting
    // anything.
    EXPECT_FALSE(action("Tim0TimT0005Blink")->executeOutgoing(context));
    EXPECT_EQ(0, manager->entryCount());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(TimerActionRunTest, OneShotAtOncePostsItsEventAndASecondRunCancelsTheFirst)
{
    holdDispatcher();
    auto beep = action("Tim0TimS0004Beep1:0:0");
    EXPECT_TRUE(beep->executeOutgoing(context));
    EXPECT_TRUE(beep->executeOutgoing(context));
    EXPECT_EQ(0, manager->entryCount()); // not a timer of the manager
    gate.release();
    // Two runs are the hold marker and the one surviving Beep event.
    ASSERT_TRUE(host.waitForRuns(2));
    dispatcher.reset(); // runs what is left, then stops
    EXPECT_EQ((std::vector<int32_t>{beep->getNameId()}), postedTimerNames());
}

TEST_F(TimerActionRunTest, KillCancelsAPostedEventWhoeverPostedIt)
{
    holdDispatcher();
    auto beep = action("Tim0TimS0004Beep1:0:0");
    auto other = action("Tim0TimS0004Ping1:0:0");
    auto kill = action("Tim0TimK0004BEEP");
    EXPECT_TRUE(beep->executeOutgoing(context));
    EXPECT_TRUE(other->executeOutgoing(context));
    EXPECT_TRUE(kill->executeOutgoing(context));
    gate.release();
    // The marker and Ping make two runs; Beep was removed from the queue by name, although a
    // different action had posted it.
    ASSERT_TRUE(host.waitForRuns(2));
    dispatcher.reset();
    EXPECT_EQ((std::vector<int32_t>{other->getNameId()}), postedTimerNames());
}

TEST_F(TimerActionRunTest, FullDispatcherSendsTheOneShotThroughTheTimerManager)
{
    holdDispatcher();
    Tr::TTransEvent filler;
    filler.type = Tr::kEventSpecial;
    filler.arg1 = kHoldMarker;
    // The held marker is already out of the queue, so 750 waiting events make 75 percent of 1000
    // places. At that level the one-shot is no longer posted but becomes an entry of the manager.
    for (int i = 0; i < 750; ++i)
        ASSERT_TRUE(dispatcher->postEvent(filler));
    ASSERT_EQ(75, dispatcher->getQueueFillPercent());

    auto beep = action("Tim0TimS0004Beep1:0:0");
    EXPECT_TRUE(beep->executeOutgoing(context));
    EXPECT_EQ(1, manager->entryCount());
    backend.advance(2);
    EXPECT_EQ((std::vector<Fired>{{beep->getNameId(), 100002, 0}}), target.firedEvents());
    gate.release();
}

TEST_F(TimerActionRunTest, WithoutADispatcherTheOneShotFiresOnTheNextTick)
{
    // Clears only the pointer the timer side looks at; the fixture's dispatcher lives on until
    // TearDown. The one-shot then takes the same way through the manager as with a full queue.
    target.dispatcher = nullptr;
    auto beep = action("Tim0TimS0004Beep1:0:0");
    EXPECT_TRUE(beep->executeOutgoing(context));
    backend.advance(2);
    EXPECT_EQ(1u, target.timesOf(beep->getNameId()).size());
}

} // namespace
