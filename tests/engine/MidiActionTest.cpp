// The MIDI action on its own: text form, pattern parsing, descriptions,
// matching over several messages and the input port filter.

#include "engine/TGlobalTranslateParams.h"
#include "engine/TPresetHandler.h"
#include "engine/TTransEvent.h"
#include "engine/TTransList.h"
#include "engine/TTransMidiAction.h"
#include "engine/TransVariables.h"
#include "foundation/Exception.h"
#include "foundation/TIniFile.h"
#include "midi/MidiMessageText.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tr;

namespace {

std::string str(const TString& text)
{
    return std::string(text.c_str());
}

// Reads two digits per byte, so "B00740" becomes B0 07 40. A single digit left at the end is
// dropped.
std::vector<uint8_t> hexBytes(const std::string& text)
{
    std::vector<uint8_t> out;
    // Adding to i, rather than subtracting from the unsigned size, keeps an empty text from
    // wrapping round to a huge limit.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Gives the message of a failed read, or "(no error)" so that good and bad texts can share one
// table.
std::string errorOf(const std::string& text, int32_t owner = kActionIncoming)
{
    TTransMidiAction action(owner);
    try {
        action.fromText(text.c_str());
    } catch (const Exception& e) {
        return str(e.getMessage());
    }
    return "(no error)";
}

// Repeats the same variable, which shows that the limit of 200 counts positions in the pattern and
// not different names.
std::string manyVariables(int count)
{
    std::string text = "MID1";
    for (int i = 0; i < count; ++i)
        text += "pp";
    return text;
}

// ---------------------------------------------------------------------------
// Text form

struct RoundTripCase {
    const char* text;
    int32_t owner;
};

TEST(MidiActionText, EveryFormReadsBackToTheSameText)
{
    // An optional description comes first, as MIDD and a length-prefixed field. In the MID2 form
    // MIDA follows with a four-digit number of ports and one length-prefixed name for each, and
    // the rest is the message. In MIDA00010005Synth9000oo that is one port, five characters
    // "Synth" and the message 9000oo.
    const RoundTripCase cases[] = {
        {"MID1B0070F", kActionIncoming},
        {"MID1903Cpp", kActionIncoming},
        {"MID1", kActionOutgoing},
        {"MID2MIDA00010005Synth9000oo", kActionOutgoing},
        {"MID2MIDA00010005Synth9000oo", kActionIncoming},
        {"MID1MIDD0005Hello903C7F", kActionOutgoing},
        {"MID2MIDD0002hiMIDA00020001A0002BbB0gaz9", kActionOutgoing},
        {"MID2MIDA00010001AF07E7F0601F7", kActionIncoming},
        // A message that starts like the description tag keeps an empty
        // description field in front of it.
        {"MID1MIDD0000MIDD", kActionOutgoing},
        {"MID2MIDA00010001AMIDA", kActionOutgoing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TTransMidiAction action(c.owner);
        EXPECT_EQ(action.fromText(c.text), static_cast<int>(std::string(c.text).size()));
        EXPECT_EQ(str(action.toText()), c.text);
        std::unique_ptr<TTransAction> copy(action.clone());
        EXPECT_EQ(str(copy->toText()), c.text);
        // The role must survive cloning, because it decides whether port names mean inputs or
        // outputs.
        EXPECT_EQ(copy->getOwner(), c.owner);
    }
}

TEST(MidiActionText, MessageTextIsStoredTrimmedWithoutBlanksAndCaseKept)
{
    TTransMidiAction action(kActionIncoming);
    // Blanks and the tab disappear both around and inside the message, while upper and lower case
    // stay as typed.
    action.fromText("MID1  b0 07\tPP  ");
    EXPECT_EQ(str(action.getMessageText()), "b007PP");
    EXPECT_EQ(str(action.toText()), "MID1b007PP");
    EXPECT_EQ(str(action.describe()), "MIDI b0 07 PP");
    EXPECT_EQ(action.getByteCount(), 3);
    // Positions count from 0, and the variable is found whatever its case: PP at position 2 is the
    // same variable as pp.
    EXPECT_EQ(action.variableAtPosition(2), variableIndexFromName('p', 'p'));
}

TEST(MidiActionText, MalformedTextsGiveAClearError)
{
    // Blanks go first, then the length must be even, and only then is each pair looked at. B0G has
    // three characters and fails as a message, while "B0 0G" shrinks to B00G and fails on the pair
    // 0G, which is neither a byte nor a variable. The error quotes the pair in the case it was
    // typed.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "invalid MIDI message"},
        {"MI", "invalid MIDI message"},
        {"MIDX903C", "invalid MIDI message"},
        {"mid1903C", "invalid MIDI message"},
        {"MID1B07", "invalid MIDI message"},
        {"MID1B0Q7", "\"Q7\" is not a valid variable."},
        {"MID1b0q7", "\"q7\" is not a valid variable."},
        {"MID1B0G", "invalid MIDI message"},
        {"MID1B0 0G", "\"0G\" is not a valid variable."},
        {"MID1MIDD0009abc", "Wrong string format"},
        {"MID1MIDD00", "Wrong string format"},
        {"MID2MIDA00020001A", "Wrong string format"},
        {"MID2MIDA0001000", "Wrong string format"},
        {manyVariables(201), "Too many variables !"},
        {manyVariables(200), "(no error)"},
        {"MID2MIDAzzzz903C", "(no error)"}, // a count that is no number reads no names
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(errorOf(c.text), c.error);
    }
}

TEST(MidiActionText, AFailedParseLeavesNoUsablePattern)
{
    TTransMidiAction action(kActionIncoming);
    // A good pattern is read first, so that there is something a failed read could wrongly leave
    // behind.
    action.fromText("MID1903C64");
    EXPECT_THROW(action.fromText("MID1903CQ7"), Exception);
    EXPECT_EQ(action.getByteCount(), 0);
    TTransEvent event;
    const uint8_t msg[] = {0x90, 0x3C, 0x64};
    event.type = kEventMidi;
    // The event only points at the bytes, so the array has to live until matching is done.
    event.data = msg;
    event.length = 3;
    EXPECT_FALSE(action.matchIncoming(event));
}

TEST(MidiActionText, CharactersBeyondSixHundredPairsAreIgnored)
{
    std::string text = "MID1";
    // Plain bytes fill the pattern, because 600 variables would run into the limit on variables
    // first. The 601st pair is dropped; had it been taken, the count would be 601.
    for (int i = 0; i < 601; ++i)
        text += (i == 600) ? "QQ" : "F8";
    TTransMidiAction action(kActionIncoming);
    EXPECT_NO_THROW(action.fromText(text.c_str()));
    EXPECT_EQ(action.getByteCount(), 600);
}

TEST(MidiActionText, DescriptionsNameThePortsByRole)
{
    TMidiAliasManager::getInstance();
    // A description replaces the message bytes but not the ports. Incoming actions say "on" and
    // outgoing ones "to", with "ports" for more than one. Without a message and a description the
    // result is empty, even when a port is named.
    const struct {
        const char* text;
        int32_t owner;
        const char* description;
    } cases[] = {
        {"MID1B007pp", kActionIncoming, "MIDI B0 07 pp"},
        {"MID1", kActionIncoming, ""},
        {"MID1MIDD0004KnobB007pp", kActionIncoming, "Knob"},
        {"MID2MIDA00010004Keys903C", kActionIncoming, "MIDI 90 3C, on port Keys"},
        {"MID2MIDA00020004Keys0004Pads903C", kActionIncoming, "MIDI 90 3C, on ports Keys, Pads"},
        {"MID2MIDA00010005Synth903C", kActionOutgoing, "MIDI 90 3C, to port Synth"},
        {"MID2MIDD0004NoteMIDA00020001A0001B90", kActionOutgoing, "Note, to ports A, B"},
        {"MID2MIDA00010005Synth", kActionOutgoing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TTransMidiAction action(c.owner);
        action.fromText(c.text);
        EXPECT_EQ(str(action.describe()), c.description);
    }
}

TEST(MidiActionText, DetailedDescriptionsPutTheMessageIntoWords)
{
    TMidiAliasManager::getInstance();
    TTransMidiAction action(kActionOutgoing);
    action.fromText("MID2MIDA00010005Synth903C64B007pp");
    EXPECT_EQ(str(action.describe()), "MIDI 90 3C 64 B0 07 pp, to port Synth");
    // The switch is global and is looked at on every call, so the same action changes its wording
    // without being read again.
    detailedMidiDescriptions = 1;
    // 90 is Note On for channel 1, 3C is note 60 and 64 is velocity 100; B0 07 is controller 7.
    // The variable has no value yet, so its name stands in the text.
    EXPECT_EQ(str(action.describe()),
              "Note On ch.1: C4 (#60), vel 100 - CC ch.1: Channel Volume (#7), pp, to port Synth");
    // Left on, the switch would change the descriptions that later tests expect.
    detailedMidiDescriptions = 0;
    EXPECT_EQ(str(action.describe()), "MIDI 90 3C 64 B0 07 pp, to port Synth");
}

TEST(MidiActionText, PortNamesBecomeAliasesOfTheRolesKind)
{
    TMidiAliasManager* aliases = TMidiAliasManager::getInstance();
    TTransMidiAction in(kActionIncoming);
    in.fromText("MID2MIDA00020004Keys0004Keys903C");
    // The lines below read the first port, so the test has to stop here if the list is empty.
    ASSERT_EQ(in.getPorts().count, 1); // a name listed twice is one port
    EXPECT_EQ(in.getPorts().at(0)->getKind(), TMidiAlias::MidiIn);
    EXPECT_EQ(in.getPorts().at(0), aliases->getAlias("Keys", TMidiAlias::MidiIn, false));

    TTransMidiAction out(kActionOutgoing);
    out.fromText("MID2MIDA00010004Keys903C");
    // The same name leads to an output alias here and to an input alias above; the kind follows
    // from the action's role.
    EXPECT_EQ(out.getPorts().at(0)->getKind(), TMidiAlias::MidiOut);
    out.fromText("MID1903C");
    // Reading a text without ports also removes the ports of the text read before.
    EXPECT_EQ(out.getPorts().count, 0);
}

TEST(MidiActionText, DescribeMidiBytesShortensLongMessages)
{
    const struct {
        std::string hex;
        const char* text;
    } cases[] = {
        {"", "MIDI "},
        {"F8", "MIDI F8"},
        {"B00764", "MIDI B0 07 64"},
        {"F07E7F0601F7", "MIDI 6 bytes F0 7E 7F 06 01 F7"},
    };
    for (const auto& c : cases) {
        // For the empty row the length is 0 and the pointer may be null, and the result is just
        // the prefix.
        const std::vector<uint8_t> bytes = hexBytes(c.hex);
        EXPECT_EQ(str(describeMidiBytes(bytes.data(), static_cast<int>(bytes.size()))), c.text);
    }
    // Long messages: F0, 01 02 03 ..., F7.
    const struct {
        // Up to 20 bytes are written in full. From 21 on, the first 19 and the last one are kept,
        // so 25 bytes lose the five from 13 to 17.
        int count;
        const char* text;
    } longCases[] = {
        {20, "MIDI 20 bytes F0 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 F7"},
        {21, "MIDI 21 bytes F0 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12...F7"},
        {25, "MIDI 25 bytes F0 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12...F7"},
    };
    for (const auto& c : longCases) {
        std::vector<uint8_t> bytes(static_cast<size_t>(c.count));
        // Each byte holds its own index, which makes it visible in the text exactly which ones
        // were left out.
        for (int i = 0; i < c.count; ++i)
            bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
        EXPECT_EQ(str(describeMidiBytes(bytes.data(), c.count)), c.text);
    }
}

// ---------------------------------------------------------------------------
// Matching

struct Step {
    std::string hex;
    // True only for the message that completes the pattern; one that merely adds to it reports
    // false.
    bool matches;
};

struct MatchCase {
    const char* name;
    const char* text;
    std::vector<Step> steps;
    const char* variable; // checked after the last step; null: none
    int32_t value;
};

// Offers messages to an action and lets the test read the variables afterwards. The last event and
// its bytes are kept as members because the event points into the bytes and carries the local
// variables that value() looks up.
class MidiActionMatch : public ::testing::Test {
protected:
    bool offer(TTransMidiAction& action, const std::string& hex, int32_t device = 0)
    {
        // Fill the vector before its address goes into the event, since assigning to it later
        // could move the storage.
        bytes = hexBytes(hex);
        // A new event drops the local variables bound by the message before. Global ones live in
        // params and last through the whole test.
        event = TTransEvent();
        event.type = kEventMidi;
        event.params = &params;
        event.preset = preset;
        // The number of the input device, which the port filter compares with the device an alias
        // is resolved to.
        event.arg1 = device;
        event.data = bytes.data();
        event.length = static_cast<int32_t>(bytes.size());
        return action.matchIncoming(event);
    }

    int32_t value(const char* name)
    {
        // The index decides whether the local or the global store is read, so one helper serves
        // both pp and ga. The name needs two characters.
        return getVariable(variableIndexFromName(name[0], name[1]), event.locals, params.globals);
    }

    TGlobalTranslateParams params;
    TTransList* preset = nullptr;
    TTransEvent event;
    std::vector<uint8_t> bytes;
};

TEST_F(MidiActionMatch, PatternsMatchSingleAndConsecutiveMessages)
{
    // Messages are collected until the pattern is full. With B06300B006pp and three bytes
    // collected, three are still missing: a three-byte message with other content, such as B00710,
    // throws the collection away, while the four bytes 90000000 do not fit and leave it waiting. A
    // message that breaks a sequence is not tried as a new beginning, so the first message has to
    // be sent again. F8 is passed over where a fixed byte is expected, but a variable takes it as
    // its value.
    const MatchCase cases[] = {
        {"variable binds the received byte", "MID1B007pp", {{"B00740", true}}, "pp", 0x40},
        {"any value of the variable byte", "MID1B007pp", {{"B007FF", true}}, "pp", 255},
        {"fixed byte differs", "MID1B007pp", {{"B00840", false}}, nullptr, 0},
        {"lower-case pattern bytes", "MID1b007PP", {{"B0077F", true}}, "pp", 0x7F},
        {"longer than the pattern", "MID1903Cpp", {{"903C6401", false}}, nullptr, 0},
        {"global variable", "MID1B007ga", {{"B00711", true}}, "ga", 0x11},
        {"empty pattern matches nothing", "MID1", {{"B00711", false}}, nullptr, 0},
        {"parameter-number sequence",
         "MID1B06300B06205B006pp",
         {{"B06300", false}, {"B06205", false}, {"B00640", true}},
         "pp",
         0x40},
        {"a channel message breaks the sequence and is not a new start",
         "MID1B06300B06205B006pp",
         {{"B06300", false}, {"B00710", false}, {"B06205", false}, {"B00640", false}},
         nullptr,
         0},
        {"after a break the sequence starts again",
         "MID1B06300B06205B006pp",
         {{"B06300", false}, {"B00710", false}, {"B06300", false}, {"B06205", false}, {"B00633", true}},
         "pp",
         0x33},
        {"a repeated first message restarts without starting",
         "MID1B06300B06205B006pp",
         {{"B06300", false}, {"B06300", false}, {"B06205", false}, {"B00640", false}},
         nullptr,
         0},
        {"a real-time byte leaves the collected bytes waiting",
         "MID1F0010203ppF7",
         {{"F00102", false}, {"F8", false}, {"0344F7", true}},
         "pp",
         0x44},
        {"a variable position takes any byte, a real-time one too",
         "MID1F00102ppF7",
         {{"F00102", false}, {"F8", false}, {"F7", true}},
         "pp",
         0xF8},
        {"a long message that does not fit leaves them waiting",
         "MID1B06300B006pp",
         {{"B06300", false}, {"90000000", false}, {"B00605", true}},
         "pp",
         5},
        {"a message longer than the rest is not matched",
         "MID1B06300B006pp",
         {{"B06300", false}, {"B0060501", false}, {"B00606", true}},
         "pp",
         6},
        {"the whole pattern in one message", "MID1B06300B006pp", {{"B06300B00607", true}}, "pp", 7},
        {"system exclusive in chunks",
         "MID1F07E7F0601F7",
         {{"F07E", false}, {"7F06", false}, {"01F7", true}},
         nullptr,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new action, because collected bytes stay in the action from one
        // message to the next.
        TTransMidiAction action(kActionIncoming);
        action.fromText(c.text);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i) + " " + c.steps[i].hex);
            EXPECT_EQ(offer(action, c.steps[i].hex), c.steps[i].matches);
        }
        if (c.variable != nullptr) {
            // This reads the event of the last step, which is the one that filled the variables.
            EXPECT_EQ(value(c.variable), c.value);
        }
    }
}

TEST_F(MidiActionMatch, SeveralVariablesBindInPositionOrder)
{
    TTransMidiAction action(kActionIncoming);
    action.fromText("MID1ppqqpp");
    // All three positions are variables, so any three bytes match: pp first gets 90 and is then
    // overwritten with 02.
    ASSERT_TRUE(offer(action, "900102"));
    EXPECT_EQ(value("pp"), 2); // the later position wins
    EXPECT_EQ(value("qq"), 1);
}

// ---------------------------------------------------------------------------
// Input port filter

class MidiActionPorts : public MidiActionMatch {
protected:
    void SetUp() override
    {
        // The ports get different device numbers, so the device of a message tells which list let
        // it through.
        own.setResolution(2, 0);
        presetPort.setResolution(1, 0);
        projectPort.setResolution(0, 0);
        ownList.add(&own);
        presetList.add(&presetPort);
    }

    TMidiAlias own{"Own", "", TMidiAlias::MidiIn};
    TMidiAlias presetPort{"PresetPort", "", TMidiAlias::MidiIn};
    TMidiAlias projectPort{"ProjectPort", "", TMidiAlias::MidiIn};
    // The lists are given the addresses of the aliases above. Being declared after them, they are
    // destroyed first and do not outlive what they point to.
    TMidiAliasList ownList;
    TMidiAliasList presetList;
};

TEST_F(MidiActionPorts, OwnPortsThenPresetPortsThenAnyPort)
{
    // The first list that has ports decides alone. With own ports set, device 1 is refused
    // although the preset lists it, and only when no list applies does any device pass.
    TTransList presetWithPorts;
    presetWithPorts.defaultInPorts.add(&presetPort);
    TTransList presetWithout;
    const struct {
        const char* name;
        bool ownPorts;
        TTransList* preset;
        int32_t device;
        bool matches;
    } cases[] = {
        {"own port", true, &presetWithPorts, 2, true},
        {"not the own port", true, &presetWithPorts, 1, false},
        {"preset port", false, &presetWithPorts, 1, true},
        {"not the preset port", false, &presetWithPorts, 2, false},
        {"no lists: any port", false, &presetWithout, 7, true},
        {"no preset: any port", false, nullptr, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTransMidiAction action(kActionIncoming);
        action.fromText("MID1903Cpp");
        if (c.ownPorts)
            action.setPorts(ownList);
        preset = c.preset;
        EXPECT_EQ(offer(action, "903C40", c.device), c.matches);
    }
    // Takes the fixture's port out of the local preset before that preset is destroyed.
    presetWithPorts.defaultInPorts.removeAll();
}

TEST_F(MidiActionPorts, AMessageFromAnotherPortLeavesTheSequenceAlone)
{
    TTransMidiAction action(kActionIncoming);
    action.fromText("MID1B06300B006pp");
    action.setPorts(ownList);
    EXPECT_FALSE(offer(action, "B06300", 2));
    EXPECT_FALSE(offer(action, "B00710", 1)); // would break the sequence, but is filtered first
    // The three bytes from device 2 are still there, so B00609 from the same device completes the
    // pattern.
    EXPECT_EQ(action.getCollectedCount(), 3);
    EXPECT_TRUE(offer(action, "B00609", 2));
    EXPECT_EQ(value("pp"), 9);
}

TEST_F(MidiActionPorts, TheProjectsDefaultPortsApplyLast)
{
    TTransMidiAction action(kActionIncoming);
    action.fromText("MID1903Cpp");
    TPresetHandler handler(&params, nullptr);
    // The action reaches the project's ports through the params of the event, so the handler has
    // to be entered there before messages are offered.
    params.presetHandler.store(&handler);
    TMidiAlias* alias = TMidiAliasManager::getInstance()->getAlias("ProjectIn", TMidiAlias::MidiIn, true);
    alias->setResolution(4, 0);
    TMemIniFile file;
    file.writeInt("Project", "Version", 2);
    // The same port list form as in an action's text: one name, nine characters long.
    file.writeString("Project", "DefaultInPorts", "MIDA00010009ProjectIn");
    handler.readProject(file, "mem", nullptr, false);
    // Setting the device again after the project is read keeps the checks below independent of
    // what reading does to the alias.
    alias->setResolution(4, 0);

    TTransList presetWithout;
    preset = &presetWithout;
    // Neither the action nor the preset lists a port, so the project's list decides: device 4
    // passes and 3 does not.
    EXPECT_TRUE(offer(action, "903C40", 4));
    EXPECT_FALSE(offer(action, "903C40", 3));
    presetWithout.defaultInPorts.add(&presetPort);
    EXPECT_TRUE(offer(action, "903C40", 1)); // the preset's list is consulted first
    presetWithout.defaultInPorts.removeAll();
    // params belongs to the fixture and outlives the local handler, so the pointer has to be
    // cleared before the handler goes away.
    params.presetHandler.store(nullptr);
    handler.detach();
}

} // namespace
