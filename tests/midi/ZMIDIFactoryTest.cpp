/*
 * Drives the port factory against a simulated virtual MIDI bus and checks the descriptors, names,
 * error texts and aliases that come out. The fixture gives each test an empty bus and a cleared
 * library probe, while the factory itself is a process-wide singleton that lives on between tests.
 * Listing tests put ports on the bus, enumerate one direction and compare copied strings. Alias
 * tests add a step: the clock must move before the factory is told of a device change, then the
 * alias manager is asked what each alias points to. Name and error-text tests are tables over free
 * functions and need no bus.
 */
#include "ZMidiTestSupport.h"

#include "foundation/Exception.h"
#include "midi/EZMIDIError.h"
#include "midi/MidiDeviceDescriptor.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasManager.h"
#include "midi/ZMIDIFactory.h"
#include "midi/ZMidiLibrary.h"
#include "midi/ZMidiPortNames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Tr;
using namespace ZMidiTesting;
using Platform::ZMIDI_SIDE_BOTH;
using Platform::ZMIDI_SIDE_FROM;
using Platform::ZMIDI_SIDE_TO;

namespace {

// Base for the listing tests and, by inheritance, the alias tests. The application name is set
// again for each test because the singleton keeps the one a previous test left.
class ZMIDIFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        freshBus();
        factory = ZMIDIFactory::getInstance();
        factory->setApplicationName("Mivano");
    }
    void TearDown() override { freshBus(); }

    // Plain copies of the descriptor fields, so results stay usable after the descriptor list that
    // held them is gone.
    struct Listed {
        std::string name;
        int index;
        std::string path;
        std::string key;
        std::string raw;
    };

    // Enumerates one direction, true for inputs, in the order the factory lists the ports.
    std::vector<Listed> listed(bool isInput)
    {
        MidiDescriptorList list;
        factory->enumerateDevices(isInput, list);
        std::vector<Listed> result;
        for (int i = 0; i < list.count; ++i)
            result.push_back({list.items[i]->getDisplayName().c_str(), list.items[i]->getIndex(),
                              list.items[i]->getInterfacePath().c_str(), list.items[i]->getUsbDeviceKey().c_str(),
                              list.items[i]->getRawPortName().c_str()});
        return result;
    }

    static std::vector<std::string> names(const std::vector<Listed>& list)
    {
        std::vector<std::string> result;
        for (const Listed& entry : list)
            result.push_back(entry.name);
        return result;
    }

    // Ports are appended, so their bus numbers are 0 to 3 in this order. The mix covers an
    // output-only port, an input-only port, a foreign port with both sides and an own port with
    // both sides. Sides are named from the bus's view: FROM makes an output here, TO makes an
    // input.
    void addTypicalBus()
    {
        ASSERT_EQ(0u, addBusPort(u"Mivano0100", ZMIDI_SIDE_FROM, u"VNX.7 Mivano"));
        ASSERT_EQ(0u, addBusPort(u"Mivano0101", ZMIDI_SIDE_TO, u"VNX.7 Mivano"));
        ASSERT_EQ(0u, addBusPort(u"Other0100", ZMIDI_SIDE_BOTH, u"Other"));
        ASSERT_EQ(0u, addBusPort(u"Mivano0102", ZMIDI_SIDE_BOTH, u"Duo"));
    }

    ZMIDIFactory* factory = nullptr;
};

TEST_F(ZMIDIFactoryTest, ListsTheApplicationsPortsPerSideWithTheirBusNumbers)
{
    addTypicalBus();
    const auto outputs = listed(false);
    const auto inputs = listed(true);
    // "Other" is left out because its id does not belong to the application name, although it has
    // both sides.
    ASSERT_EQ((std::vector<std::string>{"VNX.7 Mivano Virtual Out", "Duo Virtual Out"}), names(outputs));
    ASSERT_EQ((std::vector<std::string>{"VNX.7 Mivano Virtual In", "Duo Virtual In"}), names(inputs));
    // The index is the number on the whole bus, not the position in the filtered list: the first
    // input is bus port 1, and "Duo" is 3 because the foreign port holds 2.
    EXPECT_EQ(0, outputs[0].index);
    EXPECT_EQ(1, inputs[0].index);
    // A two-sided port: once each way, with the same number.
    EXPECT_EQ(3, outputs[1].index);
    EXPECT_EQ(3, inputs[1].index);
    EXPECT_EQ("Mivano0102", inputs[1].path);
    // Raw names keep the bus prefix that the display name drops. An input carries the "To " name
    // of its port and an output the "From " name.
    EXPECT_EQ("To Duo", inputs[1].raw);
    EXPECT_EQ("From Duo", outputs[1].raw);
    // The device key is the port's numeric key as eight upper-case hex digits with leading zeros,
    // which fits the buffer with its terminator.
    char key[16];
    std::snprintf(key, sizeof key, "%08X", bus().findPort(u"Mivano0102")->key);
    EXPECT_EQ(key, inputs[1].key);
    // The count spans the whole bus, without regard to side or application name, so it is 4 where
    // a listing has 2 entries. Loops over port numbers need this bound.
    EXPECT_EQ(4, factory->getDeviceCount(true));
    EXPECT_EQ(4, factory->getDeviceCount(false));
    // Port information is handed out as records that must be given back; none may be left after
    // the listings.
    EXPECT_EQ(0u, bus().liveInfoRecords());
}

TEST_F(ZMIDIFactoryTest, WithoutAnApplicationNameEveryPortWithTheSideIsListed)
{
    addTypicalBus();
    factory->setApplicationName("");
    // An empty name switches off the ownership filter but not the side filter: Mivano0101 has no
    // FROM side and stays out of the outputs.
    EXPECT_EQ((std::vector<std::string>{"VNX.7 Mivano Virtual Out", "Other Virtual Out", "Duo Virtual Out"}),
              names(listed(false)));
}

TEST_F(ZMIDIFactoryTest, TheApplicationNameIsStoredCleaned)
{
    factory->setApplicationName("My App: 2?");
    // The blank, colon and question mark are dropped, so comparisons with port ids use "MyApp2".
    EXPECT_EQ(TString("MyApp2"), factory->getApplicationName());
}

TEST_F(ZMIDIFactoryTest, AnOldLibraryVersionMakesEveryPortUnusable)
{
    addTypicalBus();
    // 0x1000 is refused and 0x1001 accepted. No probe reset stands between the two, so the version
    // must be looked at anew and not remembered with the library's presence.
    bus().setVersion(0x1000);
    EXPECT_TRUE(listed(true).empty());
    EXPECT_TRUE(listed(false).empty());
    bus().setVersion(0x1001);
    EXPECT_EQ(2u, listed(true).size());
}

TEST_F(ZMIDIFactoryTest, WithoutTheLibraryNothingIsListedAndTheLibraryIsNeverCalled)
{
    addTypicalBus();
    // No probe reset is needed here, since setup cleared the probe and filling the bus does not go
    // through the factory.
    bus().setLibraryPresent(false);
    EXPECT_FALSE(isDriverLibraryAvailable());
    EXPECT_TRUE(listed(true).empty());
    EXPECT_TRUE(listed(false).empty());
    EXPECT_EQ(0, factory->getDeviceCount(true));
    EXPECT_EQ(nullptr, factory->makePortDescriptor(0, false));
    EXPECT_TRUE(factory->readPortInfo(0, true).isEmpty());
    // Empty results alone would not show that the library was left alone; the bus counts calls
    // made during its absence.
    EXPECT_EQ(0u, bus().callsWhileAbsent());
}

TEST_F(ZMIDIFactoryTest, TheLibraryProbeIsRememberedUntilReset)
{
    EXPECT_TRUE(isDriverLibraryAvailable());
    // Presence changes twice, and each time the old answer holds until the reset: first a
    // remembered yes, then a remembered no. Code that toggles the library in a test must reset the
    // probe afterwards if it has already run.
    bus().setLibraryPresent(false);
    EXPECT_TRUE(isDriverLibraryAvailable()) << "probed once per process";
    resetDriverLibraryProbe();
    EXPECT_FALSE(isDriverLibraryAvailable());
    bus().setLibraryPresent(true);
    EXPECT_FALSE(isDriverLibraryAvailable());
    resetDriverLibraryProbe();
    EXPECT_TRUE(isDriverLibraryAvailable());
}

TEST_F(ZMIDIFactoryTest, NamesAndTagOfTheLayer)
{
    EXPECT_EQ(TString("ZMIDI Input"), factory->getTypeName(true));
    EXPECT_EQ(TString("ZMIDI Output"), factory->getTypeName(false));
    // The tag holds its four letters with the first in the lowest byte, giving 0x44494D5A.
    EXPECT_EQ(uint32_t('Z') | uint32_t('M') << 8 | uint32_t('I') << 16 | uint32_t('D') << 24, factory->getTypeTag());
    EXPECT_EQ(nullptr, factory->createDevice(nullptr));
}

// Deleting the singleton is final for the process: getInstance throws from then on. Tests that
// need the factory cannot run after this one in the same process.
TEST(ZMIDIFactorySingletonTest, CannotBeMadeAgainAfterItsDestruction)
{
    ZMIDIFactory* first = ZMIDIFactory::getInstance();
    EXPECT_EQ(first, ZMIDIFactory::getInstance());
    delete first;
    EXPECT_FALSE(ZMIDIFactory::hasInstance());
    try {
        ZMIDIFactory::getInstance();
        FAIL() << "made again";
    } catch (const Exception& e) {
        EXPECT_EQ(TString("Cannot re-instanciate ZMIDIFactory!"), e.getMessage());
    }
}

// Only the prefix of the port's own direction is removed, "To " for inputs and "From " for
// outputs, and the match is case-sensitive. The suffix is added unless the name already ends in
// it, so "To X Virtual In" does not get it twice. An empty name still gets the suffix with its
// leading blank.
TEST(ZMidiPortNamesTest, DisplayNames)
{
    struct Case {
        const char* side;
        bool isInput;
        const char* expected;
    };
    const Case cases[] = {
        {"To VNX.7 Mivano", true, "VNX.7 Mivano Virtual In"},
        {"From VNX.7 Mivano", false, "VNX.7 Mivano Virtual Out"},
        {"To X Virtual In", true, "X Virtual In"},
        {"To X", false, "To X Virtual Out"},
        {"Plain", true, "Plain Virtual In"},
        {"to lower", true, "to lower Virtual In"},
        {"", false, " Virtual Out"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TString(c.expected), makePortDisplayName(c.side, c.isInput)) << c.side;
}

TEST(ZMidiPortNamesTest, CleaningRemovesBlanksControlsAndForbiddenCharacters)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"VNX.7 Mivano", "VNX.7Mivano"},
        {"a'b\\c/d:e*f?g<h>i\"j", "abcdefghij"},
        {"\ttab\r\n", "tab"},
        {"Mivano", "Mivano"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TString(c.expected), cleanPortName(c.text)) << c.text;
        // The wide variant must agree with the narrow one, or ids and names cleaned by different
        // routes would stop matching.
        EXPECT_EQ(TString(c.expected).toWString(), cleanPortNameW(TString(c.text).toWString())) << c.text;
    }
}

// 17 and 19 lie beside known codes but have no text of their own, so they get the numbered
// fallback. That fallback prints the code as signed: 0x80000000 appears as -2147483648.
TEST(ZMidiErrorTextTest, EveryCodeHasItsText)
{
    struct Case {
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0, "No error"},
        {1, "invalid parameter"},
        {2, "already exists"},
        {3, "port does not exist"},
        {4, "still connected"},
        {5, "invalid handle"},
        {6, "not open for output"},
        {7, "not open for input"},
        {8, "not enough system resources"},
        {9, "unknown IO error"},
        {10, "no more data"},
        {11, "already connected"},
        {12, "not connected"},
        {13, "error connecting to virtual MIDI bus"},
        {14, "error installing virtual MIDI bus"},
        {15, "error removing virtual MIDI bus"},
        {16, "internal error connecting to virtual MIDI port: input buffer too small"},
        {17, "ZMIDI error code 17"},
        {18, "virtual MIDI driver version mismatch"},
        {19, "ZMIDI error code 19"},
        {0x80000000u, "ZMIDI error code -2147483648"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TString(c.text), zmidiErrorText(c.code)) << c.code;
}

TEST(ZMidiErrorTextTest, TheErrorPutsItsContextOnALineOfItsOwn)
{
    const EZMIDIError withContext(3, "getting info about virtual input port");
    EXPECT_EQ(TString("getting info about virtual input port\r\nport does not exist"), withContext.getMessage());
    EXPECT_EQ(3u, withContext.getCode());
    // With an empty context the line break goes too, so the message does not start with a blank
    // line.
    const EZMIDIError bare(5, "");
    EXPECT_EQ(TString("invalid handle"), bare.getMessage());
    // Handlers that catch the general MIDI error can still get at the code through a cast.
    const EMidiError& asMidiError = withContext;
    EXPECT_NE(nullptr, dynamic_cast<const EZMIDIError*>(&asMidiError));
}

// ---- port aliases --------------------------------------------------------------

class ZMIDIAliasTest : public ZMIDIFactoryTest {
protected:
    TString deviceOf(const char* name, int32_t kind)
    {
        TMidiAliasManager* aliases = TMidiAliasManager::getInstance();
        const int index = aliases->findAlias(name, kind);
        return index < 0 ? TString("<none>") : aliases->getAliasAt(index)->getDeviceName();
    }
};

TEST_F(ZMIDIAliasTest, AliasesFollowThePortsOfEachDirection)
{
    addTypicalBus();
    // Without the clock step the factory may still be within its refresh limit and work from the
    // earlier listing.
    advanceClock();
    factory->midiDeviceListChanged();
    EXPECT_EQ(TString("VNX.7 Mivano Virtual Out"), deviceOf("Zelvar Virtual Port 1", TMidiAlias::MidiOut));
    // Alias numbers count the listed ports of one direction: "Duo" is bus port 3 but gets alias 2.
    EXPECT_EQ(TString("Duo Virtual Out"), deviceOf("Zelvar Virtual Port 2", TMidiAlias::MidiOut));
    EXPECT_EQ(TString("VNX.7 Mivano Virtual In"), deviceOf("Zelvar Virtual Port 1", TMidiAlias::MidiIn));
    EXPECT_EQ(TString("Duo Virtual In"), deviceOf("Zelvar Virtual Port 2", TMidiAlias::MidiIn));
}

TEST_F(ZMIDIAliasTest, AliasesBeyondTheBusGoOutOfUseAndComeBackWhenItGrows)
{
    for (const char16_t* id : {u"Mivano0100", u"Mivano0101", u"Mivano0102"})
        ASSERT_EQ(0u, addBusPort(id, ZMIDI_SIDE_BOTH, id));
    advanceClock();
    factory->midiDeviceListChanged();
    TMidiAliasManager* aliases = TMidiAliasManager::getInstance();
    const int third = aliases->findAlias("Zelvar Virtual Port 3", TMidiAlias::MidiOut);
    ASSERT_GE(third, 0);
    // Keeps the pointer across both rescans, since a lookup by name and kind cannot find the alias
    // while it is out of use.
    TMidiAlias* held = aliases->getAliasAt(third);

    ASSERT_TRUE(bus().removePort(u"Mivano0102"));
    advanceClock();
    factory->midiDeviceListChanged();
    EXPECT_EQ(TMidiAlias::None, held->getKind()) << "out of use, not deleted";
    EXPECT_GE(aliases->findAlias("Zelvar Virtual Port 2", TMidiAlias::MidiOut), 0);

    // The new port has another id and name yet takes over the third alias: aliases belong to a
    // position in the listing, not to a particular port.
    ASSERT_EQ(0u, addBusPort(u"Mivano0103", ZMIDI_SIDE_BOTH, u"Back"));
    advanceClock();
    factory->midiDeviceListChanged();
    EXPECT_EQ(TMidiAlias::MidiOut, held->getKind()) << "the same alias object comes back";
    EXPECT_EQ(TString("Back Virtual Out"), held->getDeviceName());
}

TEST_F(ZMIDIAliasTest, WithoutTheLibraryNoAliasIsMadeAndOldOnesGoOutOfUse)
{
    addTypicalBus();
    bus().setLibraryPresent(false);
    advanceClock();
    factory->midiDeviceListChanged();
    EXPECT_EQ(TString("<none>"), deviceOf("Zelvar Virtual Port 1", TMidiAlias::MidiOut));

    bus().setLibraryPresent(true);
    // From here on the probe has run, so each change of presence needs a reset before the rescan
    // can notice it.
    resetDriverLibraryProbe();
    advanceClock();
    factory->midiDeviceListChanged();
    // Fatal on failure, because the last step proves nothing unless the alias was in use before.
    ASSERT_EQ(TString("VNX.7 Mivano Virtual Out"), deviceOf("Zelvar Virtual Port 1", TMidiAlias::MidiOut));
    bus().setLibraryPresent(false);
    resetDriverLibraryProbe();
    advanceClock();
    factory->midiDeviceListChanged();
    EXPECT_EQ(TString("<none>"), deviceOf("Zelvar Virtual Port 1", TMidiAlias::MidiOut));
    EXPECT_EQ(0u, bus().callsWhileAbsent());
}

TEST_F(ZMIDIAliasTest, WithoutUpkeepEveryAliasGoesOutOfUse)
{
    addTypicalBus();
    advanceClock();
    factory->midiDeviceListChanged();
    // Passing false retires the aliases even though the ports are still on the bus, in both
    // directions.
    factory->updatePortAliases(false);
    EXPECT_EQ(TString("<none>"), deviceOf("Zelvar Virtual Port 1", TMidiAlias::MidiIn));
    EXPECT_EQ(TString("<none>"), deviceOf("Zelvar Virtual Port 2", TMidiAlias::MidiOut));
}

} // namespace
