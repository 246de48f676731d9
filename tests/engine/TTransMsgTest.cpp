/*
 * Checks how a translator reads its stored options and action texts, writes them back, works out
 * its delay and lives with the preset that owns it. The tests load a translator from short texts
 * and compare its state, its written text and the collected reports. Round trips load the written
 * text into a second translator, which must match the first. Corrupt options and unknown action
 * tags are reported and their text is kept, while unreadable rules or action contents throw.
 * Counters for runs and destroyed actions outlive a single test, so they are compared with a value
 * taken beforehand.
 */
#include "PresetTestSupport.h"

#include "engine/TTransStepMath.h"
#include "engine/TTransUnknownAction.h"
#include "engine/TGlobalTranslateParams.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

using namespace Tr;
using namespace PresetTest;

namespace {

// googletest builds a new fixture object for each test, so variables and collected reports never
// carry over from one test to the next.
class TTransMsgTest : public ::testing::Test {
protected:
    // The action tags used below, such as TsIn and TsOu, must be registered before a load can turn
    // them into actions.
    void SetUp() override { registerTestActionTypes(); }

    // A translator with a usable trigger and action, options read from text.
    std::unique_ptr<TTransMsg> withOptions(const char* options)
    {
        auto translator = std::make_unique<TTransMsg>();
        // The actions are loaded first, with empty options, because a Dlay option needs an
        // outgoing action to hold the delay.
        translator->load("t", "TsIn90", "TsOu", "", &errors);
        translator->parseOptions(options, &errors);
        return translator;
    }

    // Resolves the delay against the fixture's variables, so a test sets params or locals first
    // and then calls this. The context borrows both and lives just for the call.
    int32_t delayMs(const TTransMsg& translator)
    {
        TTransContext context;
        context.params = &params;
        context.locals = locals;
        return translator.getDelayMs(context);
    }

    ErrorCollector errors;
    TGlobalTranslateParams params;
    // Zeroed at the start; index 0 is the variable oo.
    int32_t locals[kLocalVariableCount] = {};
};

// One options text with the state expected after reading it. The flags are ints so that the table
// lines up with the 0 and 1 of the option texts.
struct OptionsCase {
    const char* text;
    int active;
    int stop;
    int passOn;
    int32_t delayUnit;
    ValueOrVariable delay;
    const char* error; // expected report, or nullptr
    // The unread rest: it starts at the first corrupt option and runs to the end of the text,
    // including later options that would be readable alone.
    const char* kept;
};

TEST_F(TTransMsgTest, OptionsTextSetsFlagsDelayAndReportsTheFirstCorruptOption)
{
    const ValueOrVariable none{};
    // Switch values are two hex digits and any nonzero value tried here, such as FF or 7f, means
    // on. Reading stops at the first corrupt option: in Actv00Stop01XXXX00OutO00 the first two
    // switches are applied, but OutO00 lies behind the unknown tag, so pass-on keeps its default
    // of 1. Delay values may be decimal, hexadecimal ($10 is 16) or a variable: ga becomes
    // variable 10 and XX becomes variable 9. A delay with an unknown unit leaves both unit and
    // value unset.
    const OptionsCase cases[] = {
        {"", 1, 0, 1, kDelayNone, none, nullptr, ""},
        {"Actv00", 0, 0, 1, kDelayNone, none, nullptr, ""},
        {"OutO00Actv00Stop01", 0, 1, 0, kDelayNone, none, nullptr, ""},
        {"ActvFFStop7fOutO02", 1, 1, 1, kDelayNone, none, nullptr, ""},
        {"ActvZZ", 1, 0, 1, kDelayNone, none, "1|corrupt options: ActvZZ", "ActvZZ"},
        {"Actv01Stop", 1, 0, 1, kDelayNone, none, "1|corrupt options: Stop", "Stop"},
        {"Actv1", 1, 0, 1, kDelayNone, none, "1|corrupt options: Actv1", "Actv1"},
        {"Actv00Stop01XXXX00OutO00", 0, 1, 1, kDelayNone, none, "1|corrupt options: XXXX00OutO00", "XXXX00OutO00"},
        {"Actv01Stop00OutO00Dlay250:Millis", 1, 0, 0, kDelayMillis, ValueOrVariable::constant(250), nullptr, ""},
        {"Dlayga:Seconds", 1, 0, 1, kDelaySeconds, ValueOrVariable::variable(10), nullptr, ""},
        {"DlayXX:Millis", 1, 0, 1, kDelayMillis, ValueOrVariable::variable(9), nullptr, ""},
        {"Dlay5:Millis", 1, 0, 1, kDelayMillis, ValueOrVariable::constant(5), nullptr, ""},
        {"Dlay5:Seconds", 1, 0, 1, kDelaySeconds, ValueOrVariable::constant(5), nullptr, ""},
        {"Dlay0005:Seconds", 1, 0, 1, kDelaySeconds, ValueOrVariable::constant(5), nullptr, ""},
        {"Dlay$10:Millis", 1, 0, 1, kDelayMillis, ValueOrVariable::constant(16), nullptr, ""},
        {"Dlay5:Sec", 1, 0, 1, kDelayNone, none, "1|corrupt options: Dlay5:Sec", "Dlay5:Sec"},
        {"Stop01Dlay5:Minutes", 1, 1, 1, kDelayNone, none, "1|corrupt options: Dlay5:Minutes", "Dlay5:Minutes"},
        {"Dlay:Millis:Millis", 1, 0, 1, kDelayNone, none, "1|corrupt options: Dlay:Millis:Millis", "Dlay:Millis:Millis"},
        {"Actv01Dlay", 1, 0, 1, kDelayNone, none, "1|corrupt options: Dlay", "Dlay"},
    };
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(c.text);
        auto translator = withOptions(c.text);
        EXPECT_EQ(translator->isActive(), c.active != 0);
        EXPECT_EQ(translator->isStop(), c.stop != 0);
        EXPECT_EQ(translator->isPassOn(), c.passOn != 0);
        EXPECT_EQ(translator->getOutgoing()->getDelayUnit(), c.delayUnit);
        EXPECT_EQ(translator->getOutgoing()->getDelay(), c.delay);
        EXPECT_STREQ(translator->getKeptOptions().c_str(), c.kept);
        // Taken in every round, also when no report is expected, so that a stray report fails its
        // own case and not the following one.
        const std::vector<std::string> reported = errors.take();
        if (c.error == nullptr)
            EXPECT_TRUE(reported.empty());
        else
            EXPECT_EQ(reported, std::vector<std::string>{c.error});
    }
}

TEST_F(TTransMsgTest, OptionsWrittenBackGiveTheSameText)
{
    // These texts are already in the form the writer uses, so they must come back character for
    // character. That covers the order of the options (OutO00 before Actv01), the source text a=b
    // stored in front of the rules, and corrupt rests such as ActvZZ, which are kept and appended.
    const char* texts[] = {
        "",
        "Actv00",
        "Actv01Stop00OutO00Dlay250:Millis",
        "OutO00Actv01",
        "Dlayga:Seconds",
        "Dlay-5:Millis",
        "Actv01StMa0003a=b0001oo=pp+1Dlay5:Seconds",
        "Stop01OutO01",
        "ActvZZ",
        "Actv01Stop",
        "Stop01XXXX00Actv00",
        "Actv00Dlay5:Minutes",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto translator = withOptions(text);
        EXPECT_STREQ(translator->optionsToText().c_str(), text);

        // And the written text reads back into the same translator state.
        auto again = withOptions(translator->optionsToText().c_str());
        EXPECT_EQ(again->isActive(), translator->isActive());
        EXPECT_EQ(again->isStop(), translator->isStop());
        EXPECT_EQ(again->isPassOn(), translator->isPassOn());
        EXPECT_EQ(again->getOutgoing()->getDelay(), translator->getOutgoing()->getDelay());
        EXPECT_STREQ(again->optionsToText().c_str(), text);
    }
}

TEST_F(TTransMsgTest, WrittenOptionsReadBackWhenARulesLineEndsInANumber)
{
    // The rules line 0=0 is followed by a repeated switch and by a rest that
    // cannot be read; written back, the line must not run on into that rest.
    auto translator = withOptions("Actv01StMa000000010=0Actv990StMa0");
    EXPECT_STREQ(translator->getKeptOptions().c_str(), "0StMa0");
    const TString written = translator->optionsToText();
    // The switch behind the rules is written again as a separator, in its normal form: 99 was read
    // as on and comes back as 01.
    EXPECT_STREQ(written.c_str(), "Actv01StMa000000010=0Actv010StMa0");
    std::unique_ptr<TTransMsg> again;
    ASSERT_NO_THROW(again = withOptions(written.c_str()));
    // Fatal on failure, because the next line dereferences the rules.
    ASSERT_NE(again->getRules(), nullptr);
    EXPECT_EQ(again->getRules()->count(), 1);
    EXPECT_TRUE(again->isActive());
    EXPECT_STREQ(again->getKeptOptions().c_str(), "0StMa0");
}

TEST_F(TTransMsgTest, SwitchesSetAfterReadingAreWrittenToo)
{
    auto translator = withOptions("Dlay5:Millis");
    // The text that was read holds a delay but no switches, so the writer has to add all three
    // changed switches itself and still keep the delay.
    translator->setPassOn(false);
    translator->setStop(true);
    translator->setActive(false);
    auto again = withOptions(translator->optionsToText().c_str());
    EXPECT_FALSE(again->isPassOn());
    EXPECT_TRUE(again->isStop());
    EXPECT_FALSE(again->isActive());
    EXPECT_EQ(again->getOutgoing()->getDelay(), translator->getOutgoing()->getDelay());
}

TEST_F(TTransMsgTest, RulesOptionIsReadAndReadingGoesOnAfterIt)
{
    // Source length 0, then a count of two rules, which follow each other without separators. The
    // number 1 ends at the i of the second rule, and the older form ends after its two-letter code
    // sn, so Stop01 is again read as an option.
    auto translator = withOptions("StMa0000" "0002" "oo=pp+1" "ifpp<3sn" "Stop01");
    ASSERT_NE(translator->getRules(), nullptr);
    EXPECT_EQ(translator->getRules()->count(), 2);
    EXPECT_TRUE(translator->isStop());
    EXPECT_TRUE(errors.take().empty());
}

TEST_F(TTransMsgTest, UnreadableRulesThrow)
{
    auto translator = std::make_unique<TTransMsg>();
    // Rules behave differently from other options: a bad rule is not reported and kept as a rest,
    // it ends the whole load with an exception.
    EXPECT_THROW(translator->load("t", "TsIn", "TsOu", "StMa00000001oo?", &errors), Exception);
}

TEST_F(TTransMsgTest, DelayWithoutOutgoingActionReportsAndKeepsTheOptionsBefore)
{
    TTransMsg translator;
    // The empty outgoing text leaves no action to take the delay. Reading stops there, so the
    // switches before Dlay count while OutO00 behind it is only kept, and pass-on stays true.
    translator.load("t", "TsIn", "", "Actv00Stop01Dlay250:MillisOutO00", &errors);
    EXPECT_FALSE(translator.isActive());
    EXPECT_TRUE(translator.isStop());
    EXPECT_TRUE(translator.isPassOn());
    EXPECT_STREQ(translator.getKeptOptions().c_str(), "Dlay250:MillisOutO00");
    EXPECT_EQ(errors.take(),
              std::vector<std::string>{"1|[internal error] cannot specify delay if no outgoing action is defined."});
}

TEST_F(TTransMsgTest, DelayIsComputedIn64BitsAndNegativeMeansNone)
{
    struct Case {
        const char* options;
        int32_t global; // value of ga
        int32_t expected;
    };
    // Seconds are multiplied by 1000 before the result is limited to 0..INT32_MAX. In 32 bits,
    // 4294968000 would wrap to 704 and -4294967000 to 296, which would look like ordinary short
    // delays; the limits turn them into the longest delay and no delay.
    const Case cases[] = {
        {"Dlay250:Millis", 0, 250},
        {"Dlay5:Seconds", 0, 5000},
        {"Dlay-5:Millis", 0, 0},
        {"Dlay-5:Seconds", 0, 0},
        {"Dlay2147484:Seconds", 0, INT32_MAX},     // 2147484000 ms does not fit
        {"Dlayga:Seconds", 4294968, INT32_MAX},    // would wrap to 704 in 32 bits
        {"Dlayga:Seconds", -4294967, 0},           // would wrap to a positive delay
        {"Dlayga:Seconds", 3, 3000},
        {"Dlayoo:Millis", 0, 42},                  // a local: oo is set below
        {"Actv01", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // Global 0 is ga. The value is stored before the delay is asked for, since a variable is
        // looked up at that moment and not when the options are read.
        params.globals[0].store(c.global);
        locals[0] = 42;
        auto translator = withOptions(c.options);
        EXPECT_EQ(delayMs(*translator), c.expected);
    }
    // A translator that was never loaded has no outgoing action, and asking for its delay must
    // still give 0.
    TTransMsg bare;
    EXPECT_EQ(delayMs(bare), 0);
}

TEST_F(TTransMsgTest, UnknownOrUnusableActionsStayAsUnknownActionsThatKeepTheirText)
{
    struct Case {
        const char* incoming;
        const char* outgoing;
        const char* error;
    };
    // The report names at most the first four characters, the tag, while the action keeps the
    // whole text: XYZ1abc is reported as XYZ1. A known tag is just as unusable when it is
    // registered for the other direction, with type 0 or without a usage.
    const Case cases[] = {
        {"XYZ1abc", "TsOu", "1|Incoming Action corrupt or not supported: XYZ1"},
        {"TsIn", "TsIn5", "1|Outgoing Action corrupt or not supported: TsIn"},  // incoming-only tag
        {"TsOu5", "TsOu", "1|Incoming Action corrupt or not supported: TsOu"},  // outgoing-only tag
        {"TsZ0x", "TsOu", "1|Incoming Action corrupt or not supported: TsZ0"},  // registered with type 0
        {"TsIn", "TsSm1", "1|Outgoing Action corrupt or not supported: TsSm"},  // registered without usage
        {"XY", "TsOu", "1|Incoming Action corrupt or not supported: XY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.incoming);
        TTransMsg translator;
        translator.load("t", c.incoming, c.outgoing, "", &errors);
        EXPECT_EQ(errors.take(), std::vector<std::string>{c.error});
        // The expected report itself tells which side is bad, so the table needs no extra column
        // for it.
        const bool incomingBad = std::string(c.error).find("Incoming") != std::string::npos;
        TTransAction* bad = incomingBad ? translator.getIncoming() : translator.getOutgoing();
        // The cast proves that a placeholder object was put in place, not a null pointer and not
        // an action of the wrong kind.
        auto* unknown = dynamic_cast<TTransUnknownAction*>(bad);
        ASSERT_NE(unknown, nullptr);
        EXPECT_STREQ(unknown->getKeptText().c_str(), incomingBad ? c.incoming : c.outgoing);
        EXPECT_EQ(unknown->getOwner(), incomingBad ? kActionIncoming : kActionOutgoing);
        EXPECT_EQ(unknown->getTranslator(), &translator);
        TTransEvent event;
        // An unknown incoming action must never trigger its translator.
        EXPECT_FALSE(unknown->matchIncoming(event));
    }
}

TEST_F(TTransMsgTest, ActionTextThatCannotBeReadThrowsWithoutLeaks)
{
    TTransMsg translator;
    // Here the tag is known but the text behind it cannot be read. That throws out of load for
    // either direction, and nothing is added to the reports.
    EXPECT_THROW(translator.load("t", "TsBo!", "TsOu", "", &errors), Exception);
    EXPECT_THROW(translator.load("t", "TsIn", "TsBo!", "", &errors), Exception);
    EXPECT_TRUE(errors.take().empty());
}

TEST_F(TTransMsgTest, ExecuteOutgoingRunsOnlyWhenActiveAndReportsTheActionsBit)
{
    TTransContext context;
    ActivityBits bits = 0;
    // The counter is shared by all test actions, so only the difference from this value says
    // something about this test.
    const int before = TestAction::runs.load();

    auto inactive = withOptions("Actv00");
    inactive->executeOutgoing(context, bits);
    EXPECT_EQ(TestAction::runs.load(), before);
    EXPECT_EQ(bits, 0u);

    auto active = withOptions("Actv01");
    active->executeOutgoing(context, bits);
    EXPECT_EQ(TestAction::runs.load(), before + 1);
    EXPECT_EQ(bits, kActivityOtherOut); // type None

    TTransMsg noAction;
    // A new translator is inactive; the reset makes it active, so that the missing action is the
    // one reason why nothing runs.
    noAction.resetOptions();
    noAction.executeOutgoing(context, bits);
    EXPECT_EQ(TestAction::runs.load(), before + 1);
}

TEST_F(TTransMsgTest, PerTypeCountsFollowActionsAndOwners)
{
    TTransList preset;
    auto* translator = new TTransMsg();
    // The owner is set before loading, so the preset's counts must follow the actions as they are
    // put in. Adding the translator to the list afterwards must not count them twice.
    translator->setOwner(&preset);
    translator->load("t", "TsIn", "TsOu", "", &errors);
    preset.addTranslator(translator);
    EXPECT_EQ(preset.getIncomingCount(kEventMidi), 1);
    EXPECT_EQ(preset.getOutgoingCount(kEventNone), 1);

    // Replacing an action has to take the old type out of the counts and add the new one: None
    // falls to 0 and Midi rises to 1.
    translator->setOutgoing(createBoth(kActionOutgoing));
    EXPECT_EQ(preset.getOutgoingCount(kEventNone), 0);
    EXPECT_EQ(preset.getOutgoingCount(kEventMidi), 1);

    // The unreadable incoming action is counted under the unknown type, and the empty outgoing
    // text removes that action from the counts altogether.
    translator->loadActions("XYZ1", "", &errors);
    EXPECT_EQ(preset.getIncomingCount(kEventMidi), 0);
    EXPECT_EQ(preset.getIncomingCount(kEventUnknown), 1);
    EXPECT_EQ(preset.getOutgoingCount(kEventMidi), 0);

    TTransList other;
    // A change of owner moves the counts with it, although the translator still stands in the
    // first preset's list.
    translator->setOwner(&other);
    EXPECT_EQ(preset.getIncomingCount(kEventUnknown), 0);
    EXPECT_EQ(other.getIncomingCount(kEventUnknown), 1);
    // Given back before the clear, so that the counts are taken from the preset that held the
    // translator in its list. After clear() the pointer must not be used.
    translator->setOwner(&preset);

    preset.clear();
    EXPECT_EQ(preset.getTranslatorCount(), 0);
    EXPECT_EQ(preset.getIncomingCount(kEventUnknown), 0);
    EXPECT_EQ(other.getIncomingCount(kEventUnknown), 0);
}

TEST_F(TTransMsgTest, ClearedPresetsTranslatorIsDeletedByTheLastRelease)
{
    auto* preset = new TTransList();
    auto* translator = new TTransMsg();
    translator->setOwner(preset);
    translator->load("t", "TsIn", "TsOu", "", &errors);
    preset->addTranslator(translator);

    // The two holds bring the pending count to 2. Deleting the preset takes one off, leaving 1, so
    // the first release gives 0 and the second gives -1, which is the value that deletes.
    translator->retain();
    translator->retain();
    const int destroyedBefore = TestAction::destroyed.load();
    delete preset; // clears
    EXPECT_TRUE(translator->hasLeftPreset());
    EXPECT_EQ(TestAction::destroyed.load(), destroyedBefore);

    translator->release();
    // A count of 0 still means alive, so the translator can be asked here; after the following
    // release it cannot.
    EXPECT_EQ(translator->getPendingCount(), 0);
    EXPECT_EQ(TestAction::destroyed.load(), destroyedBefore);
    translator->release(); // to -1: deletes the translator and its two actions
    EXPECT_EQ(TestAction::destroyed.load(), destroyedBefore + 2);
}

TEST_F(TTransMsgTest, IdleTranslatorGoesWithItsPreset)
{
    const int destroyedBefore = TestAction::destroyed.load();
    {
        TTransList preset;
        auto* translator = new TTransMsg();
        translator->setOwner(&preset);
        translator->load("t", "TsIn", "TsOu", "", &errors);
        preset.addTranslator(translator);
        translator->retain();
        // Returning to 0 must not delete, or the preset would be left with a dangling pointer. The
        // preset's own destruction then takes the count to -1.
        translator->release(); // back to 0: still owned
        EXPECT_EQ(TestAction::destroyed.load(), destroyedBefore);
    }
    EXPECT_EQ(TestAction::destroyed.load(), destroyedBefore + 2);
}

TEST_F(TTransMsgTest, ResetOptionsGivesDefaultsAndAFreshId)
{
    TTransMsg translator;
    // A newly built translator differs from a reset one: it is inactive until its options are
    // reset or read.
    EXPECT_FALSE(translator.isActive());
    EXPECT_TRUE(translator.isPassOn());
    translator.resetOptions();
    const int32_t first = translator.getId();
    // Reading options gives a new id as well, and it accepts a null collector.
    translator.parseOptions("Actv00Stop01OutO00", nullptr);
    EXPECT_NE(translator.getId(), first);
    translator.resetOptions();
    EXPECT_TRUE(translator.isActive());
    EXPECT_FALSE(translator.isStop());
    EXPECT_TRUE(translator.isPassOn());
    EXPECT_TRUE(translator.getKeptOptions().isEmpty());
}

TEST_F(TTransMsgTest, PresetNameFallsBackToUnnamed)
{
    TTransList preset;
    EXPECT_STREQ(preset.getName().c_str(), "(unnamed)");
    preset.setName("Main");
    EXPECT_STREQ(preset.getName().c_str(), "Main");
}

} // namespace

namespace {

// Option texts come from project files: scrambled ones must end in a report
// or an exception, and what was read must survive writing back.
TEST_F(TTransMsgTest, ScrambledOptionTextsNeverBreakTheTranslator)
{
    // Mostly fragments, so that joining them cuts options short, runs numbers together and puts
    // tags inside other tags.
    const char* pieces[] = {"Actv", "Stop", "OutO", "Dlay", "StMa", "01", "00", "ZZ", "5", ":Millis", ":Seconds",
                            "ga", "-", "$", "0x", "0004", "abcd", "0001", "oo=pp+1", "99999999999", ":", "Sec",
                            "StMa00000001", "0=0", "99", "0", "StMa00000002oo=1"};
    const int pieceCount = static_cast<int>(sizeof(pieces) / sizeof(pieces[0]));
    // A fixed seed makes every run produce the same texts, so a failing round can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed](int range) {
        // Unsigned arithmetic wraps by definition, which this generator relies on. The upper bits
        // are used because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(range));
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = 1 + next(6);
        for (int k = 0; k < n; ++k)
            text += pieces[next(pieceCount)];
        SCOPED_TRACE(text);
        TTransMsg translator;
        try {
            translator.load("t", "TsIn", "TsOu", text.c_str(), &errors);
        } catch (const Exception&) {
            continue; // unreadable rules: the reader leaves such a translator out
        }
        const std::string kept = translator.getKeptOptions().c_str();
        // The rest must be the exact tail of the input. For Actv01Stop with the rest Stop, the
        // comparison starts at 10 - 4 = 6; an empty rest compares equal at the very end.
        EXPECT_EQ(text.compare(text.size() - kept.size(), kept.size(), kept), 0);

        TTransMsg again;
        const TString written = translator.optionsToText();
        try {
            again.load("t", "TsIn", "TsOu", written, nullptr);
        } catch (const Exception& e) {
            ADD_FAILURE() << "the written text " << written.c_str() << " does not read: " << e.what();
            continue;
        }
        // Compared with the written text and not the input, because the first writing may change
        // the form of a value; after that it must be stable.
        EXPECT_STREQ(again.optionsToText().c_str(), written.c_str()) << "reading it back changes nothing";
        ASSERT_EQ(again.getRules() != nullptr, translator.getRules() != nullptr);
        if (again.getRules() != nullptr) {
            EXPECT_EQ(again.getRules()->count(), translator.getRules()->count());
        }
        EXPECT_EQ(again.isActive(), translator.isActive());
        EXPECT_EQ(again.isStop(), translator.isStop());
        EXPECT_EQ(again.isPassOn(), translator.isPassOn());
        EXPECT_EQ(again.getOutgoing()->getDelayUnit(), translator.getOutgoing()->getDelayUnit());
        EXPECT_EQ(again.getOutgoing()->getDelay(), translator.getOutgoing()->getDelay());
        EXPECT_STREQ(again.getKeptOptions().c_str(), kept.c_str());
        errors.take();
    }
}

} // namespace

namespace {

// Whatever the writer writes, the reader reads to the same options: checked
// over texts scrambled from whole options, repeats and stray rests.
TEST_F(TTransMsgTest, WrittenOptionsAlwaysReadBackToTheSameOptions)
{
    // Whole options this time, with loose digits and bare tags between them, so that repeats and
    // numbers running into a rest come up often.
    const char* pieces[] = {"Actv01", "Actv99", "Actv00", "Stop01", "Stop7F", "OutO00", "OutO01",
                            "StMa000000010=0", "StMa00000001oo=1", "StMa00000001oo=pp+1", "StMa00000000",
                            "Dlay5:Millis", "Dlay0x10:Seconds", "Dlayga:Millis", "0", "9", "StMa0", "Actv",
                            "Dlay", "x", ":Millis"};
    const int pieceCount = static_cast<int>(sizeof(pieces) / sizeof(pieces[0]));
    uint32_t seed = 424242;
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(range));
    };
    // Counts the rounds that got through both loads, since rounds with unreadable rules are passed
    // over without checking anything.
    int compared = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        const int n = 1 + next(6);
        for (int k = 0; k < n; ++k)
            text += pieces[next(pieceCount)];
        TTransMsg translator;
        try {
            translator.load("t", "TsIn", "TsOu", text.c_str(), nullptr);
        } catch (const Exception&) {
            continue; // unreadable rules: such a translator is left out, nothing is written
        }
        const TString written = translator.optionsToText();
        SCOPED_TRACE(text + " written as " + written.c_str());
        TTransMsg again;
        try {
            again.load("t", "TsIn", "TsOu", written, nullptr);
        } catch (const Exception& e) {
            ADD_FAILURE() << "the written options do not read: " << e.what();
            continue;
        }
        ++compared;
        EXPECT_EQ(again.isActive(), translator.isActive());
        EXPECT_EQ(again.isStop(), translator.isStop());
        EXPECT_EQ(again.isPassOn(), translator.isPassOn());
        EXPECT_EQ(again.getOutgoing()->getDelayUnit(), translator.getOutgoing()->getDelayUnit());
        EXPECT_EQ(again.getOutgoing()->getDelay(), translator.getOutgoing()->getDelay());
        // No rules at all gives -1, which keeps it apart from StMa00000000, a rule set that exists
        // and has 0 entries.
        EXPECT_EQ(again.getRules() != nullptr ? again.getRules()->count() : -1,
                  translator.getRules() != nullptr ? translator.getRules()->count() : -1);
        EXPECT_STREQ(again.getKeptOptions().c_str(), translator.getKeptOptions().c_str());
        EXPECT_STREQ(again.optionsToText().c_str(), written.c_str());
    }
    // Guards the test itself: if the scrambled texts nearly all threw, the loop would pass without
    // having compared much.
    EXPECT_GT(compared, 1000);
}

} // namespace
