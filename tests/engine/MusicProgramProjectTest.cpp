// The example project for a real set-up (examples/music-program.zcxp): it
// reads without a complaint, names only the aliases the program makes itself,
// and passes each unit's notes (note-offs too) and controllers to the
// virtual port on the unit's own channel, and nothing else.

#include "ExampleProjectSupport.h"

#include "engine/TPresetHandler.h"
#include "engine/TTransList.h"
#include "engine/TTransMidiAction.h"
#include "engine/TTransMsg.h"

#include <set>

namespace {

using EngineTesting::ExampleProjectFixture;
using EngineTesting::addNames;
using Sent = Platform::MidiWorld::SentMessage;

const std::string kProject = std::string(VNX_EXAMPLES_DIR) + "/music-program.zcxp";

class MusicProgramProjectTest : public ExampleProjectFixture {
protected:
    void load() { loadExample(kProject); }
};

TEST_F(MusicProgramProjectTest, ReadsWithoutErrorsAndNamesOnlyTheProgramsOwnAliases)
{
    load();
    EXPECT_EQ(presets, 1);
    EXPECT_EQ(errors.take(), std::vector<std::string>{});

    std::set<std::string> ports;
    Tr::TPresetHandler& handler = engine->getPresetHandler();
    Tr::ZRWLockGuard guard(handler.getTranslationLock(), /*writeSide*/ false);
    addNames(handler.getDefaultOutPortsLocked(), ports);
    int translators = 0;
    const Tr::TTransList* preset = handler.getPreset(0);
    EXPECT_TRUE(preset->isActive());
    for (int t = 0; t < preset->getTranslatorCount(); ++t, ++translators) {
        const Tr::TTransMsg* translator = preset->getTranslator(t);
        SCOPED_TRACE(translator->getName().c_str());
        ASSERT_NE(translator->getIncoming(), nullptr);
        ASSERT_NE(translator->getOutgoing(), nullptr);
        EXPECT_EQ(translator->getIncoming()->getType(), Tr::kEventMidi);
        EXPECT_EQ(translator->getOutgoing()->getType(), Tr::kEventMidi);
        EXPECT_TRUE(translator->isActive());
        for (const Tr::TTransAction* action : {translator->getIncoming(), translator->getOutgoing()})
            addNames(static_cast<const Tr::TTransMidiAction*>(action)->getPorts(), ports);
    }
    EXPECT_EQ(translators, 9);
    EXPECT_EQ(ports, (std::set<std::string>{"From VNX.7d 1", "From VNX.7d 2", "From VNX.7m", "To Application"}));
}

// One unit in one slot plays: what reaches the virtual port.
struct PlayCase {
    const char* name;
    const char* slotAlias;
    std::vector<Sent> played;
    std::vector<Sent> arriving;
};

void PrintTo(const PlayCase& c, std::ostream* os)
{
    *os << c.name;
}

Sent message(uint8_t status, uint8_t data1, uint8_t data2)
{
    return Sent::shortMessage(status | (uint32_t(data1) << 8) | (uint32_t(data2) << 16));
}

class MusicProgramProjectPlays : public MusicProgramProjectTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(MusicProgramProjectPlays, NotesWithTheirNoteOffsAndControllersReachTheVirtualPort)
{
    const PlayCase& c = GetParam();
    Tr::TMidiAliasManager::getInstance()->setAliasDevice(c.slotAlias, Tr::TMidiAlias::MidiIn, "Ctrl In");
    Tr::TMidiAliasManager::getInstance()->setAliasDevice("To Application", Tr::TMidiAlias::MidiOut, "Synth Out");
    load();
    ASSERT_EQ(errors.take(), std::vector<std::string>{});

    // One input delivers in order: what is not passed would come before the
    // last message that is.
    for (const Sent& sent : c.played)
        world.feedShort(ctrlIn, static_cast<uint8_t>(sent.packed), static_cast<uint8_t>(sent.packed >> 8),
                        static_cast<uint8_t>(sent.packed >> 16));
    EXPECT_EQ(waitForSent(synthOut, c.arriving.size()), c.arriving);
    EXPECT_TRUE(world.sentTo(thruOut).empty());
}

const std::vector<Sent> kPlayed = {
    message(0x90, 0x3C, 0x64), // note-on
    message(0xE0, 0x00, 0x40), // pitch bend: not passed
    message(0x80, 0x3C, 0x40), // note-off
    message(0xA0, 0x3C, 0x10), // aftertouch: not passed
    message(0x90, 0x3E, 0x00), // note-off as a note-on of velocity 0
    message(0xB0, 0x07, 0x7F), // controller
};

std::vector<Sent> onChannel(uint8_t channel)
{
    return {message(static_cast<uint8_t>(0x90 | channel), 0x3C, 0x64),
            message(static_cast<uint8_t>(0x80 | channel), 0x3C, 0x40),
            message(static_cast<uint8_t>(0x90 | channel), 0x3E, 0x00),
            message(static_cast<uint8_t>(0xB0 | channel), 0x07, 0x7F)};
}

INSTANTIATE_TEST_SUITE_P(Units, MusicProgramProjectPlays,
                         ::testing::Values(PlayCase{"FirstDeckOnChannel1", "From VNX.7d 1", kPlayed, onChannel(0)},
                                           PlayCase{"SecondDeckOnChannel2", "From VNX.7d 2", kPlayed, onChannel(1)},
                                           PlayCase{"MixerOnChannel3", "From VNX.7m", kPlayed, onChannel(2)}),
                         [](const ::testing::TestParamInfo<PlayCase>& info) { return std::string(info.param.name); });

} // namespace
