// MIDI from a simulated input port through the MIDI manager, the engine and
// the MIDI action to the simulated output ports.

#include "EngineWorldSupport.h"

#include <algorithm>

#include "engine/TTransContext.h"
#include "engine/TTransList.h"
#include "engine/TTransMidiAction.h"
#include "engine/TTransMsg.h"

namespace {

using EngineTesting::EngineWorldFixture;

class EngineEndToEnd : public EngineWorldFixture {
protected:
    void SetUp() override
    {
        // The base has to be set up before a project can be loaded. Taking the log last drops the
        // lines of loading, so a test can compare the whole log.
        EngineWorldFixture::SetUp();
        loadProject("road.zcxp");
        log.take();
    }

    void feed(uint8_t status, uint8_t data1, uint8_t data2)
    {
        // The wait covers delivery from the input port, not actions with a delay; those need
        // waitForSends or waitForSent.
        world.feedShort(ctrlIn, status, data1, data2);
        world.waitIdle();
    }
};

TEST_F(EngineEndToEnd, TranslatedMessagesReachTheirPortsAtOnceOnTheInputThread)
{
    // With pp=0x20 the rule pp=pp*2 gives 0x40, while 0x70 gives 224, which goes out as 0x7F.
    // Unmatched input leaves the log empty.
    const struct {
        const char* name;
        uint8_t in[3];
        std::vector<Sent> synth;
        std::vector<Sent> thru;
        std::vector<std::string> lines;
    } cases[] = {
        {"controller to note with the bound value",
         {0xB0, 0x07, 0x40},
         {shortMessage(0x90, 0x3C, 0x40)},
         {},
         {"IN   00.00: MIDI B0 07 40,  pp=0x40", "OUT  00.00: MIDI 90 3C 40"}},
        {"rules scale the value",
         {0xB0, 0x08, 0x20},
         {shortMessage(0xB0, 0x08, 0x40)},
         {},
         {"IN   00.01: MIDI B0 08 20,  pp=0x20", "OUT  00.01: MIDI B0 08 40"}},
        {"rules clamp the value",
         {0xB0, 0x08, 0x70},
         {shortMessage(0xB0, 0x08, 0x7F)},
         {},
         {"IN   00.01: MIDI B0 08 70,  pp=0x70", "OUT  00.01: MIDI B0 08 7F"}},
        {"pass-on translator: translated and routed",
         {0xC0, 0x05, 0x00},
         {shortMessage(0xC1, 0x05)},
         {shortMessage(0xC0, 0x05)},
         {"IN   00.02: MIDI C0 05,  pp=0x05", "OUT  00.02: MIDI C1 05"}},
        {"unmatched input goes along the routes unchanged",
         {0x91, 0x40, 0x10},
         {},
         {shortMessage(0x91, 0x40, 0x10)},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.clearSent(synthOut);
        world.clearSent(thruOut);
        // Emptied along with the outputs, so the thread check below sees this case's sends and no
        // earlier ones.
        spy.take();
        feed(c.in[0], c.in[1], c.in[2]);
        EXPECT_EQ(world.sentTo(synthOut), c.synth);
        EXPECT_EQ(world.sentTo(thruOut), c.thru);
        EXPECT_EQ(log.take(), c.lines);
        for (const auto& sent : spy.take())
            EXPECT_EQ(sent.thread, spy.getInputThread());
    }
}

TEST_F(EngineEndToEnd, RuleLinesCarryPresetTranslatorAndLine)
{
    // Without this switch the same input gives the IN and OUT lines alone, as the table in the
    // first test shows.
    engine->getParams().logRulesEnabled.store(1);
    feed(0xB0, 0x08, 0x70);
    const std::vector<std::string> lines = log.take();
    // The rule texts and their line numbers are the rules' own; the engine
    // writes them between the incoming and the outgoing line of the translator.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "IN   00.01: MIDI B0 08 70,  pp=0x70");
    EXPECT_EQ(lines.back(), "OUT  00.01: MIDI B0 08 7F");
    // Leaves out the first and last lines, which are compared above.
    for (size_t i = 1; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("RULE 00.01:", 0), 0u) << lines[i];
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        // 29 is the length of the expected ending; the size is tested first because size() - 29
        // would wrap for a shorter line. The logged 224 is 0x70 * 2, before the clamp to 0x7F.
        return line.size() > 29 && line.compare(line.size() - 29, 29, ": expression: (pp=pp*2) = 224") == 0;
    }));
}

TEST_F(EngineEndToEnd, AMultiMessagePatternSendsOnItsLastMessage)
{
    feed(0xB0, 0x63, 0x00);
    feed(0xB0, 0x62, 0x05);
    EXPECT_TRUE(world.sentTo(synthOut).empty());
    // The parts before the last are not matched yet, so they go along the routes.
    EXPECT_EQ(world.sentTo(thruOut), (std::vector<Sent>{shortMessage(0xB0, 0x63, 0x00), shortMessage(0xB0, 0x62, 0x05)}));
    world.clearSent(thruOut);
    log.take();

    // Completes the pattern with pp=0x33. The IN line shows the nine bytes of all three messages,
    // and this last part is not routed itself: the thru port gets the translated note alone.
    feed(0xB0, 0x06, 0x33);
    EXPECT_EQ(world.sentTo(thruOut), (std::vector<Sent>{shortMessage(0x90, 0x40, 0x33)}));
    EXPECT_TRUE(world.sentTo(synthOut).empty());
    EXPECT_EQ(log.take(), (std::vector<std::string>{"IN   00.03: MIDI 9 bytes B0 63 00 B0 62 05 B0 06 33,  pp=0x33",
                                                    "OUT  00.03: MIDI 90 40 33"}));
}

TEST_F(EngineEndToEnd, ADelayedActionRunsLaterOnTheDispatcherThread)
{
    feed(0xB0, 0x09, 0x21);
    // feed() does not wait out the delay, so the test blocks here until the spy has seen one send.
    const auto sent = spy.waitForSends(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].output, synthIndex);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0xB0, 0x09, 0x21}));
    EXPECT_NE(sent[0].thread, spy.getInputThread());
    EXPECT_EQ(waitForSent(synthOut, 1), (std::vector<Sent>{shortMessage(0xB0, 0x09, 0x21)}));
    EXPECT_TRUE(world.sentTo(thruOut).empty()); // handled: not routed
}

TEST_F(EngineEndToEnd, APresetSwitchRunsOnTheDispatcherAndChangesTheTranslation)
{
    Tr::TPresetHandler& handler = engine->getPresetHandler();
    feed(0xB0, 0x50, 0x00);
    // The switch happens on another thread and may come after feed() has returned, hence the poll:
    // 2500 rounds of 2 ms, at least 5 seconds before giving up.
    for (int i = 0; i < 2500 && !handler.getPreset(2)->isActive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(handler.getPreset(2)->isActive());
    EXPECT_FALSE(handler.getPreset(0)->isActive());
    // In the first test this input gave 90 3C 40; B5 07 40 shows that another preset answers now.
    feed(0xB0, 0x07, 0x40);
    EXPECT_EQ(world.sentTo(synthOut), (std::vector<Sent>{shortMessage(0xB5, 0x07, 0x40)}));
}

TEST_F(EngineEndToEnd, TheInactivePresetIsNotTried)
{
    Tr::TPresetHandler& handler = engine->getPresetHandler();
    // Switching the first preset off hands the controller to nobody: it is routed.
    handler.setPresetActive(false, handler.getPreset(0));
    feed(0xB0, 0x07, 0x40);
    EXPECT_TRUE(world.sentTo(synthOut).empty());
    EXPECT_EQ(world.sentTo(thruOut), (std::vector<Sent>{shortMessage(0xB0, 0x07, 0x40)}));
    // The second preset answers once active.
    handler.setPresetActive(true, handler.getPreset(1));
    // The second preset turns 0x41 into 0x7F, so its output cannot be mistaken for the routed
    // original.
    feed(0xB0, 0x07, 0x41);
    EXPECT_EQ(world.sentTo(synthOut), (std::vector<Sent>{shortMessage(0xB0, 0x07, 0x7F)}));
}

TEST_F(EngineEndToEnd, StatisticsCountEventsTriggersAndActions)
{
    Tr::TTransStats& stats = engine->getParams().stats;
    // Loading the project may have counted events already, so the counters start again here.
    stats.reset();
    feed(0xB0, 0x07, 0x40); // matched, action run
    feed(0x91, 0x40, 0x10); // nothing matches
    // (The posted project-opened event may be counted meanwhile, as a Special event.)
    EXPECT_EQ(stats.eventsPerType[Tr::kEventMidi].load(), 2);
    // Two events but one trigger: 91 40 10 counts as an event although no translator takes it.
    EXPECT_EQ(stats.triggersPerType[Tr::kEventMidi].load(), 1);
    EXPECT_EQ(stats.actionsPerType[Tr::kEventMidi].load(), 1);
}

} // namespace
