// The engine's translation rules and the MIDI action's output side, over
// simulated ports.

#include "EngineWorldSupport.h"

#include "engine/TShowEventsListener.h"
#include "engine/TTransContext.h"
#include "engine/TTransEvent.h"
#include "engine/TTransList.h"
#include "engine/TTransMidiAction.h"
#include "engine/TTransMsg.h"
#include "foundation/Exception.h"
#include "foundation/TIniFile.h"
#include "foundation/WindowsVersion.h"

#include <atomic>
#include <condition_variable>
#include <thread>
#include <filesystem>
#include <map>

namespace {

using EngineTesting::EngineWorldFixture;
using Tr::TString;

// A trigger of one event type, known by its tag, that never matches; each
// probe records what it was offered.
class ProbeTrigger : public Tr::TTransAction {
public:
    // Keeps the tag as a bare pointer, so the text must outlive the probe; both subclasses pass
    // string literals.
    ProbeTrigger(int32_t owner, const char* probeTag, Tr::TTransEventType probeType)
        : Tr::TTransAction(owner), tag(probeTag), type(probeType)
    {
    }
    TString toText() const override { return tag; }
    int fromText(const TString& text) override { return text.length(); }
    TString describe() const override { return "probe"; }
    void onCreated() override {}
    Tr::TTransEventType getType() const override { return type; }
    int32_t getRequiredLevel() const override { return 0; }
    int32_t getUsage() const override { return Tr::kUsageIncoming; }

private:
    const char* tag;
    Tr::TTransEventType type;
};

// A Preset Change trigger that records what it saw as "arg1/arg2@presetIndex".
class PresetChangeProbe : public ProbeTrigger {
public:
    explicit PresetChangeProbe(int32_t owner) : ProbeTrigger(owner, "TsPc", Tr::kEventPresetChange) {}
    // A copy records into the same static list, so it makes no difference whether events are
    // offered to the created probe or to a clone of it.
    Tr::TTransAction* clone() const override { return new PresetChangeProbe(getOwner()); }
    bool matchIncoming(Tr::TTransEvent& event) override
    {
        // The tests take the same lock to read or clear the list. Returning false leaves the event
        // unmatched, so translators after the probe still get it.
        std::lock_guard<std::mutex> guard(mutex);
        seen.push_back(std::to_string(event.arg1) + "/" + std::to_string(event.arg2) + "@"
                       + std::to_string(event.presetIndex));
        return false;
    }

    static std::mutex mutex;
    static std::vector<std::string> seen;
};

std::mutex PresetChangeProbe::mutex;
std::vector<std::string> PresetChangeProbe::seen;

Tr::TTransAction* createProbe(int32_t owner)
{
    return new PresetChangeProbe(owner);
}

// A MIDI trigger that records every field of each event offered to it.
class MidiEventProbe : public ProbeTrigger {
public:
    explicit MidiEventProbe(int32_t owner) : ProbeTrigger(owner, "TsMi", Tr::kEventMidi) {}
    Tr::TTransAction* clone() const override { return new MidiEventProbe(getOwner()); }
    bool matchIncoming(Tr::TTransEvent& event) override
    {
        // Stored by value, so the locals and flags are kept as they were at the moment of the
        // offer.
        seen.push_back(event);
        return false;
    }

    static std::vector<Tr::TTransEvent> seen; // the test's thread only
};

std::vector<Tr::TTransEvent> MidiEventProbe::seen;

Tr::TTransAction* createMidiProbe(int32_t owner)
{
    return new MidiEventProbe(owner);
}

class BitsListener : public Tr::TShowEventsListener {
public:
    void showEvents(void*, Tr::ActivityBits value) override
    {
        // Stored before the throw, so the bits of a failing call can still be read.
        bits.store(value);
        if (throwing)
            throw Tr::Exception("listener failed");
    }
    std::atomic<Tr::ActivityBits> bits{0};
    bool throwing = false;
};

// Notes when the dispatcher reports an event it translated: it reports from
// its own thread, while the translations of the test come from the test's.
class PostedEventWatch : public Tr::TShowEventsListener {
public:
    void showEvents(void*, Tr::ActivityBits) override
    {
        if (std::this_thread::get_id() == testThread)
            return;
        std::lock_guard<std::mutex> guard(mutex);
        ++reported;
        changed.notify_all();
    }
    int count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return reported;
    }
    bool waitBeyond(int before)
    {
        // The comparison is with a count taken before the change, so an event reported before the
        // wait begins is not missed. The result is false after ten seconds without one.
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return reported > before; });
    }

private:
    // Taken when the fixture is built, so that has to happen on the thread that later calls
    // translate().
    const std::thread::id testThread = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    int reported = 0;
};

class EngineTest : public EngineWorldFixture {
protected:
    void SetUp() override
    {
        EngineWorldFixture::SetUp();
        Tr::registerActionType({Tr::kActionTypeInfoFullSize, "TsPc", &createProbe, Tr::kEventPresetChange,
                                Tr::kUsageIncoming});
        Tr::registerActionType({Tr::kActionTypeInfoFullSize, "TsMi", &createMidiProbe, Tr::kEventMidi,
                                Tr::kUsageIncoming});
    }

    // Presets given as {name, active, default out ports, translators}; each
    // translator is {incoming, outgoing, options}.
    struct TranslatorText {
        const char* incoming;
        const char* outgoing;
        const char* options;
    };
    struct PresetText {
        const char* name;
        bool active;
        const char* defaultOut;
        std::vector<TranslatorText> translators;
    };

    void load(const std::vector<PresetText>& presets, const char* projectDefaultOut = "")
    {
        // Builds the project in memory. Preset p goes to section Preset.p, and its translator t to
        // keys ending in t: the second translator of the first preset is Incoming1, Outgoing1 and
        // Options1 in Preset.0. The plain Name key is the preset's own name.
        Tr::TMemIniFile file;
        file.writeInt("Project", "Version", 2);
        // An empty argument leaves the key out instead of writing an empty value; the presets'
        // ports below are treated alike.
        if (*projectDefaultOut != '\0')
            file.writeString("Project", "DefaultOutPorts", projectDefaultOut);
        for (size_t p = 0; p < presets.size(); ++p) {
            const TString section = "Preset." + TString::fromInt(static_cast<int>(p));
            file.writeString(section, "Name", presets[p].name);
            file.writeString(section, "Active", presets[p].active ? "1" : "0");
            if (*presets[p].defaultOut != '\0')
                file.writeString(section, "DefaultOutPorts", presets[p].defaultOut);
            for (size_t t = 0; t < presets[p].translators.size(); ++t) {
                const TString n = TString::fromInt(static_cast<int>(t));
                file.writeString(section, "Name" + n, "t" + n);
                file.writeString(section, "Incoming" + n, presets[p].translators[t].incoming);
                file.writeString(section, "Outgoing" + n, presets[p].translators[t].outgoing);
                file.writeString(section, "Options" + n, presets[p].translators[t].options);
            }
        }
        Tr::TPresetHandler& handler = engine->getPresetHandler();
        // The opened project posts an event of its own; it is translated on
        // the dispatcher before the test looks at what the engine reports.
        waitForPostedEvent([&] {
            handler.readProject(file, "mem", nullptr, false);
            handler.restartProject();
        });
        log.take();
    }

    // Makes a change that posts one event to the dispatcher and waits until
    // the dispatcher has translated it.
    template <typename Change>
    void waitForPostedEvent(Change change)
    {
        // The watch takes the place of the current listener during the change. A failed
        // expectation below does not return early, so the previous listener is put back after a
        // timeout too.
        Tr::TShowEventsListener* previous = engine->getParams().showEventsListener.load();
        engine->setShowEventsListener(&posted);
        // Read before change() runs; read after it, an event already reported would be part of the
        // count and the wait would run to its limit.
        const int before = posted.count();
        change();
        // One report ends the wait, so a change that posts several events may still have some
        // under way.
        EXPECT_TRUE(posted.waitBeyond(before)) << "the posted event was translated";
        engine->setShowEventsListener(previous);
    }

    // Translates the bytes as if they came from "Ctrl In"; returns the handled flag.
    bool translate(std::vector<uint8_t> bytes, bool handledBefore = false)
    {
        // The flag goes in and out: the engine gets the entry state and leaves it alone when
        // nothing matches. Translation runs on the calling thread, so sends without a delay are
        // done on return.
        bool handled = handledBefore;
        engine->processMidiInput(bytes.data(), ctrlIndex, static_cast<int32_t>(bytes.size()), handled);
        return handled;
    }

    BitsListener shown;
    PostedEventWatch posted;
};

TEST_F(EngineTest, TheLastMatchingTranslatorDecidesWhetherTheMessageIsHandled)
{
    load({{"P",
           true,
           "",
           {{"MID1B007pp", "MID1B107pp", "Actv01Stop00OutO00"},
            {"MID1B008pp", "MID1B108pp", "Actv01Stop00OutO01"},
            {"MID1B009pp", "MID1B109pp", "Actv01Stop00OutO00"},
            {"MID1B009pp", "MID1B209pp", "Actv01Stop00OutO01"},
            {"MID1B00App", "MID1B10App", "Actv01Stop00OutO01"},
            {"MID1B00App", "MID1B20App", "Actv01Stop00OutO00"}}}});
    // A match overrides the entry state: controller 8 turns true into false. Without a match the
    // state stays, which is why A0 01 02 is tried with both values.
    const struct {
        std::vector<uint8_t> bytes;
        bool before;
        bool after;
    } cases[] = {
        {{0xA0, 0x01, 0x02}, false, false}, // no match keeps the entry state
        {{0xA0, 0x01, 0x02}, true, true},
        {{0xB0, 0x07, 0x01}, false, true},  // "OutO" off
        {{0xB0, 0x08, 0x01}, false, false}, // "OutO" on
        {{0xB0, 0x08, 0x01}, true, false},
        {{0xB0, 0x09, 0x01}, false, false}, // two matches, the last passes on
        {{0xB0, 0x0A, 0x01}, false, true},  // two matches, the last swallows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes[1]) + (c.before ? " handled before" : ""));
        EXPECT_EQ(translate(c.bytes, c.before), c.after);
    }
}

TEST_F(EngineTest, StopEndsTheRunUnlessTheRulesCancelledTheAction)
{
    load({{"First",
           true,
           "",
           {{"MID1B007pp", "", "Actv01Stop01OutO00"},                                      // stops, no action
            {"MID1B008pp", "MID1B108pp", "Actv01Stop01OutO00StMa00000001if(pp>5)noexecute"}, // cancelled when > 5
            {"MID1B007pp", "MID1B207pp", "Actv01Stop01OutO00"},
            {"MID1B008pp", "MID1B308pp", "Actv01Stop01OutO00"}}},
          {"Second", true, "", {{"MID1B007pp", "MID1B407pp", "Actv01Stop01OutO00"}}}});
    // The first translator takes this and stops the run, so neither the third translator nor the
    // second preset gets it and nothing is sent.
    translate({0xB0, 0x07, 0x01});
    translate({0xB0, 0x08, 0x09}); // cancelled: goes on to the fourth translator
    translate({0xB0, 0x08, 0x02}); // not cancelled: stops at the second
    // pp=9 exceeds 5 and goes out on B3 from the fourth translator; pp=2 goes out on B1 and stops
    // there. With two sends in all, none came from B2 or B4.
    EXPECT_EQ(world.sentTo(synthOut), (std::vector<Sent>{shortMessage(0xB3, 0x08, 0x09), shortMessage(0xB1, 0x08, 0x02)}));
}

TEST_F(EngineTest, WithProcessingDisabledTriggersMatchButNoMidiGoesOut)
{
    load({{"P", true, "", {{"MID1B007pp", "MID1B107pp", "Actv01Stop00OutO00"}}}});
    // Changing the setting posts an event; it is waited for so that it cannot reach the counters
    // after the reset below.
    waitForPostedEvent([&] { engine->getParams().setEnabled(0); });
    Tr::TTransStats& stats = engine->getParams().stats;
    stats.reset();
    engine->setShowEventsListener(&shown);
    EXPECT_TRUE(translate({0xB0, 0x07, 0x01}));
    // The trigger counts and the message is handled as if the action had run; what is absent is
    // the action count, the output bit and the send.
    EXPECT_EQ(stats.triggersPerType[Tr::kEventMidi].load(), 1);
    EXPECT_EQ(stats.actionsPerType[Tr::kEventMidi].load(), 0);
    EXPECT_EQ(shown.bits.load(), Tr::kActivityTranslating | Tr::kActivityMidiInput);
    EXPECT_TRUE(world.sentTo(synthOut).empty());
    // shown belongs to the fixture, so the engine must not keep its address once the test is over.
    engine->setShowEventsListener(nullptr);
}

TEST_F(EngineTest, WhileNotRunningNothingIsTranslatedOrCounted)
{
    load({{"P", true, "", {{"MID1B007pp", "MID1B107pp", "Actv01Stop00OutO00"}}}});
    Tr::TTransStats& stats = engine->getParams().stats;
    engine->setRunning(0);
    stats.reset();
    // The translator would match, yet the flag comes back as it went in, false here and true in
    // the next call.
    EXPECT_FALSE(translate({0xB0, 0x07, 0x01}));
    EXPECT_TRUE(translate({0xB0, 0x07, 0x01}, true));
    EXPECT_EQ(stats.eventsPerType[Tr::kEventMidi].load(), 0);
    EXPECT_TRUE(world.sentTo(synthOut).empty());
}

TEST_F(EngineTest, TheOpenedProjectEventCarriesTheSystemVersion)
{
    for (const auto& version : {std::pair<int, int>{10, 0}, std::pair<int, int>{6, 1}}) {
        // Has to come before load(), because opening the project posts the event that carries the
        // version. For 10.0 the outgoing MID1B0ppqq becomes B0 0A 00, for 6.1 it becomes B0 06 01.
        Tr::setWindowsVersionForTesting(version.first, version.second);
        world.clearSent(synthOut);
        load({{"P", true, "", {{"EnDi02", "MID1B0ppqq", "Actv01Stop00OutO00"}}}});
        const auto sent = waitForSent(synthOut, 1);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], shortMessage(0xB0, static_cast<uint8_t>(version.first),
                                        static_cast<uint8_t>(version.second)));
    }
    // The version is set for the process, not for the fixture, so the tests that follow would
    // otherwise see 6.1.
    Tr::setWindowsVersionForTesting(10, 0);
}

TEST_F(EngineTest, ActivityBitsAndEmptyInput)
{
    load({{"P", true, "", {{"MID1B007pp", "MID1B107pp", "Actv01Stop00OutO00"}}}});
    engine->setShowEventsListener(&shown);
    // No translator takes F8 or FE, so the translating bit stays out; B0 07 01 brings it in
    // together with the output bit.
    translate({0xF8});
    EXPECT_EQ(shown.bits.load(), Tr::kActivityMidiInput | Tr::kActivityMidiTimeClock);
    translate({0xFE});
    EXPECT_EQ(shown.bits.load(), Tr::kActivityMidiInput | Tr::kActivityMidiActiveSensing);
    translate({0xB0, 0x07, 0x01});
    EXPECT_EQ(shown.bits.load(),
              Tr::kActivityMidiInput | Tr::kActivityTranslating | Tr::kActivityMidiOutput);

    // Cleared so that a nonzero value at the end could only come from one of the three calls
    // below.
    shown.bits.store(0);
    bool handled = true;
    // A null pointer with a length, then a valid pointer with length zero: neither is translated,
    // and a handled flag of true survives both.
    engine->processMidiInput(nullptr, ctrlIndex, 3, handled);
    const uint8_t byte = 0x90;
    engine->processMidiInput(&byte, ctrlIndex, 0, handled);
    EXPECT_TRUE(handled);
    handled = false;
    // 0x80000000 is one above the largest int32_t and would turn negative as a signed length. Just
    // one byte stands behind the pointer, so the call has to be turned down before the data is
    // read.
    engine->onMidiIn(ctrlIndex, 0, 0, &byte, 0x80000000u, handled);
    EXPECT_FALSE(handled);
    EXPECT_EQ(shown.bits.load(), 0u);
    engine->setShowEventsListener(nullptr);
}

TEST_F(EngineTest, AnErrorOnTheInputPathIsLoggedAndStaysThere)
{
    load({{"P", true, "", {{"MID1B007pp", "MID1B107pp", "Actv01Stop00OutO00"}}}});
    shown.throwing = true;
    engine->setShowEventsListener(&shown);
    // The listener is told after the translation, so both log lines are there and the message
    // counts as handled when it throws. The exception ends inside the engine and becomes the third
    // line.
    EXPECT_TRUE(translate({0xB0, 0x07, 0x01}));
    EXPECT_EQ(log.take(), (std::vector<std::string>{"IN   00.00: MIDI B0 07 01,  pp=0x01", "OUT  00.00: MIDI B1 07 01",
                                                    "Error in MIDI IN: listener failed"}));
    engine->setShowEventsListener(nullptr);
}

TEST_F(EngineTest, EachIncomingMessageStartsFromAFreshEvent)
{
    // The first translator writes the message's bytes into the locals; the
    // probe after it sees every field of every event.
    load({{"P", true, "", {{"MID1B0ppqq", "", "Actv01Stop00OutO00"}, {"TsMi", "", ""}}}});
    // The list is static and outlives a test; entries from elsewhere would shift the indexes used
    // below.
    MidiEventProbe::seen.clear();
    // The matching messages stand at both ends with unmatched ones between them, so leftovers of
    // the first would show in the events after it.
    const std::vector<uint8_t> messages[] = {{0xB0, 0x07, 0x41}, {0xF8}, {0x90, 0x3C, 0x7F}, {0xFE}, {0xB0, 0x08, 0x42}};
    const bool handledBefore[] = {false, false, true, true, false};
    for (size_t i = 0; i < std::size(messages); ++i)
        translate(messages[i], handledBefore[i]);

    ASSERT_EQ(MidiEventProbe::seen.size(), std::size(messages));
    for (size_t i = 0; i < std::size(messages); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        const Tr::TTransEvent& e = MidiEventProbe::seen[i];
        const std::vector<uint8_t>& bytes = messages[i];
        EXPECT_EQ(e.type, Tr::kEventMidi);
        EXPECT_EQ(e.level, Tr::kLevelInput);
        EXPECT_EQ(e.params, &engine->getParams());
        EXPECT_EQ(e.arg1, ctrlIndex);
        EXPECT_EQ(e.arg2, 0);
        EXPECT_EQ(e.text, nullptr);
        EXPECT_EQ(e.presetIndex, 0);
        EXPECT_EQ(e.translatorIndex, 1);
        // Only the pointer is tested: translate() worked on its own copy of the bytes, which is
        // gone by now.
        ASSERT_NE(e.data, nullptr);
        EXPECT_EQ(e.length, static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(e.realtime, bytes[0] == 0xF8 || bytes[0] == 0xFE ? 1 : 0);
        // passThrough is the reverse of the handled state at the moment of the offer: F8 enters
        // unhandled and gives 1, 90 3C 7F enters handled and gives 0, and the two B0 messages give
        // 0 because the first translator took them.
        const bool matchedFirst = bytes[0] == 0xB0;
        // The first translator passes the message on ("OutO" off clears it).
        EXPECT_EQ(e.passThrough, matchedFirst ? 0 : (handledBefore[i] ? 0 : 1));
        // Only a message the first translator took has its bytes in the
        // locals; nothing of an earlier message is left in them.
        std::vector<int32_t> expectedLocals(Tr::kLocalVariableCount, 0);
        // For B0 08 42 this expects pp=0x08 and qq=0x42, with no trace of the 0x41 from the first
        // message.
        if (matchedFirst) {
            expectedLocals[1] = bytes[1]; // pp (oo, pp, qq are the locals 0 to 2)
            expectedLocals[2] = bytes[2]; // qq
        }
        EXPECT_EQ(std::vector<int32_t>(e.locals, e.locals + Tr::kLocalVariableCount), expectedLocals);
    }
}

TEST_F(EngineTest, ADeactivatedPresetSeesItsOwnDeactivation)
{
    load({{"A", true, "", {{"TsPc", "", ""}}},
          {"B", false, "", {{"TsPc", "", ""}}},
          {"C", true, "", {{"TsPc", "", ""}}},
          {"D", true, "", {{"TsPc", "", ""}}}});
    {
        // The block lets go of the lock before setPresetActive(), whose event makes the probes
        // take the same mutex; still held, it would block them for good.
        std::lock_guard<std::mutex> guard(PresetChangeProbe::mutex);
        PresetChangeProbe::seen.clear();
    }
    Tr::TPresetHandler& handler = engine->getPresetHandler();
    // The records read arg1/arg2@preset: 0/3@2 means that preset 3 was switched off, as seen from
    // preset 2.
    handler.setPresetActive(false, handler.getPreset(3));
    // There is no wait before the list is read, so the test relies on the probes having got the
    // event by the time setPresetActive() returns.
    std::lock_guard<std::mutex> guard(PresetChangeProbe::mutex);
    // A and C are active; B is inactive and not its own subject; D sees itself go.
    EXPECT_EQ(PresetChangeProbe::seen, (std::vector<std::string>{"0/3@0", "0/3@2", "0/3@3"}));
}

// ---------------------------------------------------------------------------
// The MIDI action's output side

class MidiActionOutput : public EngineTest {
protected:
    // Calls the action directly, without a translator, while holding the translation lock. The
    // fixed indexes 1 and 2 are where the 01.02 in the expected log lines comes from.
    bool run(Tr::TTransMidiAction& action, Tr::TTransList* preset = nullptr)
    {
        Tr::TTransContext context;
        context.params = &engine->getParams();
        context.locals = locals;
        context.preset = preset;
        context.presetIndex = 1;
        context.translatorIndex = 2;
        Tr::ZRWLockGuard guard(&engine->getPresetHandler().getTranslationLock(), false);
        return action.executeOutgoing(context);
    }

    int32_t locals[Tr::kLocalVariableCount] = {};
};

TEST_F(MidiActionOutput, VariableBytesAreFilledWithTheirLowEightBits)
{
    Tr::TTransMidiAction action(Tr::kActionOutgoing);
    // The digits before a port name match its length, 0009 for Synth Out and 0008 for Thru Out
    // below, so another name needs another count.
    action.fromText("MID2MIDA00010009Synth Out903Cpp");
    // 300 is 0x12C, of which the low byte 2C goes out.
    locals[1] = 300;
    ASSERT_TRUE(run(action));
    Tr::setGlobal(Tr::variableIndexFromName('g', 'a'), 0x1FF, engine->getParams().globals);
    locals[1] = -1;
    Tr::TTransMidiAction two(Tr::kActionOutgoing);
    // gappF0pp takes ga=0x1FF as FF, pp=-1 as FF, the fixed F0 and pp again. These four bytes are
    // expected as one long message.
    two.fromText("MID2MIDA00010009Synth OutgappF0pp");
    ASSERT_TRUE(run(two));
    EXPECT_EQ(world.sentTo(synthOut),
              (std::vector<Sent>{shortMessage(0x90, 0x3C, 0x2C), Sent::longMessage({0xFF, 0xFF, 0xF0, 0xFF})}));
    EXPECT_EQ(log.take(), (std::vector<std::string>{"OUT  01.02: MIDI 90 3C 2C", "OUT  01.02: MIDI 4 bytes FF FF F0 FF"}));
}

TEST_F(MidiActionOutput, TargetsAreOwnPortsThenPresetThenProjectThenEveryOpenOutput)
{
    Tr::TTransList presetToThru;
    presetToThru.defaultOutPorts.add(
        Tr::TMidiAliasManager::getInstance()->getAlias("Thru Out", Tr::TMidiAlias::MidiOut, false));
    Tr::TTransList presetWithout;
    const Sent note = shortMessage(0x90, 0x3C, 0x01);
    // The first two cases keep the project's port set to show that an own port and a preset's port
    // each win over it. With none of the three set, the note goes to both outputs.
    const struct {
        const char* name;
        const char* text;
        bool projectDefault;
        Tr::TTransList* preset;
        bool toSynth;
        bool toThru;
    } cases[] = {
        {"own port", "MID2MIDA00010008Thru Out903C01", true, &presetWithout, false, true},
        {"preset's port", "MID1903C01", true, &presetToThru, false, true},
        {"project's port", "MID1903C01", true, &presetWithout, true, false},
        {"project's port without a preset", "MID1903C01", true, nullptr, true, false},
        {"every open output", "MID1903C01", false, &presetWithout, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded anew in each round because the project's default port changes; the preset under
        // test is handed to run() and is not part of the project.
        load({}, c.projectDefault ? "MIDA00010009Synth Out" : "");
        world.clearSent(synthOut);
        world.clearSent(thruOut);
        Tr::TTransMidiAction action(Tr::kActionOutgoing);
        action.fromText(c.text);
        EXPECT_TRUE(run(action, c.preset));
        EXPECT_EQ(world.sentTo(synthOut), c.toSynth ? std::vector<Sent>{note} : std::vector<Sent>{});
        EXPECT_EQ(world.sentTo(thruOut), c.toThru ? std::vector<Sent>{note} : std::vector<Sent>{});
    }
    presetToThru.defaultOutPorts.removeAll();
}

TEST_F(MidiActionOutput, AMessageNoPortTookIsLoggedAsPortClosed)
{
    Tr::TTransMidiAction action(Tr::kActionOutgoing);
    action.fromText("MID2MIDA00010007Nowhere903C01");
    // The result is false, yet the message is still logged, with the mark at its end. The action
    // without bytes below also gives false but adds no line.
    EXPECT_FALSE(run(action));
    Tr::TTransMidiAction empty(Tr::kActionOutgoing);
    empty.fromText("MID1");
    EXPECT_FALSE(run(empty));
    EXPECT_EQ(log.take(), (std::vector<std::string>{"OUT  01.02: MIDI 90 3C 01 [port closed]"}));
}

} // namespace

namespace {

size_t runningThreads()
{
    size_t count = 0;
    std::error_code error;
    // Linux has one entry per thread under this path. Where it cannot be opened, the iterator
    // starts at its end and the result is 0, which the test below takes as a reason to skip.
    // Passing the error code keeps failures from throwing.
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

TEST(EngineLifetime, AnEngineThatCannotStartLeavesNothingRunning)
{
    if (runningThreads() == 0)
        GTEST_SKIP() << "no list of the process's threads";
    Tr::registerBuiltInActionTypes();
    Tr::TMidiRouter::getInstance();
    // From here on no engine can be made in this process, so tests that need one have to run
    // before this one.
    delete Tr::MidiManager::getInstance(); // a MIDI manager cannot be made again
    EXPECT_THROW(Tr::TTransEngine engine, Tr::Exception);
    // Counted after a first failed attempt, so a thread that such an attempt started once and kept
    // would be part of the baseline.
    const size_t before = runningThreads();
    // Repeated, so that one thread left over by each attempt would show as three more.
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(Tr::TTransEngine engine, Tr::Exception);
    // The dispatcher's thread of each failed engine has ended.
    EXPECT_EQ(runningThreads(), before);
}

} // namespace
