/*
 * Exercises the built-in actions that do nothing, switch processing on or off, and change presets.
 * Texts are turned into actions through the registry and then checked for reading and writing,
 * descriptions, running as outgoing actions and matching as incoming triggers. The run tests share
 * a fixture whose parameters point to a recording log and a recording listener, so side effects
 * can be compared as lists. Most tests are tables of cases, where the text names the action and
 * its mode.
 */
#include "engine/ActionTypeRegistry.h"
#include "engine/TDefaultLogListener.h"
#include "engine/TEngineEnabledCallback.h"
#include "engine/TEngineEnabledListener.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TTransContext.h"
#include "engine/TTransEnableAction.h"
#include "engine/TTransEvent.h"
#include "engine/TTransList.h"
#include "engine/TTransNoneAction.h"
#include "engine/TTransPresetChangeAction.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Tr::TTransAction;
using Tr::TTransPresetChangeAction;

class LogLines : public Tr::TDefaultLogListener {
public:
    void log(const Tr::TString& text) override { lines.push_back(text.c_str()); }
    std::vector<std::string> lines;
};

// Creates the action from the tag and then has it read the whole text. An unknown tag gives a null
// pointer, while an exception from fromText passes through to the test.
std::unique_ptr<TTransAction> create(const char* text, int32_t owner = Tr::kActionOutgoing)
{
    Tr::registerBuiltInActionTypes();
    std::unique_ptr<TTransAction> made(Tr::createActionFromText(text, owner));
    if (made)
        made->fromText(text);
    return made;
}

std::string errorOf(const char* text)
{
    Tr::registerBuiltInActionTypes();
    // Only the tag is used for creating, so a message caught below comes from fromText reading the
    // damaged text. The text must have at least four characters.
    std::unique_ptr<TTransAction> made(Tr::createActionFromText(Tr::TString(text, 4), Tr::kActionOutgoing));
    if (!made)
        return "(no action)";
    try {
        made->fromText(text);
    } catch (const Tr::Exception& e) {
        return e.what();
    }
    // The bracketed results differ from the messages expected in the table, so a missing action or
    // a missing exception shows up as a mismatch.
    return "(no error)";
}

TEST(ControlActionsTest, RegisteredWithTypeLevelAndUsage)
{
    struct Case {
        const char* text;
        Tr::TTransEventType type;
        int32_t level;
    };
    const Case cases[] = {
        {"None", Tr::kEventNone, 0},
        {"EnDi01", Tr::kEventSpecial, 0},
        {"Pres000000", Tr::kEventPresetChange, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto made = create(c.text);
        ASSERT_NE(nullptr, made);
        EXPECT_EQ(c.type, made->getType());
        EXPECT_EQ(c.level, made->getRequiredLevel());
        EXPECT_EQ(3, made->getUsage());
        Tr::TActionTypeInfo info{};
        // The type is held twice, in the registry record and in the action itself, and the two
        // have to agree.
        ASSERT_TRUE(Tr::findActionType(Tr::TString(c.text, 4), info));
        EXPECT_EQ(c.type, info.type);
    }
}

TEST(ControlActionsTest, TextsReadAndWriteBack)
{
    struct Case {
        const char* text;
        int consumed;
        const char* written;
    };
    // "Pres020004Main" takes 4 characters of tag, 2 of mode, 4 of length and 4 of name, 14 in all.
    // Anything after that is left unread. Some spellings are normalised on writing: the number
    // 00012 becomes 12, and GA becomes ga.
    const Case cases[] = {
        {"None", 4, "None"},
        {"NoneAndMore", 4, "None"},
        {"EnDi00", 6, "EnDi00"},
        {"EnDi01", 6, "EnDi01"},
        {"EnDi02x", 6, "EnDi02"},
        {"Pres000000", 10, "Pres000000"},
        {"Pres010000", 10, "Pres010000"},
        {"Pres020004Main", 14, "Pres020004Main"},
        {"Pres0300012", 11, "Pres0312"},
        {"Pres0312", 8, "Pres0312"},
        {"Pres040004Main", 14, "Pres040004Main"},
        {"Pres040004MainRest", 14, "Pres040004Main"},
        {"Pres05pp", 8, "Pres05pp"},
        {"Pres05GA", 8, "Pres05ga"},
        {"Pres060000", 10, "Pres060000"},
        {"Pres07-1", 8, "Pres07-1"},
        {"Pres080000", 10, "Pres080000"},
        {"Pres090000", 10, "Pres090000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto made = create(c.text);
        ASSERT_NE(nullptr, made);
        // create has already read the text but drops the count, so a second action is made to
        // check how many characters were consumed.
        std::unique_ptr<TTransAction> fresh(Tr::createActionFromText(c.text, Tr::kActionOutgoing));
        EXPECT_EQ(c.consumed, fresh->fromText(c.text));
        EXPECT_STREQ(c.written, made->toText().c_str());
        // The written form has to be stable: reading it and writing it again must change nothing,
        // even where the first text was spelled differently.
        auto again = create(made->toText().c_str());
        EXPECT_STREQ(c.written, again->toText().c_str());
    }
}

TEST(ControlActionsTest, CorruptTextsThrowTheirMessage)
{
    struct Case {
        const char* text;
        const char* error;
    };
    // Modes run from 00 to 02 for EnDi and from 00 to 09 for Pres. In the last two cases the mode
    // is valid but the name field is broken, for example nine characters announced and four
    // present, and the message is a different one.
    const Case cases[] = {
        {"EnDi03", "corrupt enable/disable action"},
        {"EnDiZZ", "corrupt enable/disable action"},
        {"EnDi1", "corrupt enable/disable action"},
        {"EnDi-1", "corrupt enable/disable action"},
        {"Pres0A", "corrupt preset change action"},
        {"Pres0A0000", "corrupt preset change action"},
        // Shorter than its own reader needs; "Pres090000" is the valid text.
        {"Pres09", "corrupt preset change action"},
        {"PresZZ0000", "corrupt preset change action"},
        {"Pres03xyz", "corrupt preset change action"},
        {"Pres0400", "Wrong string format"},
        {"Pres040009Main", "Wrong string format"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.error, errorOf(c.text)) << c.text;

    // These texts lack the tag, so the registry could not supply an action to read them. The
    // object is built directly instead.
    Tr::TTransNoneAction none(Tr::kActionOutgoing);
    for (const char* text : {"", "Non", "none", "Nope"}) {
        try {
            none.fromText(text);
            // Reached only if fromText did not throw, which would otherwise go unnoticed.
            ADD_FAILURE() << text;
        } catch (const Tr::Exception& e) {
            EXPECT_STREQ("corrupt none action", e.what()) << text;
        }
    }
}

TEST(ControlActionsTest, DescriptionsByModeCommandAndRole)
{
    struct Case {
        const char* text;
        int32_t owner;
        const char* description;
    };
    // Modes 02, 04 and 06 name a preset, while 03, 05 and 07 give a number, where a variable
    // appears by name, not by value. The owner changes the wording for modes 08 and 09: an
    // outgoing action gives an order, an incoming one reports an event.
    const Case cases[] = {
        {"None", Tr::kActionOutgoing, "(none)"},
        {"EnDi00", Tr::kActionOutgoing, "Disable Processing"},
        {"EnDi01", Tr::kActionOutgoing, "Enable Processing"},
        {"EnDi02", Tr::kActionIncoming, "Project Opened"},
        {"Pres000000", Tr::kActionOutgoing, "activate only next preset"},
        {"Pres010000", Tr::kActionOutgoing, "activate only previous preset"},
        {"Pres020004Main", Tr::kActionOutgoing, "activate only preset \"Main\""},
        {"Pres03ga", Tr::kActionOutgoing, "activate only preset number ga"},
        {"Pres040004Main", Tr::kActionIncoming, "activate preset \"Main\""},
        {"Pres0512", Tr::kActionOutgoing, "activate preset number 12"},
        {"Pres060004Main", Tr::kActionOutgoing, "deactivate preset \"Main\""},
        {"Pres07pp", Tr::kActionIncoming, "deactivate preset number pp"},
        {"Pres080000", Tr::kActionOutgoing, "activate this preset"},
        {"Pres080000", Tr::kActionIncoming, "on activation of this preset"},
        {"Pres090000", Tr::kActionOutgoing, "deactivate this preset"},
        {"Pres090000", Tr::kActionIncoming, "on deactivation this preset"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.description, create(c.text, c.owner)->describe().c_str()) << c.text << " " << c.owner;
}

TEST(ControlActionsTest, NoneActionIsDoneWithoutEffectAndNeverMatches)
{
    auto none = create("None", Tr::kActionIncoming);
    Tr::TTransEvent event;
    // The event has the action's own type, so the false result cannot be due to differing types.
    event.type = Tr::kEventNone;
    EXPECT_FALSE(none->matchIncoming(event));
    Tr::TTransContext context;
    EXPECT_TRUE(create("None")->executeOutgoing(context));

    // Assign copies the delay; a clone starts without one.
    Tr::TTransNoneAction source(Tr::kActionOutgoing);
    source.setDelay(Tr::kDelaySeconds, Tr::ValueOrVariable::constant(3));
    Tr::TTransNoneAction target(Tr::kActionOutgoing);
    target.assign(source);
    EXPECT_EQ(Tr::kDelaySeconds, target.getDelayUnit());
    std::unique_ptr<TTransAction> copy(source.clone());
    EXPECT_EQ(Tr::kDelayNone, copy->getDelayUnit());
    EXPECT_EQ(Tr::kActionOutgoing, copy->getOwner());
}

class EnabledRecorder : public Tr::TEngineEnabledListener {
public:
    void engineEnabledChanged(int32_t enabled) override { changes.push_back(enabled); }
    // Holds one entry for each notification, so a change that was not announced, or was announced
    // twice, shows in the list.
    std::vector<int32_t> changes;
};

// Provides a context for running actions at preset 1, translator 2, which the log writes as
// "01.02". Logging is switched on in both directions, and all ten local variables start at 0.
class ControlActionsRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        params.logListener = &log;
        params.logOutgoingEnabled = 1;
        params.logIncomingEnabled = 1;
        params.addEnabledListener(&listener);
        context.params = &params;
        context.presetIndex = 1;
        context.translatorIndex = 2;
        context.locals = locals;
    }

    Tr::TGlobalTranslateParams params;
    LogLines log;
    EnabledRecorder listener;
    Tr::TTransContext context;
    int32_t locals[10] = {};
};

TEST_F(ControlActionsRunTest, EnableActionSwitchesProcessingAndTellsTheListenersOnChange)
{
    // Processing is on at the start, so this first run is a real change and is reported to the
    // listener as 0.
    EXPECT_TRUE(create("EnDi00")->executeOutgoing(context));
    EXPECT_FALSE(params.isEnabled());
    EXPECT_TRUE(create("EnDi00")->executeOutgoing(context)); // no change: nobody told
    EXPECT_TRUE(create("EnDi01")->executeOutgoing(context));
    EXPECT_TRUE(params.isEnabled());
    EXPECT_EQ((std::vector<int32_t>{0, 1}), listener.changes);
    // Three runs give three log lines but only two notifications: logging does not depend on
    // whether the state changed.
    EXPECT_EQ((std::vector<std::string>{"OUT  01.02: disabled processing", "OUT  01.02: disabled processing",
                                        "OUT  01.02: enabled processing"}),
              log.lines);
}

TEST_F(ControlActionsRunTest, ProjectOpenedModeIsReadButThrowsWhenRunAsOutgoingAction)
{
    // Reading this mode succeeds, because it is meant for triggers. Only running it is refused,
    // and then neither the state nor the listener is touched.
    auto opened = create("EnDi02");
    ASSERT_NE(nullptr, opened);
    try {
        opened->executeOutgoing(context);
        ADD_FAILURE() << "no exception";
    } catch (const Tr::Exception& e) {
        EXPECT_STREQ("Wrong type for Outgoing TTransEnableAction", e.what());
    }
    EXPECT_TRUE(params.isEnabled());
    EXPECT_TRUE(listener.changes.empty());
}

TEST_F(ControlActionsRunTest, EnableTriggerMatchesItsSpecialEvent)
{
    Tr::TTransEvent event;
    event.type = Tr::kEventSpecial;
    event.params = &params;
    event.presetIndex = 3;
    // Tries every mode against every value of arg1. Of the nine pairs only the three equal ones
    // match, and each match writes one log line.
    for (int32_t mode = 0; mode <= 2; ++mode) {
        // The mode is written as two hex digits, so 2 gives "EnDi02".
        auto trigger = create(Tr::TString::format("EnDi%02X", mode).c_str(), Tr::kActionIncoming);
        for (int32_t what = 0; what <= 2; ++what) {
            event.arg1 = what;
            EXPECT_EQ(mode == what, trigger->matchIncoming(event)) << mode << " " << what;
        }
    }
    EXPECT_EQ((std::vector<std::string>{"IN   03.00: Disable Processing", "IN   03.00: Enable Processing",
                                        "IN   03.00: Project Opened"}),
              log.lines);
}

// Takes the place of the preset handler and notes what each command carries. It also checks that
// the action passes itself along and that it is a preset change action.
class CommandRecorder : public Tr::TEngineEnabledCallback {
public:
    struct Call {
        int32_t command;
        std::string name;
        int32_t number;
        // Needed for comparing whole lists of calls in a single expectation.
        bool operator==(const Call& o) const { return command == o.command && name == o.name && number == o.number; }
    };
    bool executePresetCommand(Tr::TTransAction* action, int32_t command, const Tr::TString& presetName,
                              int32_t presetNumber) override
    {
        EXPECT_NE(nullptr, dynamic_cast<TTransPresetChangeAction*>(action));
        calls.push_back(Call{command, presetName.c_str(), presetNumber});
        return false; // the action does not look at it
    }
    std::vector<Call> calls;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay in the
// same one as the recorder. Without it a failed comparison would print the raw bytes of a call.
void PrintTo(const CommandRecorder::Call& c, std::ostream* os)
{
    *os << "{" << c.command << ", \"" << c.name << "\", " << c.number << "}";
}

TEST_F(ControlActionsRunTest, PresetChangeHandsItsCommandToThePresetHandler)
{
    CommandRecorder handler;
    params.presetCommandTarget = &handler;
    // Variables are resolved when the action runs: "Pres03pp" hands over 4 and "Pres05ga" hands
    // over 7.
    locals[1] = 4;        // pp
    params.globals[0] = 7; // ga
    for (const char* text : {"Pres000000", "Pres020004Main", "Pres03pp", "Pres05ga", "Pres0712", "Pres090000"})
        EXPECT_TRUE(create(text)->executeOutgoing(context)) << text;
    // Whatever a mode does not use arrives as an empty name or as 0.
    EXPECT_EQ((std::vector<CommandRecorder::Call>{
                  {0, "", 0}, {2, "Main", 0}, {3, "", 4}, {5, "", 7}, {7, "", 12}, {9, "", 0}}),
              handler.calls);
    // The log shows the variable's name, although the handler was given its value 4.
    EXPECT_EQ("OUT  01.02: activate only preset number pp", log.lines.at(2));
}

TEST_F(ControlActionsRunTest, PresetChangeWithoutATargetReportsNothingDone)
{
    // With no handler the action returns false and writes no log line, so the log does not claim
    // something that was not done.
    params.presetCommandTarget = nullptr;
    EXPECT_FALSE(create("Pres000000")->executeOutgoing(context));
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(ControlActionsRunTest, PresetChangeTriggersMatchActivationsAndDeactivations)
{
    params.globals[1] = 2; // gb
    Tr::TTransList thisPreset;
    thisPreset.setName("Mine");

    struct Case {
        const char* text;
        int32_t activated; // arg1
        int32_t index;     // arg2
        const char* name;  // text
        bool match;
    };
    // A trigger needs the right direction in arg1, 1 for activation and 0 for deactivation, and
    // the right preset. Modes 04 and 06 compare the name, 05 and 07 the number. With gb at 2,
    // "Pres05gb" matches index 2 but not 3. The last two rows hold modes that only make sense as
    // commands, and they match nothing.
    const Case cases[] = {
        {"Pres040004Main", 1, 0, "Main", true},
        {"Pres040004Main", 0, 0, "Main", false},
        {"Pres040004main", 1, 0, "Main", false}, // names compare exactly
        {"Pres060004Main", 0, 5, "Main", true},
        {"Pres060004Main", 1, 5, "Main", false},
        {"Pres05gb", 1, 2, "x", true},
        {"Pres05gb", 1, 3, "x", false},
        {"Pres0502", 0, 2, "x", false},
        {"Pres0702", 0, 2, "x", true},
        {"Pres080000", 1, 1, "Mine", true}, // the translator's own preset is 1
        {"Pres080000", 1, 4, "Other", false},
        {"Pres090000", 0, 1, "Mine", true},
        {"Pres090000", 1, 1, "Mine", false},
        {"Pres090000", 0, -1, "Mine", false}, // a preset no longer in the project
        {"Pres000000", 1, 0, "Main", false},
        {"Pres020004Main", 1, 0, "Main", false},
    };
    for (const Case& c : cases) {
        Tr::TTransEvent event;
        event.type = Tr::kEventPresetChange;
        event.params = &params;
        event.arg1 = c.activated;
        event.arg2 = c.index;
        event.text = c.name;
        event.locals[1] = c.index;
        event.preset = &thisPreset;
        // This is the preset the trigger itself belongs to. Modes 08 and 09 match only if arg2 is
        // the same index, so 4 and -1 fail.
        event.presetIndex = 1;
        event.translatorIndex = 6;
        EXPECT_EQ(c.match, create(c.text, Tr::kActionIncoming)->matchIncoming(event))
            << c.text << " arg1 " << c.activated << " arg2 " << c.index;
    }
    // One line for each of the six matching rows, in table order, so a failed match leaves no
    // trace. The modes for the trigger's own preset add its name in brackets.
    EXPECT_EQ((std::vector<std::string>{"IN   01.06: activate preset \"Main\"", "IN   01.06: deactivate preset \"Main\"",
                                        "IN   01.06: activate preset number gb", "IN   01.06: deactivate preset number 2",
                                        "IN   01.06: on activation of this preset (Mine)",
                                        "IN   01.06: on deactivation this preset (Mine)"}),
              log.lines);
}

TEST(ControlActionsCopyTest, AssignAndCloneCopyTheirFieldsOnly)
{
    auto pres = create("Pres05ga");
    TTransPresetChangeAction target(Tr::kActionOutgoing);
    // The target gets a delay that the source lacks, which makes it visible whether assign
    // overwrites it.
    target.setDelay(Tr::kDelayMillis, Tr::ValueOrVariable::constant(9));
    target.assign(*pres);
    EXPECT_STREQ("Pres05ga", target.toText().c_str());
    EXPECT_EQ(Tr::kDelayMillis, target.getDelayUnit()); // left as it was
    target.assign(*create("EnDi01"));                     // another class: nothing
    EXPECT_STREQ("Pres05ga", target.toText().c_str());

    std::unique_ptr<TTransAction> enable(create("EnDi01", Tr::kActionIncoming));
    // The clone below has to keep the text and the owner but not this delay.
    enable->setDelay(Tr::kDelaySeconds, Tr::ValueOrVariable::constant(1));
    std::unique_ptr<TTransAction> copy(enable->clone());
    EXPECT_STREQ("EnDi01", copy->toText().c_str());
    EXPECT_EQ(Tr::kActionIncoming, copy->getOwner());
    EXPECT_EQ(Tr::kDelayNone, copy->getDelayUnit());
}

} // namespace
