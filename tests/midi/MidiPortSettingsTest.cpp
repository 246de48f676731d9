/*
 * Checks how MIDI ports are written to and read from an ini file. Each direction has its own
 * section of numbered Name and Options pairs, where the options string packs pass flags and the
 * factory tag. Saving goes from the manager's entries to these pairs; loading finds or adds
 * entries and marks them as wanted open, and the devices are opened later, when the manager is
 * enabled and has them. The first two tests cover the options string alone, the others run against
 * the fake devices of the fixture.
 */
#include "MidiManagerFixture.h"

#include "foundation/TIniFile.h"
#include "foundation/TStringList.h"
#include "midi/MidiDeviceDescriptor.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiPortSettings.h"

#include <string>
#include <vector>

using namespace Tr;
using namespace FakeMidi;

namespace {

uint32_t tag(const char* fourChars)
{
    return MidiDeviceFactory::makeTypeTag(fourChars);
}

// Copies the lines out as std::string so that whole sections can be compared in order. Empty lines
// are dropped because they carry no setting.
std::vector<std::string> sectionLines(const TIniFile& file, const char* section)
{
    std::vector<std::string> out;
    const TStringList& lines = file.getSection(section);
    for (int i = 0; i < lines.count(); ++i)
        if (!lines.at(i).isEmpty())
            out.emplace_back(lines.at(i).c_str());
    return out;
}

// Takes the lines as they would stand in the file, section headings included.
void fillIni(TIniFile& file, const std::vector<const char*>& lines)
{
    TStringList list;
    for (const char* line : lines)
        list.add(line);
    file.setLines(list);
}

class MidiPortSettingsTest : public MidiManagerFixture {};

} // namespace

// An input starts with two flags for active sensing and clock, which an output lacks. Two more
// flags name the factory: FF for MIDI, TF for ZMID, FT for IntM. The tag follows in hexadecimal
// without leading zeros. Its first character sits in the lowest byte, so "MIDI" gives 4944494D,
// from 49 I, 44 D, 49 I, 4D M.
TEST(MidiPortSettingsOptionsTest, OptionsCarryTheFlagsAndTheFactoryTagInHexadecimal)
{
    struct Case {
        bool isInput;
        uint32_t tag;
        bool activeSensing;
        bool clock;
        const char* options;
    };
    const std::vector<Case> cases = {
        {true, tag("MIDI"), true, true, "TTFF4944494D"},
        {true, tag("ZMID"), true, false, "TFTF44494D5A"},
        {true, tag("IntM"), false, true, "FTFT4D746E49"},
        {true, 0, true, true, "TTFF0"},
        {false, tag("MIDI"), false, false, "FF4944494D"},
        {false, tag("ZMID"), false, false, "TF44494D5A"},
        {false, tag("IntM"), false, false, "FT4D746E49"},
        {false, 0, false, false, "FF0"},
        {false, 0x00ABC001u, false, false, "FFABC001"},
        {false, 0xFFFFFFFFu, false, false, "FFFFFFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(MidiPortSettings::formatOptions(c.isInput, c.tag, c.activeSensing, c.clock), c.options);
    }
}

// Short strings have to remain readable. A missing pass flag counts as true, and without tag
// digits the two factory flags decide, the second one winning when both are T. Outputs store no
// pass flags, so both read as true.
TEST(MidiPortSettingsOptionsTest, StoredOptionsReadBackIntoFlagsAndTag)
{
    struct Case {
        bool isInput;
        const char* options;
        uint32_t tag;
        bool activeSensing;
        bool clock;
    };
    // A string of full length, twelve characters for an input and ten for an output, takes its tag
    // from the digits even if the flags say otherwise: TTFF44494d5a gives ZMID. One bad digit
    // turns the whole tag into FFFFFFFF.
    const std::vector<Case> cases = {
        {true, "TTFF4944494D", tag("MIDI"), true, true},
        {true, "TFTF44494D5A", tag("ZMID"), true, false},
        {true, "FF", tag("MIDI"), false, false},
        {true, "", tag("MIDI"), true, true},
        {true, "F", tag("MIDI"), false, true},
        {true, "TTT", tag("ZMID"), true, true},
        {true, "TTTT", tag("IntM"), true, true},
        {true, "TTFF0", tag("MIDI"), true, true},  // shorter than twelve: no digits read
        {true, "TTFF44494d5a", tag("ZMID"), true, true},
        {true, "TTFF4944G94D", 0xFFFFFFFFu, true, true},
        {false, "FF4944494D", tag("MIDI"), true, true},
        {false, "T", tag("ZMID"), true, true},
        {false, "FT", tag("IntM"), true, true},
        {false, "FF0", tag("MIDI"), true, true},
        {false, "FFzz", tag("MIDI"), true, true},
        {false, "FF4944494X", 0xFFFFFFFFu, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.isInput ? "in " : "out ") + c.options);
        TMemIniFile file;
        const char* section = c.isInput ? "MIDI.in" : "MIDI.out";
        file.writeString(section, "Name0", "Port");
        file.writeString(section, "Options0", c.options);
        MidiPortSettings::StoredPort port;
        MidiPortSettings::readStoredPort(file, c.isInput, 0, port);
        EXPECT_EQ(port.name, "Port");
        EXPECT_EQ(port.tag, c.tag);
        EXPECT_EQ(port.passActiveSensing, c.activeSensing);
        EXPECT_EQ(port.passClock, c.clock);
    }
}

TEST_F(MidiPortSettingsTest, OnlyPortsInUseAreSavedAndPairsOfAnEarlierSaveGo)
{
    factory.plug(true, "In A");
    factory.plug(true, "In B");
    factory.plug(true, "In C");
    factory.plug(false, "Out A");
    enable();
    // Only the second input is opened. It is saved as Name0 all the same, because the pairs are
    // numbered by saved port and not by device index.
    manager->openInput(1);
    input(1)->setPassClock(false);
    // The wish to open is enough for an output to be saved; it does not have to be open.
    output(0)->setWantOpen(true);

    TMemIniFile file;
    fillIni(file, {"[MIDI.in]", "Name0=x", "Options0=TTFF0", "Name1=y", "Options1=TTFF0", "Name2=z",
                   "Options2=TTFF0", "[MIDI.out]", "Name0=o", "Options0=FF0", "Name1=p", "Options1=FF0"});
    // The old sections held more pairs than are written now. The surplus ones have to go, or the
    // next load would bring back ports that are no longer in use.
    MidiPortSettings::save(*manager, file);
    EXPECT_EQ(sectionLines(file, "MIDI.in"), (std::vector<std::string>{"Name0=In B", "Options0=TFFF4944494D"}));
    EXPECT_EQ(sectionLines(file, "MIDI.out"), (std::vector<std::string>{"Name0=Out A", "Options0=FF4944494D"}));
}

TEST_F(MidiPortSettingsTest, StoredPortsComeBackWantedOpenAndOpenWhenTheirDevicesAppear)
{
    TMemIniFile file;
    // The pair with the empty name sits in the middle on purpose: it is skipped, and reading goes
    // on to Name2.
    fillIni(file, {"[MIDI.in]", "Name0=Keys", "Options0=TFFF4944494D", "Name1=", "Options1=TTFF0",
                   "Name2=Pads", "Options2=FTFF4944494D", "[MIDI.out]", "Name0=Synth", "Options0=FF4944494D"});
    MidiPortSettings::load(*manager, file);
    ASSERT_EQ(manager->getDeviceCount(true), 2);  // the nameless port makes no entry
    ASSERT_EQ(manager->getDeviceCount(false), 1);
    EXPECT_EQ(input(0)->getName(), "Keys");
    EXPECT_FALSE(input(0)->isPresent());
    EXPECT_TRUE(input(0)->getWantOpen());
    EXPECT_TRUE(input(0)->getPassActiveSensing());
    EXPECT_FALSE(input(0)->getPassClock());
    EXPECT_EQ(input(1)->getName(), "Pads");
    EXPECT_FALSE(input(1)->getPassActiveSensing());
    EXPECT_TRUE(output(0)->getWantOpen());
    EXPECT_EQ(output(0)->getFactoryTag(), factory.getTypeTag());

    // Loading again finds the same entries instead of adding more.
    MidiPortSettings::load(*manager, file);
    EXPECT_EQ(manager->getDeviceCount(true), 2);
    EXPECT_EQ(manager->getDeviceCount(false), 1);

    FakeDevicePtr keys = factory.plug(true, "Keys");
    FakeDevicePtr synth = factory.plug(false, "Synth");
    // The scan matches Keys and Synth to the entries made by loading and opens them because of
    // their stored wish. Pads has no device and stays closed.
    enable();
    EXPECT_TRUE(input(0)->isPresent());
    EXPECT_TRUE(input(0)->isOpen());
    EXPECT_TRUE(output(0)->isOpen());
    EXPECT_FALSE(input(1)->isOpen());

    // What was loaded is what is saved again.
    TMemIniFile saved;
    // Pads is saved although it is absent, so a port that happens to be unplugged is not
    // forgotten. It moves from number 2 to 1, since the nameless pair left no entry.
    MidiPortSettings::save(*manager, saved);
    EXPECT_EQ(sectionLines(saved, "MIDI.in"), (std::vector<std::string>{"Name0=Keys", "Options0=TFFF4944494D",
                                                                        "Name1=Pads", "Options1=FTFF4944494D"}));
    EXPECT_EQ(sectionLines(saved, "MIDI.out"), (std::vector<std::string>{"Name0=Synth", "Options0=FF4944494D"}));
}

TEST_F(MidiPortSettingsTest, AStoredNameOfAnExistingEntryWithItsTagMarksThatEntry)
{
    factory.plug(false, "Synth");
    enable();
    ASSERT_EQ(manager->getDeviceCount(false), 1);
    TMemIniFile file;
    // Both names are equal and differ only in the tag: the first matches the plugged device, the
    // second asks for a ZMID factory.
    fillIni(file, {"[MIDI.out]", "Name0=Synth", "Options0=FF4944494D", "Name1=Synth", "Options1=TF44494D5A"});
    MidiPortSettings::load(*manager, file);
    // The system port's entry is wanted open; the virtual port of that name is another entry.
    EXPECT_EQ(manager->getDeviceCount(false), 2);
    // Loading leaves the entry marked as wanted open, even though the manager is enabled and the
    // device is present.
    EXPECT_TRUE(output(0)->getWantOpen());
    EXPECT_TRUE(output(1)->getWantOpen());
    EXPECT_EQ(output(1)->getFactoryTag(), 0u);  // no virtual port factory here
}

TEST_F(MidiPortSettingsTest, WithPortSettingsOffNothingIsReadOrWritten)
{
    factory.plug(true, "Keys");
    enable();
    // The open input would be worth saving, so the unchanged file below is due to the switch
    // alone.
    manager->openInput(0);
    manager->setPortSettingsEnabled(false);

    TMemIniFile file;
    fillIni(file, {"[MIDI.in]", "Name0=Old", "Options0=TTFF0", "Name1=Older", "Options1=TTFF0"});
    MidiPortSettings::save(*manager, file);
    EXPECT_EQ(sectionLines(file, "MIDI.in"),
              (std::vector<std::string>{"Name0=Old", "Options0=TTFF0", "Name1=Older", "Options1=TTFF0"}));
    EXPECT_FALSE(file.sectionExists("MIDI.out"));

    MidiPortSettings::load(*manager, file);
    EXPECT_EQ(manager->getDeviceCount(true), 1);

    // Switched on again, the same call replaces both old pairs with the one port in use.
    manager->setPortSettingsEnabled(true);
    MidiPortSettings::save(*manager, file);
    EXPECT_EQ(sectionLines(file, "MIDI.in"), (std::vector<std::string>{"Name0=Keys", "Options0=TTFF4944494D"}));
}
