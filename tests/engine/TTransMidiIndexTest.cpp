// The MIDI trigger index: a message is offered every trigger it could match
// or start, in project order, and a translation through the index does what
// a walk of every translator does.

#include "EngineWorldSupport.h"

#include "engine/ActionTypeRegistry.h"
#include "engine/TTransList.h"
#include "engine/TTransMidiAction.h"
#include "engine/TTransMidiIndex.h"
#include "engine/TTransMsg.h"
#include "foundation/TIniFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace Tr;

namespace {

// Patterns mixing what the index files under status and data byte, under
// status alone, and in the list every message visits.
const char* const kPatterns[] = {
    "B00740",   "B007pp", "B0pp40", "ppqq",     "pp0740",  "B1pp",   "F8",     "90",
    "903C",     "903Cpp", "903Dpp", "B0630BB0", "B06300B06205B006pp", "ppqqrr", "F07E00F7",
    "C0",       "C005",   "80ppqq", "A03Cpp",   "B00741pp", "oo",
};

const uint8_t kBytes[] = {0xB0, 0xB1, 0x90, 0x80, 0xA0, 0xC0, 0xF8, 0xF0, 0xF7, 0x07, 0x3C, 0x3D, 0x40, 0x63, 0x05, 0x06};

// True when the received bytes fit the start of the pattern: what a trigger
// holding nothing needs to match the message or to start collecting it.
bool canStart(const TTransMidiAction& trigger, const std::vector<uint8_t>& message)
{
    if (message.empty() || static_cast<int>(message.size()) > trigger.getByteCount())
        return false;
    for (size_t i = 0; i < message.size(); ++i)
        if (trigger.variableAtPosition(static_cast<int>(i)) < 0 && trigger.getBytes()[i] != message[i])
            return false;
    return true;
}

} // namespace

TEST(TTransMidiIndexTest, EveryTriggerAMessageCanStartIsOfferedInProjectOrder)
{
    registerBuiltInActionTypes();
    std::mt19937 random(7);
    std::vector<TTransList*> presets;
    ZList<TTransList*> list;
    std::vector<const TTransMidiAction*> triggers; // project order
    for (int p = 0; p < 6; ++p) {
        auto* preset = new TTransList();
        const int count = 1 + static_cast<int>(random() % 40);
        for (int t = 0; t < count; ++t) {
            auto* translator = new TTransMsg();
            translator->setOwner(preset);
            const char* pattern = kPatterns[random() % (sizeof(kPatterns) / sizeof(kPatterns[0]))];
            // Now and then a trigger of another kind, which no MIDI message may reach.
            const std::string incoming = random() % 9 == 0 ? std::string("XYZ1abc") : std::string("MID1") + pattern;
            translator->load("t", incoming.c_str(), "", "", nullptr);
            preset->addTranslator(translator);
            if (const auto* midi = dynamic_cast<const TTransMidiAction*>(translator->getIncoming()))
                triggers.push_back(midi);
        }
        presets.push_back(preset);
        list.add(preset);
    }
    TTransMidiIndex index;
    index.rebuild(list, 5);
    EXPECT_TRUE(index.isCurrent(5));
    EXPECT_FALSE(index.isCurrent(6));

    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> message(1 + random() % 4);
        for (uint8_t& byte : message)
            byte = kBytes[random() % sizeof(kBytes)];
        std::vector<const TTransMidiAction*> offered;
        index.forEachCandidate(message.data(), static_cast<int32_t>(message.size()),
                               [&](const TTransMidiIndex::Target& target) {
                                   offered.push_back(
                                       dynamic_cast<const TTransMidiAction*>(target.translator->getIncoming()));
                                   EXPECT_EQ(presets[static_cast<size_t>(target.presetIndex)], target.preset);
                                   EXPECT_EQ(target.preset->getTranslator(target.translatorIndex), target.translator);
                                   return true;
                               });
        std::vector<const TTransMidiAction*> expected;
        for (const TTransMidiAction* trigger : triggers)
            if (canStart(*trigger, message))
                expected.push_back(trigger);
        // The index may offer more than it must (its check reads four bytes
        // at most), never less, and always in project order.
        size_t e = 0;
        for (const TTransMidiAction* trigger : offered)
            if (e < expected.size() && trigger == expected[e])
                ++e;
        ASSERT_EQ(e, expected.size()) << "round " << round;
        std::vector<size_t> positions;
        for (const TTransMidiAction* trigger : offered)
            positions.push_back(static_cast<size_t>(std::find(triggers.begin(), triggers.end(), trigger) - triggers.begin()));
        EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << "round " << round;
        EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end()) << "round " << round;
    }
    for (TTransList* preset : presets)
        delete preset;
}

namespace {

class IndexedTranslation : public EngineTesting::EngineWorldFixture {
protected:
    struct Outcome {
        std::vector<std::string> lines;
        std::vector<bool> handled;
        bool operator==(const Outcome& other) const { return lines == other.lines && handled == other.handled; }
    };

    // A project whose triggers overlap: keyed and unkeyed ones, Stop and
    // pass-on in both orders, a port filter, rules, and a sequence of three
    // controller messages that other messages may break.
    void loadMixedProject()
    {
        TMemIniFile file;
        file.writeInt("Project", "Version", 2);
        const char* const presets[][6][3] = {
            {{"MID1ppqq40", "MID1C001", "Actv01Stop00OutO01"},
             {"MID1B007pp", "MID1C002", "Actv01Stop00OutO00"},
             {"MID1B0ppqq", "MID1C003", "Actv01Stop01OutO01"},
             {"MID1B00740", "MID1C004", "Actv01Stop00OutO00"},
             {"MID2MIDA00010006Pad InB007pp", "MID1C005", "Actv01Stop00OutO00"},
             {"MID1F8", "MID1C006", ""}},
            {{"MID1B06300B06205B006pp", "MID1C007", "Actv01Stop00OutO00"},
             {"MID1B007pp", "MID1C008", "Actv01Stop01OutO00StMa00000001if(pp>32)noexecute"},
             {"MID1903Cpp", "MID1C009", "Actv01Stop01OutO00"},
             {"MID1pp3Cqq", "MID1C00A", ""},
             {"MID190", "MID1C00B", ""},
             {"MID1B1pp", "MID1C00C", "Actv00"}},
        };
        for (int p = 0; p < 2; ++p) {
            const TString section = "Preset." + TString::fromInt(p);
            file.writeString(section, "Name", "P" + TString::fromInt(p));
            file.writeString(section, "Active", "1");
            for (int t = 0; t < 6; ++t) {
                const TString n = TString::fromInt(t);
                file.writeString(section, "Name" + n, "t" + n);
                file.writeString(section, "Incoming" + n, presets[p][t][0]);
                file.writeString(section, "Outgoing" + n, presets[p][t][1]);
                file.writeString(section, "Options" + n, presets[p][t][2]);
            }
        }
        TPresetHandler& handler = engine->getPresetHandler();
        handler.readProject(file, "mem", nullptr, false);
        handler.restartProject();
        log.take();
    }

    Outcome translateAll(const std::vector<std::pair<int, std::vector<uint8_t>>>& messages)
    {
        Outcome outcome;
        for (const auto& [input, bytes] : messages) {
            bool handled = false;
            engine->processMidiInput(bytes.data(), input, static_cast<int32_t>(bytes.size()), handled);
            outcome.handled.push_back(handled);
        }
        outcome.lines = log.take();
        return outcome;
    }
};

} // namespace

TEST_F(IndexedTranslation, TranslatesExactlyAsAWalkOfEveryTranslator)
{
    std::mt19937 random(11);
    const uint8_t statuses[] = {0xB0, 0xB0, 0xB0, 0x90, 0xB1, 0xF8, 0x80};
    const uint8_t data[] = {0x07, 0x3C, 0x63, 0x62, 0x06, 0x40, 0x00, 0x05, 0x10};
    std::vector<std::pair<int, std::vector<uint8_t>>> messages;
    for (int i = 0; i < 3000; ++i) {
        const int input = random() % 4 == 0 ? padIndex : ctrlIndex;
        if (random() % 10 == 0) {
            // The sequence of three, as a controller sends it.
            messages.push_back({input, {0xB0, 0x63, 0x00}});
            messages.push_back({input, {0xB0, 0x62, 0x05}});
            messages.push_back({input, {0xB0, 0x06, data[random() % sizeof(data)]}});
            continue;
        }
        const uint8_t status = statuses[random() % sizeof(statuses)];
        std::vector<uint8_t> bytes{status};
        // Mostly whole messages; now and then a short one, which a pattern may collect.
        const size_t length = status == 0xF8 ? 1 : (random() % 8 == 0 ? 1 + random() % 2 : 3);
        while (bytes.size() < length)
            bytes.push_back(data[random() % sizeof(data)]);
        messages.push_back({input, bytes});
    }

    loadMixedProject();
    ASSERT_TRUE(engine->getPresetHandler().getMidiIndexLocked().isCurrent(
        engine->getPresetHandler().getContentGeneration()));
    const Outcome indexed = translateAll(messages);

    // The same project again, its index made stale: every message walks every translator.
    loadMixedProject();
    engine->getPresetHandler().noteContentChanged();
    const Outcome walked = translateAll(messages);

    ASSERT_FALSE(walked.lines.empty());
    EXPECT_EQ(indexed.handled, walked.handled);
    ASSERT_EQ(indexed.lines.size(), walked.lines.size());
    for (size_t i = 0; i < walked.lines.size(); ++i)
        ASSERT_EQ(indexed.lines[i], walked.lines[i]) << "line " << i;
}

TEST_F(IndexedTranslation, AProjectLoadedOrClosedIsIndexedAndAChangeOutsideALoadIsNotUsedStale)
{
    TPresetHandler& handler = engine->getPresetHandler();
    loadMixedProject();
    EXPECT_TRUE(handler.getMidiIndexLocked().isCurrent(handler.getContentGeneration()));
    EXPECT_EQ(handler.getMidiIndexLocked().size(), 12); // every MIDI trigger

    // A trigger changed in place: the index no longer speaks for the project.
    TTransList* preset = handler.getPreset(0);
    auto* trigger = dynamic_cast<TTransMidiAction*>(preset->getTranslator(3)->getIncoming());
    ASSERT_NE(trigger, nullptr);
    trigger->setMessageText("91 07 pp");
    EXPECT_FALSE(handler.getMidiIndexLocked().isCurrent(handler.getContentGeneration()));
    bool handled = false;
    const uint8_t message[] = {0x91, 0x07, 0x22};
    engine->processMidiInput(message, ctrlIndex, 3, handled);
    const std::vector<std::string> lines = log.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "IN   00.03: MIDI 91 07 22,  pp=0x22");

    handler.closeProject();
    EXPECT_TRUE(handler.getMidiIndexLocked().isCurrent(handler.getContentGeneration()));
    EXPECT_EQ(handler.getMidiIndexLocked().size(), 0);
}
