// The keystroke action: its texts, descriptions, what it types, and the held
// key's repetition on a manual timer clock.

#include "KeyTestSupport.h"

#include "engine/ActionTypeRegistry.h"
#include "engine/TDefaultLogListener.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TTTManager.h"
#include "engine/TTransContext.h"
#include "engine/TTransKeyAction.h"
#include "foundation/Exception.h"
#include "platform/testing/ManualPeriodicTimer.h"
#include "platform/win/PeriodicTimer.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace {

using namespace Tr;
using KeyTesting::ScopedRecordingSink;
using Strings = std::vector<std::string>;

// Start of the manual clock; TimedSink subtracts it, so the times in the tests count from 0.
constexpr uint32_t kStart = 50000;

// Builds an outgoing action from its text; a broken text throws out of here, so tests of broken
// texts use failureOf instead.
std::unique_ptr<TTransKeyAction> actionFrom(const char* text)
{
    auto action = std::make_unique<TTransKeyAction>(kActionOutgoing);
    action->fromText(text);
    return action;
}

// Gives the message of the exception that fromText throws, or "no failure", so that a text wrongly
// accepted shows up as a plain string mismatch.
std::string failureOf(const char* text)
{
    TTransKeyAction action(kActionOutgoing);
    try {
        action.fromText(text);
    } catch (const Exception& e) {
        return e.getMessage().c_str();
    }
    return "no failure";
}

// Keeps each logged line as a string, in the order of the calls, for comparison with the expected
// log.
class Lines : public TDefaultLogListener {
public:
    void log(const TString& text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.emplace_back(text.c_str());
    }
    std::mutex mutex;
    Strings lines;
};

// Keystrokes with the manual clock's time of each.
class TimedSink : public ScopedRecordingSink {
public:
    void keybdEvent(uint8_t vk, uint8_t scan, uint32_t flags, uintptr_t extra) override
    {
        // The base class records the keystroke itself; this class only adds the time, so entry i
        // of keyTimes() belongs to the i-th key event.
        ScopedRecordingSink::keybdEvent(vk, scan, flags, extra);
        std::lock_guard<std::mutex> guard(mutex);
        times.push_back(Platform::periodicTimerNow() - kStart);
    }
    std::vector<uint32_t> keyTimes()
    {
        // The copy is made under the lock, so the caller can walk through it while further
        // keystrokes are recorded.
        std::lock_guard<std::mutex> guard(mutex);
        return times;
    }

private:
    std::mutex mutex;
    std::vector<uint32_t> times;
};

// Runs the actions against a recording sink and a hand-driven clock: nothing repeats until a test
// calls backend.advance(), which makes the repetition times exact. The context carries preset 1
// and translator 4, which come back in the log as "01.04".
class KeyActionTest : public ::testing::Test {
protected:
    KeyActionTest() : backend(kStart) {}

    void SetUp() override
    {
        // The system settings: delay 2 (750 ms), speed 20 (22 per second).
        sink.setKeyboardSettings(2, 20);
        context.params = &params;
        context.locals = locals;
        context.presetIndex = 1;
        context.translatorIndex = 4;
        params.logListener.store(&log);
        params.logOutgoingEnabled.store(1);
    }

    // TearDown runs before the fixture's members are destroyed, so the timer manager goes while
    // the clock, the sink and the context still exist. It also keeps timers of one test out of the
    // entryCount() checks of the next.
    void TearDown() override { delete getTimerManager(); }

    static TTTManager* manager() { return getTimerManager(); }

    TimedSink sink;
    Platform::ManualPeriodicTimerBackend backend;
    TGlobalTranslateParams params;
    TTransContext context;
    int32_t locals[10] = {};
    Lines log;
};

TEST_F(KeyActionTest, DefaultsComeFromTheSystemSettings)
{
    EXPECT_EQ(defaultRepeatDelay(), 750);
    EXPECT_EQ(defaultRepeatSpeed(), 22);
    // A new action takes its repeat values from the system settings, even though its repetition is
    // off.
    TTransKeyAction action(kActionOutgoing);
    EXPECT_EQ(action.mode, 0);
    EXPECT_EQ(action.repeat, 0);
    EXPECT_EQ(action.repeatDelay, 750);
    EXPECT_EQ(action.repeatSpeed, 22);
    EXPECT_EQ(action.getType(), kEventKeystroke);
    EXPECT_EQ(action.getRequiredLevel(), 1);
    EXPECT_EQ(action.getUsage(), 2);
}

// Has a sink of its own instead of the fixture, whose SetUp would set valid keyboard settings. The
// value -1 stands for a setting that could not be read.
TEST(KeyActionDefaultsTest, FailingSettingsGiveHalfASecondAnd33PerSecond)
{
    ScopedRecordingSink sink;
    sink.setKeyboardSettings(-1, -1);
    EXPECT_EQ(defaultRepeatDelay(), 500);
    EXPECT_EQ(defaultRepeatSpeed(), 33);
}

TEST_F(KeyActionTest, TextsReadAndWriteBack)
{
    struct Case {
        const char* text;
        int used;
        int mode, repeat, delay, speed;
        const char* written;
        const char* description;
    };
    // KAM1 is followed by the mode, the repeat flag and two characters that are not evaluated.
    // KAM2 has speed and delay in hex after the flag: in KAM2111E01F4 they are 1E = 30 per second
    // and 01F4 = 500 ms. "used" is the number of characters read, here 12 for that head plus 11
    // for KSQ10001041 = 23. The numbers are written back only for a repeating key down that
    // differs from the system settings, a delay above 60000 (EA60) is cut when written, and an
    // empty sequence gives an empty text.
    const Case cases[] = {
        {"KAM10000KSQ10002041241", 22, 0, 0, 750, 22, "KAM10000KSQ10002041241", "Keystroke: A "},
        {"KAM2111E01F4KSQ10001041", 23, 1, 1, 500, 30, "KAM2111E01F4KSQ10001041",
         "Key down: A [repeat delay 500ms, speed 30 c/s]"},
        // Repetition at exactly the system's settings needs no numbers.
        {"KAM2111602EEKSQ10001041", 23, 1, 1, 750, 22, "KAM11100KSQ10001041", "Key down: A [repeat active]"},
        {"KAM11100KSQ10001041", 19, 1, 1, 750, 22, "KAM11100KSQ10001041", "Key down: A [repeat active]"},
        {"KAM110xxKSQ10001041", 19, 1, 0, 750, 22, "KAM11000KSQ10001041", "Key down: A"},
        {"KAM11x00KSQ10001041", 19, 1, 1, 750, 22, "KAM11100KSQ10001041", "Key down: A [repeat active]"},
        {"KAM12000KSQ10001041", 19, 2, 0, 750, 22, "KAM12000KSQ10001041", "Key up: A"},
        {"KAM12000KSQ10001241", 19, 2, 0, 750, 22, "KAM12000KSQ10001241", "Key up: )"},
        {"KAM2111EFFFFKSQ10001041", 23, 1, 1, 65535, 30, "KAM2111EEA60KSQ10001041",
         "Key down: A [repeat delay 65535ms, speed 30 c/s]"},
        {"KAM2011E01F4KSQ10001041", 23, 0, 1, 500, 30, "KAM10100KSQ10001041", "Keystroke: A"},
        {"KSQ10004011041241211", 20, 0, 0, 750, 22, "KAM10000KSQ10004011041241211", "Keystroke: Ctrl(A )"},
        {"Key 041241", 10, 0, 0, 750, 22, "KAM10000KSQ10002041241", "Keystroke: A "},
        {"KAM10000KSQ10000", 16, 0, 0, 750, 22, "", "Keystroke: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TTransKeyAction action(kActionOutgoing);
        EXPECT_EQ(action.fromText(c.text), c.used);
        EXPECT_EQ(action.mode, c.mode);
        EXPECT_EQ(action.repeat, c.repeat);
        EXPECT_EQ(action.repeatDelay, c.delay);
        EXPECT_EQ(action.repeatSpeed, c.speed);
        EXPECT_STREQ(action.toText().c_str(), c.written);
        EXPECT_STREQ(action.describe().c_str(), c.description);
    }
}

TEST_F(KeyActionTest, RepeatValuesAreClampedWhenWritten)
{
    // The fields may hold values outside the range of the text; toText limits them to speeds 1 to
    // 255 (01 to FF) and delays 0 to 60000 (0000 to EA60). So 900 and -4 become FF and 0000, 0 and
    // 70000 become 01 and EA60.
    TTransKeyAction action(kActionOutgoing);
    action.fromText("KAM11100KSQ10001041");
    action.repeatSpeed = 900;
    action.repeatDelay = -4;
    EXPECT_STREQ(action.toText().c_str(), "KAM211FF0000KSQ10001041");
    action.repeatSpeed = 0;
    action.repeatDelay = 70000;
    EXPECT_STREQ(action.toText().c_str(), "KAM21101EA60KSQ10001041");
}

TEST_F(KeyActionTest, BrokenTextsFailWithTheirMessages)
{
    EXPECT_EQ(failureOf("KAM13000KSQ10001041"), "Undefined type of Key Action");
    EXPECT_EQ(failureOf("KAM1x000KSQ10001041"), "Undefined type of Key Action");
    EXPECT_EQ(failureOf("KAM1"), "Undefined type of Key Action");
    // The speed here is 00, which a text may not hold, while the next one has a delay that is no
    // hex number. The repeatSpeed field itself can still be set to 0 in code.
    EXPECT_EQ(failureOf("KAM2110001F4KSQ10001041"), "Illegal key repeat values");
    EXPECT_EQ(failureOf("KAM2111Exx01KSQ10001041"), "Illegal key repeat values");
    EXPECT_EQ(failureOf("KAM10000KSQ1"), "The String is not a Key Sequence!");
    EXPECT_EQ(failureOf("KAM10000"), "The String is not a Key Sequence!");
    EXPECT_EQ(failureOf("KAM10000KSQ1000104X"), "Key wrong format");
}

TEST_F(KeyActionTest, RegisteredUnderItsFourTags)
{
    // The types must be registered before createActionFromText can find one by the tag at the
    // start of the text.
    registerBuiltInActionTypes();
    for (const char* text : {"KAM10000KSQ10001041", "KAM2111E01F4KSQ10001041", "KSQ10001041", "Key 041"}) {
        std::unique_ptr<TTransAction> action(createActionFromText(text, kActionOutgoing));
        ASSERT_NE(dynamic_cast<TTransKeyAction*>(action.get()), nullptr) << text;
        action->fromText(text);
        EXPECT_EQ(action->getType(), kEventKeystroke);
    }
}

TEST_F(KeyActionTest, AssignAndCloneCopyEverything)
{
    auto source = actionFrom("KAM2111E01F4KSQ10002010041");
    // The delay is not part of the action's text, so comparing texts would not show its loss; it
    // is checked separately below.
    source->setDelay(kDelayMillis, ValueOrVariable::constant(40));
    std::unique_ptr<TTransAction> copy(source->clone());
    EXPECT_STREQ(copy->toText().c_str(), "KAM2111E01F4KSQ10002010041");
    EXPECT_EQ(copy->getDelayUnit(), kDelayMillis);
    EXPECT_EQ(copy->getDelay().value, 40);
    // Assigning an action to itself must not empty its key list before copying from it.
    source->assign(*source);
    EXPECT_EQ(source->keys.getCount(), 2);
}

TEST_F(KeyActionTest, KeystrokeTypesTheSequenceAndLogsItsDescription)
{
    auto action = actionFrom("KAM10000KSQ10003011041241");
    EXPECT_TRUE(action->executeOutgoing(context));
    // Each entry is the virtual key, the scan code and the flags, where 2 means key up. The
    // sequence presses 11 and 41 but releases only 41; the release of 11 is added at the end, so
    // Ctrl does not stay down.
    EXPECT_EQ(sink.keys(), (Strings{"key 11 1D 0", "key 41 1E 0", "key 41 1E 2", "key 11 1D 2"}));
    EXPECT_EQ(log.lines, (Strings{"OUT  01.04: Ctrl(A )"}));
}

TEST_F(KeyActionTest, KeyDownAndKeyUpUseTheFirstKeyOnly)
{
    auto down = actionFrom("KAM11000KSQ10002010041");
    auto up = actionFrom("KAM12000KSQ10002110041");
    EXPECT_TRUE(down->executeOutgoing(context));
    EXPECT_TRUE(up->executeOutgoing(context));
    // The second key, 41, is typed by neither action. The key up has flags 3: the extended bit (1)
    // from the leading digit of 110, plus key up (2).
    EXPECT_EQ(sink.keys(), (Strings{"key 10 2A 0", "key 10 2A 3"}));
    // Without the repeat flag, a key down must not set the timer manager going.
    EXPECT_FALSE(manager()->isTicking());
}

TEST_F(KeyActionTest, EmptySequenceOrUnknownModeDoesNothing)
{
    // An action that has nothing to type returns false and leaves no line in the log, also when
    // its mode is none of the three known ones.
    TTransKeyAction empty(kActionOutgoing);
    EXPECT_FALSE(empty.executeOutgoing(context));
    auto odd = actionFrom("KAM10000KSQ10001041");
    odd->mode = 7;
    EXPECT_FALSE(odd->executeOutgoing(context));
    EXPECT_TRUE(sink.keys().empty());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_STREQ(odd->describe().c_str(), "");
}

TEST_F(KeyActionTest, HeldKeyRepeatsAfterTheDelayAtItsSpeedUntilKeyUp)
{
    // 500 ms, then every 1000 / 30 = 33 ms.
    auto down = actionFrom("KAM2111E01F4KSQ10001041");
    // The key up has 241 where the key down has 041; they match by the key code 41 alone, so this
    // action ends the repetition.
    auto up = actionFrom("KAM12000KSQ10001241");
    EXPECT_STREQ(down->repeatTimerName().c_str(), " InternalTimer410");
    ASSERT_TRUE(down->executeOutgoing(context));
    backend.advance(499);
    EXPECT_EQ(sink.keys().size(), 1u);
    // The clock is now at 600 ms, which takes in the repetitions due at 500, 533, 566 and 599 but
    // not the one after them: 5 keystrokes with the first.
    backend.advance(101);
    const std::vector<uint32_t> times = sink.keyTimes();
    ASSERT_EQ(times.size(), 5u);
    const uint32_t due[] = {0, 500, 533, 566, 599};
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i], due[i]);
        EXPECT_LT(times[i], due[i] + 2); // the manager ticks every 2 ms
    }
    EXPECT_EQ(sink.keys(), Strings(5, "key 41 1E 0"));
    ASSERT_TRUE(up->executeOutgoing(context));
    // In 300 ms a running repetition would add about nine more keystrokes; only the key up may
    // follow.
    backend.advance(300);
    Strings expected(5, "key 41 1E 0");
    expected.push_back("key 41 1E 2");
    EXPECT_EQ(sink.keys(), expected);
}

TEST_F(KeyActionTest, KeyUpOfAnotherKeyLeavesTheRepetitionRunning)
{
    auto down = actionFrom("KAM2111E01F4KSQ10001041");
    auto otherUp = actionFrom("KAM12000KSQ10001242");
    down->executeOutgoing(context);
    otherUp->executeOutgoing(context);
    // 510 ms takes in the first repetition, due at 500, and ends before the second at 533.
    backend.advance(510);
    EXPECT_EQ(sink.keys(), (Strings{"key 41 1E 0", "key 42 30 2", "key 41 1E 0"}));
}

TEST_F(KeyActionTest, SecondKeyDownRestartsTheRepetition)
{
    auto down = actionFrom("KAM2111E01F4KSQ10001041");
    down->executeOutgoing(context);
    backend.advance(400);
    down->executeOutgoing(context);
    // The second key down came at 400, so its first repetition is due at 900. At 899 there are
    // just the two key downs; had the first timer gone on, its repetitions from 500 onwards would
    // be here too.
    backend.advance(499);
    EXPECT_EQ(sink.keys().size(), 2u);
    backend.advance(2);
    EXPECT_EQ(sink.keys().size(), 3u);
    // The new timer replaces the old one instead of running beside it.
    EXPECT_EQ(manager()->entryCount(), 1);
}

TEST_F(KeyActionTest, SpeedBelowOneRepeatsOncePerSecondWithoutChangingTheAction)
{
    auto down = actionFrom("KAM2111E0000KSQ10001041");
    // A speed of 0 would mean dividing by zero for the interval; it counts as 1 per second when
    // the key is held, and the field keeps its 0.
    down->repeatSpeed = 0;
    down->executeOutgoing(context);
    backend.advance(1001);
    // No delay: the first repetition comes with the next 2 ms tick.
    EXPECT_EQ(sink.keyTimes(), (std::vector<uint32_t>{0, 2, 1000}));
    EXPECT_EQ(down->repeatSpeed, 0);
}

TEST_F(KeyActionTest, DestroyingTheActionStopsItsRepetition)
{
    auto down = actionFrom("KAM2111E01F4KSQ10001041");
    down->executeOutgoing(context);
    backend.advance(550);
    // At 550 the key down and the repetitions due at 500 and 533 are in; the count must not grow
    // once the action is gone.
    const size_t typed = sink.keys().size();
    down.reset();
    backend.advance(500);
    EXPECT_EQ(sink.keys().size(), typed);
    EXPECT_EQ(manager()->entryCount(), 0);
}

TEST_F(KeyActionTest, ActionThatStartedNoTimerLeavesOthersRunning)
{
    auto down = actionFrom("KAM2111E01F4KSQ10001041");
    down->executeOutgoing(context);
    {
        // A copy with the same first key, made and dropped while the key is held.
        std::unique_ptr<TTransAction> copy(down->clone());
    }
    // The copy has the same key and so the same timer name, but it started nothing, so its
    // destruction must not stop the original's timer: the repetition due at 500 still comes.
    backend.advance(510);
    EXPECT_EQ(sink.keys().size(), 2u);
}

TEST_F(KeyActionTest, DestroyedActionStopsTheTimerByTheNameItStartedWith)
{
    auto down = actionFrom("KAM2111E01F4KSQ10001041");
    down->executeOutgoing(context);
    // The keys change afterwards (as when a project is read again into it).
    down->fromText("KAM2111E01F4KSQ10001042");
    // The action now holds key 42, so a timer name made from its present keys would miss the
    // running timer of key 41. The destructor has to use the name kept from the start, or the
    // repetition would go on without its action.
    down.reset();
    backend.advance(600);
    EXPECT_EQ(sink.keys().size(), 1u);
}

} // namespace
