/*
 * Checks how two-character variable names map to indices, how those indices select a local or a
 * global slot, and how a value field is read as either a variable or a number. The later tests
 * cover the shared translate parameters: the enabled switch with its listeners, the statistics
 * counters and the log lines. Name and parse rules are held in tables that loops run through, so a
 * new case is mostly a new row. Each test builds its own arrays, contexts and listeners, so no
 * state passes between them.
 */
#include "engine/ActivityBits.h"
#include "engine/TDefaultLogListener.h"
#include "engine/TEngineEnabledListener.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TTransContext.h"
#include "engine/TTransEvent.h"
#include "engine/TTransEventType.h"
#include "engine/TransVariables.h"
#include "engine/ValueOrVariable.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Tr;

namespace {

struct NameCase {
    const char* text;
    int index; // as variableIndexFromName reads the two characters exactly
    int indexIgnoringCase; // as variableIndexFromText reads them
};

// Doubled letters oo to xx are the ten locals, 0 to 9. Globals start at 10 with 36 names per first
// letter, a to z before 0 to 9. The first letters run g to n, then y and z: "ga" is 10, "g9" is 10
// + 35 = 45, "na" is 10 + 7 * 36 = 262, and "ya" follows "n9" at 298. The last name, "z9", is 298
// + 36 + 35 = 369.
const NameCase kNameCases[] = {
    {"oo", 0, 0},     {"pp", 1, 1},     {"xx", 9, 9},     {"OO", -1, 0},    {"Xx", -1, 9},
    {"ga", 10, 10},   {"gg", 16, 16},   {"gz", 35, 35},   {"g0", 36, 36},   {"g9", 45, 45},
    {"go", 24, 24},   {"ha", 46, 46},   {"na", 262, 262}, {"n9", 297, 297}, {"ya", 298, 298},
    {"yy", 322, 322}, {"zz", 359, 359}, {"z9", 369, 369}, {"Ga", -1, 10},   {"GA", -1, 10},
    {"gA", -1, 10},   {"Z9", -1, 369},  {"og", -1, -1},   {"pq", -1, -1},   {"ox", -1, -1},
    {"oo", 0, 0},     {"fa", -1, -1},   {"oa", -1, -1},   {"xa", -1, -1},   {"fz", -1, -1},
    {"g!", -1, -1},   {"g{", -1, -1},   {"g`", -1, -1},   {"g/", -1, -1},   {"g:", -1, -1},
    {"yy", 322, 322}, {"{a", -1, -1},   {"0a", -1, -1},   {"aa", -1, -1},   {"ww", 8, 8},
};

} // namespace

TEST(TransVariables, indexFromNameAndTextFollowTheNamingTable)
{
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(c.text);
        // The exact reader rejects capitals, so "GA" gives -1 here and 10 from the two text
        // readers below.
        EXPECT_EQ(variableIndexFromName(c.text[0], c.text[1]), c.index);
        EXPECT_EQ(variableIndexFromText(c.text, 0), c.indexIgnoringCase);
        EXPECT_EQ(variableIndexFromText(TString(c.text), 0), c.indexIgnoringCase);
    }
}

TEST(TransVariables, indexFromTextNeedsTwoCharactersAtThePosition)
{
    EXPECT_EQ(variableIndexFromText("g", 0), -1);
    EXPECT_EQ(variableIndexFromText("", 0), -1);
    // The position counts from zero: at 1 the pair is "ga", while at 2 just "a" is left and the
    // result is -1.
    EXPECT_EQ(variableIndexFromText("xga", 1), 10);
    EXPECT_EQ(variableIndexFromText("xga", 2), -1);
    EXPECT_EQ(variableIndexFromText("xga", 7), -1);
    EXPECT_EQ(variableIndexFromText(TString("xga"), 2), -1);
    EXPECT_EQ(variableIndexFromText(TString("xga"), -1), -1);
    EXPECT_EQ(variableIndexFromText(nullptr, 0), -1);
}

TEST(TransVariables, everyIndexHasANameThatReadsBack)
{
    for (int i = 0; i < kVariableCount; ++i) {
        TString name = variableName(i);
        // An assert, because the next line reads both characters and needs them to exist.
        ASSERT_EQ(name.length(), 2) << i;
        EXPECT_EQ(variableIndexFromName(name.charAt(0), name.charAt(1)), i) << name;
    }
    EXPECT_EQ(variableName(0), "oo");
    EXPECT_EQ(variableName(9), "xx");
    EXPECT_EQ(variableName(10), "ga");
    EXPECT_EQ(variableName(36), "g0");
    EXPECT_EQ(variableName(297), "n9");
    EXPECT_EQ(variableName(298), "ya");
    EXPECT_EQ(variableName(369), "z9");
    // 370 is the first index past the 10 locals and 360 globals, and it has no name.
    EXPECT_TRUE(variableName(370).isEmpty());
    EXPECT_TRUE(variableName(-1).isEmpty());
}

TEST(TransVariables, localsAndGlobalsLiveApart)
{
    int32_t locals[kLocalVariableCount] = {};
    TGlobalVariable globals[kGlobalVariableCount];
    // The array is declared without an initializer, so its elements get a known value before
    // anything reads them.
    for (auto& g : globals)
        g = 0;

    // Global slots are the index less 10: index 3 lands in locals[3], 10 in globals[0] and 369 in
    // globals[359].
    setVariable(3, 33, locals, globals);
    setVariable(10, 1010, locals, globals);
    setVariable(369, -369, locals, globals);
    EXPECT_EQ(locals[3], 33);
    EXPECT_EQ(globals[0].load(), 1010);
    EXPECT_EQ(globals[359].load(), -369);
    EXPECT_EQ(getVariable(3, locals, globals), 33);
    EXPECT_EQ(getVariable(369, locals, globals), -369);

    // Out-of-range indices and missing arrays are harmless.
    setVariable(370, 1, locals, globals);
    setVariable(-1, 1, locals, globals);
    EXPECT_EQ(getVariable(370, locals, globals), 0);
    EXPECT_EQ(getVariable(-1, locals, globals), 0);
    // Index 12 is a global, so with no globals array the write is dropped and the read gives 0,
    // although locals are present.
    setVariable(12, 5, locals, nullptr);
    EXPECT_EQ(getVariable(12, locals, nullptr), 0);
    EXPECT_EQ(getVariable(3, nullptr, globals), 0);

    // The globals-only accessors never touch locals.
    EXPECT_EQ(getGlobal(3, globals), 0);
    setGlobal(3, 7, globals);
    EXPECT_EQ(locals[3], 33);
    EXPECT_EQ(getGlobal(10, globals), 1010);
    EXPECT_EQ(getGlobal(10, nullptr), 0);
}

namespace {

struct ParseCase {
    const char* text;
    // Counts from one, unlike the position taken by variableIndexFromText.
    int position;
    // Characters consumed; 0 means that no value was found at the position.
    int used;
    int32_t kind;
    int32_t value;
};

// Parsing stops at the first character that does not belong to the value, so "250:Millis" uses 3.
// "xz9" at position 2 skips the x and reads "z9" as index 369. "$1F" and "0x10" are hexadecimal,
// 16 + 15 = 31 and 16, and the prefix counts as used. "og" is not a variable name and has no
// digits, so nothing is used, and position 3 of "12" is already past the end.
const ParseCase kParseCases[] = {
    {"oo", 1, 2, kValueVariable, 0},
    {"GA", 1, 2, kValueVariable, 10},
    {"xz9", 2, 2, kValueVariable, 369},
    {"250:Millis", 1, 3, kValueConstant, 250},
    {"-5:Millis", 1, 2, kValueConstant, -5},
    {"$1F", 1, 3, kValueConstant, 31},
    {"0x10", 1, 4, kValueConstant, 16},
    {"0005", 1, 4, kValueConstant, 5},
    {":Millis", 1, 0, kValueConstant, 0},
    {"", 1, 0, kValueConstant, 0},
    {"og", 1, 0, kValueConstant, 0},
    {"12", 3, 0, kValueConstant, 0},
};

} // namespace

TEST(ValueOrVariableTest, parseReadsVariableNamesBeforeNumbers)
{
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(testing::Message() << c.text << " @" << c.position);
        // Starts from a value that no row expects, so the rows with nothing used prove that a
        // failed parse still overwrites the result with constant 0.
        ValueOrVariable v = ValueOrVariable::constant(99);
        EXPECT_EQ(parseValueOrVariable(TString(c.text), c.position, v), c.used);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.value, c.value);
    }
}

TEST(ValueOrVariableTest, textFormsAndDescriptions)
{
    EXPECT_EQ(valueOrVariableText(ValueOrVariable::constant(-12)), "-12");
    EXPECT_EQ(valueOrVariableText(ValueOrVariable::variable(24)), "go");
    // Kind 2 is neither a constant nor a variable: it has no text form, yet the description at the
    // end of this test still shows its value.
    EXPECT_EQ(valueOrVariableText(ValueOrVariable{2, 5}), "");

    TGlobalTranslateParams params;
    int32_t locals[kLocalVariableCount] = {};
    locals[1] = 42;
    TTransContext context;
    context.params = &params;
    context.locals = locals;
    params.globals[0] = 300;

    // With a context a variable is described by its current value: index 1 reads locals[1], 42,
    // and index 10 reads globals[0], 300. Without a context there is nothing to read, so the name
    // is given instead.
    EXPECT_EQ(describeValueOrVariable(ValueOrVariable::variable(1), &context), "42");
    EXPECT_EQ(describeValueOrVariable(ValueOrVariable::variable(10), &context), "300");
    EXPECT_EQ(describeValueOrVariable(ValueOrVariable::variable(1), nullptr), "pp");
    EXPECT_EQ(describeValueOrVariable(ValueOrVariable::constant(7), &context), "7");
    EXPECT_EQ(describeValueOrVariable(ValueOrVariable{2, 5}, nullptr), "5");
}

TEST(ValueOrVariableTest, theTwoReadersDifferOnlyForOtherKinds)
{
    TGlobalTranslateParams params;
    int32_t locals[kLocalVariableCount] = {};
    locals[0] = 11;
    params.globals[359] = -4;
    TTransContext context;
    context.params = &params;
    context.locals = locals;

    const ValueOrVariable odd{2, 77};
    // For an unknown kind the reader that takes arrays gives 0, while the one that takes a context
    // hands back the stored number.
    EXPECT_EQ(getValueOrVariable(odd, locals, params.globals), 0);
    EXPECT_EQ(getValueOrVariable(odd, context), 77);

    // One local, one global and one constant, so both readers are compared on each path they
    // share.
    for (const ValueOrVariable& v : {ValueOrVariable::variable(0), ValueOrVariable::variable(369),
                                     ValueOrVariable::constant(-9)}) {
        EXPECT_EQ(getValueOrVariable(v, locals, params.globals), getValueOrVariable(v, context));
    }
    EXPECT_EQ(getValueOrVariable(ValueOrVariable::variable(369), context), -4);

    // Reading through a context without arrays has to give 0 rather than follow a null pointer.
    TTransContext bare; // no params, no locals
    EXPECT_EQ(getValueOrVariable(ValueOrVariable::variable(369), bare), 0);
    EXPECT_EQ(getValueOrVariable(ValueOrVariable::variable(0), bare), 0);
}

TEST(ActivityBitsTest, bitsPerTypeAndDirection)
{
    struct Row {
        TTransEventType type;
        ActivityBits in;
        ActivityBits out;
    };
    // Types 5 to 7 and 9 to 13 share one pair of bits, 0x2000 in and 0x4000 out, so the bits alone
    // cannot tell them apart. Type 8 has a bit for output but none for input. Type 0 and the
    // numbers outside the table, 14 and -1, give no bit at all.
    const Row rows[] = {
        {0, 0, 0},         {1, 0x2, 0x4},       {2, 0x80, 0x100},    {3, 0x200, 0x400},
        {4, 0x20, 0x40},   {5, 0x2000, 0x4000}, {6, 0x2000, 0x4000}, {7, 0x2000, 0x4000},
        {8, 0, 0x800},     {9, 0x2000, 0x4000}, {10, 0x2000, 0x4000}, {11, 0x2000, 0x4000},
        {12, 0x2000, 0x4000}, {13, 0x2000, 0x4000}, {14, 0, 0},       {-1, 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(activityBitForType(true, r.type), r.in) << r.type;
        EXPECT_EQ(activityBitForType(false, r.type), r.out) << r.type;
    }
    EXPECT_EQ(kActivityMidiThru, 0x1000u);
    EXPECT_EQ(kActivityCustomOut, 0x10000u);
}

TEST(EventTypes, namesOfTheTypes)
{
    const char* expected[] = {"Unknown", "MIDI",  "Keystroke", "Mouse",   "Timer",  "Preset Change", "Special",
                              "None",    "WM Message", "Image", "Execute", "Legacy", "Tablet",        "Screen"};
    // The loop bound comes from the engine and the names from this array, so a new event type
    // needs a name added above or the loop reads past its end.
    for (int t = 0; t < kEventTypeCount; ++t)
        EXPECT_STREQ(eventTypeName(t), expected[t]);
    EXPECT_STREQ(eventTypeName(14), "Unknown");
    EXPECT_STREQ(eventTypeName(-3), "Unknown");
}

TEST(TransEvent, aNewEventIsAllZero)
{
    TTransEvent e;
    EXPECT_EQ(e.type, 0);
    EXPECT_EQ(e.params, nullptr);
    EXPECT_EQ(e.text, nullptr);
    EXPECT_EQ(e.data, nullptr);
    for (int32_t v : e.locals)
        EXPECT_EQ(v, 0);
}

namespace {

class RecordingEnabledListener : public TEngineEnabledListener {
public:
    // Keeps the values in call order, so a test can check both how often and with what the
    // listener was called.
    void engineEnabledChanged(int32_t enabled) override { calls.push_back(enabled); }
    std::vector<int32_t> calls;
};

class RecordingLog : public TDefaultLogListener {
public:
    void log(const TString& text) override { lines.push_back(text); }
    std::vector<TString> lines;
};

} // namespace

TEST(GlobalTranslateParams, setEnabledNotifiesOnlyOnChangeInOrder)
{
    TGlobalTranslateParams params;
    RecordingEnabledListener a;
    RecordingEnabledListener b;
    params.addEnabledListener(&a);
    params.addEnabledListener(&b);
    params.addEnabledListener(&a); // already present

    params.setEnabled(1); // already enabled
    EXPECT_TRUE(a.calls.empty());
    params.setEnabled(0);
    params.setEnabled(0);
    params.setEnabled(1);
    // The four calls 1, 0, 0, 1 hold two real changes. Had the second add of the same listener
    // made another entry, this would read 0, 0, 1, 1.
    EXPECT_EQ(a.calls, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(b.calls, (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(params.isEnabled());
}

TEST(GlobalTranslateParams, initialStateAndReset)
{
    TGlobalTranslateParams params;
    EXPECT_EQ(params.enabled.load(), 1);
    EXPECT_EQ(params.logErrorsEnabled.load(), 0);
    EXPECT_EQ(params.logRulesEnabled.load(), 0);
    EXPECT_EQ(params.presetHandler.load(), nullptr);
    params.globals[5] = 9;
    params.stats.countEvent(kEventMidi);
    params.stats.countEvent(99); // outside the table: only the total moves
    params.stats.countAction(kEventTimer);
    EXPECT_EQ(params.stats.events.load(), 2);
    EXPECT_EQ(params.stats.eventsPerType[kEventMidi].load(), 1);
    EXPECT_EQ(params.stats.actionsPerType[kEventTimer].load(), 1);
    // Variables and statistics are cleared by separate calls; the checks below need both.
    params.resetVariables();
    params.stats.reset();
    EXPECT_EQ(params.globals[5].load(), 0);
    EXPECT_EQ(params.stats.events.load(), 0);
    EXPECT_EQ(params.stats.actionsPerType[kEventTimer].load(), 0);
}

TEST(GlobalTranslateParams, logLinesNeedTheirSwitchAndAListener)
{
    TGlobalTranslateParams params;
    RecordingLog log;
    TTransEvent event;
    event.presetIndex = 2;
    event.translatorIndex = 14;
    TTransContext context;
    context.presetIndex = 1;
    context.translatorIndex = 3;

    params.logError("lost"); // no listener yet
    params.logListener = &log;
    // The listener is set but the switches are still off, so these four calls must write nothing,
    // just as the call without a listener did.
    params.logError("off");
    params.logIncoming(event, "off");
    params.logOutgoing(context, "off", kEventTimer);
    params.logRule(event, "off", -1);
    EXPECT_TRUE(log.lines.empty());

    params.logErrorsEnabled = 1;
    params.logIncomingEnabled = 1;
    params.logOutgoingEnabled = 1;
    params.logRulesEnabled = 1;
    params.logError("Error in MIDI IN: x");
    params.logIncoming(event, "in");
    params.logOutgoing(context, "out", kEventTimer);
    params.logRule(event, "rule", -1);
    params.logRule(event, "rule", 4);
    // An assert, since the checks below index up to lines[4].
    ASSERT_EQ(log.lines.size(), 5u);
    EXPECT_EQ(log.lines[0], "Error in MIDI IN: x");
    // Incoming and rule lines take their numbers from the event, 2 and 14, and outgoing lines take
    // theirs from the context, 1 and 3. Both numbers are padded to two digits.
    EXPECT_EQ(log.lines[1], "IN   02.14: in");
    EXPECT_EQ(log.lines[2], "OUT  01.03: out");
    // The rule number is printed one higher than the index passed in, so -1 shows as 0 and 4 shows
    // as 5.
    EXPECT_EQ(log.lines[3], "RULE 02.14:0: rule");
    EXPECT_EQ(log.lines[4], "RULE 02.14:5: rule");
}
