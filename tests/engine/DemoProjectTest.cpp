// The demonstration project of examples/: it reads without a complaint, names
// only the ports the program binds its units and its virtual port to and the
// demonstration world's synthesizer, and translates as its comments say.

#include "ExampleProjectSupport.h"

#include "engine/TPresetHandler.h"
#include "engine/TTransList.h"
#include "engine/TTransMidiAction.h"
#include "engine/TTransMsg.h"

#include <set>

namespace {

using EngineTesting::ExampleProjectFixture;
using EngineTesting::addNames;

const std::string kDemoProject = std::string(VNX_EXAMPLES_DIR) + "/demo.zcxp";

class DemoProjectTest : public ExampleProjectFixture {
protected:
    void load() { loadExample(kDemoProject); }

    void bind(const char* alias, int32_t kind, const char* device)
    {
        Tr::TMidiAliasManager::getInstance()->setAliasDevice(alias, kind, device);
    }

};

TEST_F(DemoProjectTest, ReadsWithoutErrorsAndUsesOnlyThePortsTheProgramBindsAndTheSynthesizer)
{
    load();
    EXPECT_EQ(presets, 3);
    EXPECT_EQ(errors.take(), std::vector<std::string>{});

    std::set<std::string> ports;
    Tr::TPresetHandler& handler = engine->getPresetHandler();
    Tr::ZRWLockGuard guard(handler.getTranslationLock(), /*writeSide*/ false);
    addNames(handler.getDefaultOutPortsLocked(), ports);
    int translators = 0;
    for (int p = 0; p < handler.getPresetCount(); ++p) {
        const Tr::TTransList* preset = handler.getPreset(p);
        EXPECT_TRUE(preset->isActive()) << preset->getName().c_str();
        for (int t = 0; t < preset->getTranslatorCount(); ++t, ++translators) {
            const Tr::TTransMsg* translator = preset->getTranslator(t);
            SCOPED_TRACE(translator->getName().c_str());
            ASSERT_NE(translator->getIncoming(), nullptr);
            ASSERT_NE(translator->getOutgoing(), nullptr);
            EXPECT_NE(translator->getIncoming()->getType(), Tr::kEventUnknown);
            EXPECT_NE(translator->getOutgoing()->getType(), Tr::kEventUnknown);
            EXPECT_TRUE(translator->isActive());
            for (const Tr::TTransAction* action : {translator->getIncoming(), translator->getOutgoing()})
                if (const auto* midi = dynamic_cast<const Tr::TTransMidiAction*>(action))
                    addNames(midi->getPorts(), ports);
        }
    }
    EXPECT_EQ(translators, 13);
    EXPECT_EQ(ports, (std::set<std::string>{"From VNX.7d 1", "From VNX.7d 2", "From VNX.7m", "Synth",
                                            "To Application", "To VNX.7d 1", "To VNX.7d 2", "To VNX.7m"}));
}

TEST_F(DemoProjectTest, DeckAndMixerControlsBecomeMidiOnOtherPorts)
{
    bind("From VNX.7d 1", Tr::TMidiAlias::MidiIn, "Ctrl In");
    bind("From VNX.7m", Tr::TMidiAlias::MidiIn, "Pad In");
    bind("To Application", Tr::TMidiAlias::MidiOut, "Synth Out");
    bind("To VNX.7d 1", Tr::TMidiAlias::MidiOut, "Thru Out");
    bind("Synth", Tr::TMidiAlias::MidiOut, "Thru Out");
    load();

    // Each input delivers on its own thread: one port at a time keeps the order.
    world.feedShort(ctrlIn, 0xB0, 0x07, 0x40); // deck 1: a control, on channel 1
    world.feedShort(ctrlIn, 0x90, 0x3C, 0x64); // deck 1: a note
    EXPECT_EQ(waitForSent(synthOut, 2), (std::vector<Sent>{shortMessage(0xB0, 0x07, 0x40), shortMessage(0x90, 0x3C, 0x64)}));
    world.feedShort(padIn, 0xB0, 0x08, 0x10); // the crossfader, on channel 3
    world.feedShort(padIn, 0xB0, 0x01, 0x55); // channel fader 1 lights deck 1
    EXPECT_EQ(waitForSent(synthOut, 3).back(), shortMessage(0xB2, 0x08, 0x10));
    EXPECT_EQ(waitForSent(thruOut, 1), (std::vector<Sent>{shortMessage(0xB0, 0x01, 0x55)}));
    world.feedShort(padIn, 0xB0, 0x07, 0x64); // the master fader: the synthesizer's volume, nothing else
    EXPECT_EQ(waitForSent(thruOut, 2).back(), shortMessage(0xB0, 0x07, 0x64));
    EXPECT_EQ(waitForSent(synthOut, 3).size(), 3u);
}

} // namespace
