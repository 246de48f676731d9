/*
 * Checks how the application's virtual MIDI ports are brought to a wanted number of pairs on a
 * simulated bus. Most tests put ports on the bus, call setupVirtualPorts with a name, a number of
 * pairs, whether to ask and whether to number the names, and then compare the ports left on the
 * bus and the questions put to the user. Ports are recognised as the application's own by the
 * application name at the start of their id, which is why the fixture sets that name first. The
 * last tests cover the counting of pairs, the choice of free ids and the two name comparisons this
 * rests on.
 */
#include "ZMidiTestSupport.h"

#include "foundation/FilePaths.h"
#include "foundation/WindowsVersion.h"
#include "midi/VirtualPortSetup.h"
#include "midi/ZMIDIFactory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace Tr;
using namespace ZMidiTesting;
using Platform::VirtualMidiBus;
using Platform::ZMIDI_SIDE_BOTH;
using Platform::ZMIDI_SIDE_FROM;
using Platform::ZMIDI_SIDE_TO;

namespace {

// These texts are compared whole, line breaks included, so a change of wording in the code under
// test has to be made here too.
const char* const kRemoveWarning =
    "You are about to remove virtual MIDI ports of this application.\r\n"
    "Please close all applications that currently use these ports.\r\n"
    "Press OK when you are ready, or cancel to not remove any ports.";
const char* const kNotInstalled =
    "Virtual MIDI bus driver not installed.\r\n"
    "Please run the installation program again to add virtual MIDI ports.";
const char* const kOlderSystemWarning =
    "You are about to add Zelvar's virtual MIDI ports.\r\n"
    "These ports are implemented as a driver, so Windows may\r\n"
    "show the New Hardware dialog (multiple times).\r\n"
    "1. Choose \"No, not this time\" when prompted for Windows Update.\r\n"
    "2. Choose \"Install the software automatically\"\r\n"
    "3. Choose \"Continue anyway\" when the WHQL warning appears.\r\n"
    "Press OK to continue driver installation, or cancel to not install the driver.";

// A bus port as a short text: id, sides and names.
std::string describe(const VirtualMidiBus::PortView& p)
{
    // A one-sided port gives one bracket, as in "Mivano0100:[From VNX.7 Mivano]". The sides are
    // tested as bits, so a two-sided port gives both, From first.
    std::string text = narrow(p.id) + ":";
    if ((p.sides & ZMIDI_SIDE_FROM) != 0)
        text += "[" + narrow(p.fromName) + "]";
    if ((p.sides & ZMIDI_SIDE_TO) != 0)
        text += "[" + narrow(p.toName) + "]";
    return text;
}

// Lists the ports in the order the bus holds them, which lets the tests see that new ports come
// after the existing ones.
std::vector<std::string> busPorts()
{
    std::vector<std::string> result;
    for (const auto& p : bus().ports())
        result.push_back(describe(p));
    return result;
}

class VirtualPortSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        freshBus();
        ZMIDIFactory::getInstance()->setApplicationName("Mivano");
        // The tests run as on a current system unless they choose an older one, because adding
        // ports asks a question only there.
        setWindowsVersionForTesting(10, 0);
    }
    void TearDown() override
    {
        // Every info record taken from the bus must have been given back by the end of a test.
        // This is checked before the bus is started afresh.
        EXPECT_EQ(0u, bus().liveInfoRecords());
        // The driver folder and the Windows version are set outside the fixture object, so they
        // are put back for the next test.
        setDriverFolder("");
        setWindowsVersionForTesting(10, 0);
        freshBus();
    }

    // Adds a pair as two one-sided ports. The name is given without "From" or "To", which show up
    // in the port names on the bus. A failing ASSERT here leaves only this helper, not the test
    // that called it.
    void addPair(const char16_t* fromId, const char16_t* toId, const std::u16string& name = u"VNX.7 Mivano")
    {
        ASSERT_EQ(0u, addBusPort(fromId, ZMIDI_SIDE_FROM, name));
        ASSERT_EQ(0u, addBusPort(toId, ZMIDI_SIDE_TO, name));
    }

    // Answers the questions with the scripted answers in turn and keeps each question in asked for
    // checking.
    ScriptedQuestions user;
};

TEST_F(VirtualPortSetupTest, TheFirstSetUpAddsTheApplicationsPairAndASecondChangesNothing)
{
    ASSERT_TRUE(setupVirtualPorts("VNX.7 Mivano", 1, true, false));
    EXPECT_EQ((std::vector<std::string>{"Mivano0100:[From VNX.7 Mivano]", "Mivano0101:[To VNX.7 Mivano]"}),
              busPorts());
    EXPECT_TRUE(user.asked.empty()) << "no question on a current system";

    // Comparing the change count is stricter than comparing the ports: it would also show a port
    // that was removed and added again.
    const uint64_t changes = bus().deviceChangeCount();
    ASSERT_TRUE(setupVirtualPorts("VNX.7 Mivano", 1, true, false));
    EXPECT_EQ(changes, bus().deviceChangeCount());
    EXPECT_TRUE(user.asked.empty());
}

TEST_F(VirtualPortSetupTest, MorePortsAreNumberedFromTheFirstFreeId)
{
    addPair(u"Mivano0100", u"Mivano0101");
    // This id ends in 0102 but begins with another name, so it does not take Mivano0102 away. One
    // pair is there and two are wanted, so one pair is added, with ids 0102 and 0103.
    ASSERT_EQ(0u, addBusPort(u"Other0102", ZMIDI_SIDE_BOTH, u"Other"));
    ASSERT_TRUE(setupVirtualPorts("VNX.7 Mivano", 2, false, false));
    EXPECT_EQ((std::vector<std::string>{"Mivano0100:[From VNX.7 Mivano]", "Mivano0101:[To VNX.7 Mivano]",
                                        "Other0102:[From Other][To Other]", "Mivano0102:[From VNX.7 Mivano]",
                                        "Mivano0103:[To VNX.7 Mivano]"}),
              busPorts());
}

// With the last argument true each pair gets its number after the base name, starting at 1, while
// the ids keep counting per port: pair 2 has ids 0102 and 0103.
TEST_F(VirtualPortSetupTest, NumberedPairsCarryTheirNumberInTheirNames)
{
    ASSERT_TRUE(setupVirtualPorts("VNX.7 Mivano", 2, false, true));
    EXPECT_EQ((std::vector<std::string>{"Mivano0100:[From VNX.7 Mivano 1]", "Mivano0101:[To VNX.7 Mivano 1]",
                                        "Mivano0102:[From VNX.7 Mivano 2]", "Mivano0103:[To VNX.7 Mivano 2]"}),
              busPorts());
}

// Ports are completed side by side rather than in whole pairs. A lone To port at 0100 needs only a
// From port, which takes the next free id, 0101. A two-sided port already supplies both sides, so
// nothing is added.
TEST_F(VirtualPortSetupTest, WhatIsMissingIsAddedPerSide)
{
    struct Case {
        const char* name;
        std::uint32_t existingSides;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a lone To port gets a From port", ZMIDI_SIDE_TO,
         {"Mivano0100:[To VNX.7 Mivano]", "Mivano0101:[From VNX.7 Mivano]"}},
        {"a lone From port gets a To port", ZMIDI_SIDE_FROM,
         {"Mivano0100:[From VNX.7 Mivano]", "Mivano0101:[To VNX.7 Mivano]"}},
        {"a two-sided port is a whole pair", ZMIDI_SIDE_BOTH, {"Mivano0100:[From VNX.7 Mivano][To VNX.7 Mivano]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty bus, or the ports of the case before would count as existing
        // ones.
        freshBus();
        ASSERT_EQ(0u, addBusPort(u"Mivano0100", c.existingSides, u"VNX.7 Mivano"));
        EXPECT_TRUE(setupVirtualPorts("VNX.7 Mivano", 1, false, false));
        EXPECT_EQ(c.expected, busPorts());
    }
}

TEST_F(VirtualPortSetupTest, OnAnOlderSystemAddingAsksFirst)
{
    setWindowsVersionForTesting(5, 1);
    user.answers = {false};
    EXPECT_FALSE(setupVirtualPorts("VNX.7 Mivano", 1, true, false));
    // Refusing the question means failure and an untouched bus.
    EXPECT_TRUE(busPorts().empty());
    ASSERT_EQ(1u, user.asked.size());
    EXPECT_EQ(TVirtualPortQuestion::Warning, user.asked[0].kind);
    EXPECT_EQ("Warning - VNX.7 Mivano", user.asked[0].title);
    EXPECT_EQ(kOlderSystemWarning, user.asked[0].text);

    user.answers = {true};
    EXPECT_TRUE(setupVirtualPorts("VNX.7 Mivano", 1, true, false));
    EXPECT_EQ(2u, busPorts().size());
    // Without ask nothing is asked.
    EXPECT_TRUE(setupVirtualPorts("VNX.7 Mivano", 2, false, false));
    // Still the two questions from the refused and the accepted call; the third call added a
    // second pair without asking.
    EXPECT_EQ(2u, user.asked.size());
}

TEST_F(VirtualPortSetupTest, WithoutAnAnsweringUserEveryQuestionIsCancelled)
{
    // With no one to answer, a question counts as cancelled, so neither the adding here nor the
    // removing below goes ahead.
    setVirtualPortQuestion(nullptr);
    setWindowsVersionForTesting(5, 1);
    EXPECT_FALSE(setupVirtualPorts("VNX.7 Mivano", 1, true, false));
    EXPECT_TRUE(busPorts().empty());
    setWindowsVersionForTesting(10, 0);
    addPair(u"Mivano0100", u"Mivano0101");
    // The system is a current one again, so the question that blocks this call is the one about
    // removing, which does not depend on the Windows version.
    EXPECT_FALSE(setupVirtualPorts("", 0, true, false));
    EXPECT_EQ(2u, busPorts().size());
}

TEST_F(VirtualPortSetupTest, RemovingAsksAndTakesOnlyTheApplicationsSurplusPortsFromTheLastBackwards)
{
    addPair(u"Mivano0100", u"Mivano0101");
    // Has the wanted name but an id that belongs to another application. It must neither be
    // counted nor removed.
    ASSERT_EQ(0u, addBusPort(u"Other0100", ZMIDI_SIDE_BOTH, u"VNX.7 Mivano"));
    addPair(u"Mivano0102", u"Mivano0103");

    user.answers = {false};
    EXPECT_FALSE(setupVirtualPorts("VNX.7 Mivano", 1, true, false));
    EXPECT_EQ(5u, busPorts().size());
    ASSERT_EQ(1u, user.asked.size());
    EXPECT_EQ(kRemoveWarning, user.asked[0].text);
    EXPECT_EQ("Warning - VNX.7 Mivano", user.asked[0].title);

    // The first removal fails: its box names the last port, the one tried first.
    bus().injectError(VirtualMidiBus::Call::RemovePort, 9);
    // The first answer accepts the warning, the second cancels at the error box that follows the
    // failed removal. With the refused question from before that makes three in all.
    user.answers = {true, false};
    EXPECT_FALSE(setupVirtualPorts("VNX.7 Mivano", 1, true, false));
    ASSERT_EQ(3u, user.asked.size());
    EXPECT_EQ(TVirtualPortQuestion::Error, user.asked[2].kind);
    EXPECT_EQ("Error - VNX.7 Mivano", user.asked[2].title);
    EXPECT_EQ("Problem removing virtual MIDI port \"To VNX.7 Mivano\":\r\nunknown IO error", user.asked[2].text);
    EXPECT_EQ(5u, busPorts().size()) << "cancelled after the failure";

    user.answers = {true};
    // The injected error hit one call only, so the same request now goes through. One pair is
    // wanted, so 0103 and 0102 go and the first pair stays.
    EXPECT_TRUE(setupVirtualPorts("VNX.7 Mivano", 1, true, false));
    EXPECT_EQ((std::vector<std::string>{"Mivano0100:[From VNX.7 Mivano]", "Mivano0101:[To VNX.7 Mivano]",
                                        "Other0100:[From VNX.7 Mivano][To VNX.7 Mivano]"}),
              busPorts());
}

// Going on after a failure removes the remaining ports but does not turn the result into success.
// Mivano0101 is tried first and fails, Mivano0100 is then removed, and the call still returns
// false.
TEST_F(VirtualPortSetupTest, APortThatCouldNotBeRemovedMakesTheSetUpFailEvenWhenTheUserGoesOn)
{
    addPair(u"Mivano0100", u"Mivano0101");
    bus().injectError(VirtualMidiBus::Call::RemovePort, 4);
    user.answers = {true, true};
    EXPECT_FALSE(setupVirtualPorts("VNX.7 Mivano", 0, true, false));
    ASSERT_EQ(2u, user.asked.size());
    EXPECT_EQ("Problem removing virtual MIDI port \"To VNX.7 Mivano\":\r\nstill connected", user.asked[1].text);
    EXPECT_EQ((std::vector<std::string>{"Mivano0101:[To VNX.7 Mivano]"}), busPorts());
}

// An empty name leaves the id as the only test. Mivano0102 goes although it is called "Something
// Else", while MivanoX stays because no number follows the application name, and Other0100 stays
// because it begins differently.
TEST_F(VirtualPortSetupTest, RemovingEverythingWithoutANameTakesEveryPortOfTheApplication)
{
    addPair(u"Mivano0100", u"Mivano0101", u"VNX.7 Mivano");
    ASSERT_EQ(0u, addBusPort(u"Mivano0102", ZMIDI_SIDE_BOTH, u"Something Else"));
    ASSERT_EQ(0u, addBusPort(u"MivanoX", ZMIDI_SIDE_BOTH, u"Not numbered"));
    ASSERT_EQ(0u, addBusPort(u"Other0100", ZMIDI_SIDE_BOTH, u"Other"));
    EXPECT_TRUE(setupVirtualPorts("", 0, false, true));
    EXPECT_EQ((std::vector<std::string>{"MivanoX:[From Not numbered][To Not numbered]", "Other0100:[From Other][To Other]"}),
              busPorts());
    EXPECT_TRUE(user.asked.empty());
}

TEST_F(VirtualPortSetupTest, WithoutAnApplicationNameNothingIsTouched)
{
    ASSERT_EQ(0u, addBusPort(u"Other0100", ZMIDI_SIDE_BOTH, u"Other"));
    // Without this name there is no way to tell own ports from others, so both removing and adding
    // are refused, and no question is asked.
    ZMIDIFactory::getInstance()->setApplicationName("");
    EXPECT_FALSE(setupVirtualPorts("", 0, true, false));
    EXPECT_FALSE(setupVirtualPorts("VNX.7 Mivano", 1, true, false));
    EXPECT_EQ(1u, busPorts().size());
    EXPECT_TRUE(user.asked.empty());
}

TEST_F(VirtualPortSetupTest, AMissingBusDriverIsReportedAndNothingIsAdded)
{
    bus().setBusInstalled(false);
    EXPECT_FALSE(setupVirtualPorts("VNX.7 Mivano", 1, true, false));
    // The one box is the error itself: the missing driver is found before anything else could be
    // asked.
    ASSERT_EQ(1u, user.asked.size());
    EXPECT_EQ(TVirtualPortQuestion::Error, user.asked[0].kind);
    EXPECT_EQ(kNotInstalled, user.asked[0].text);
    EXPECT_TRUE(busPorts().empty());
    // Not even an attempt to install is made, since there is no setup file to install from.
    EXPECT_TRUE(bus().installRequests().empty());
    EXPECT_FALSE(isBusDriverInstalled());
}

TEST_F(VirtualPortSetupTest, WithItsSetupFileAtHandTheBusDriverIsInstalledFirst)
{
    // A writable array, because mkdtemp replaces the X characters in place with the name it has
    // chosen.
    char folderTemplate[] = "/tmp/vnx-bus-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folderTemplate));
    const std::string folder = folderTemplate;
    const std::string setupFile = folder + "/zelvarbus.inf";
    // The stream is a temporary and closes at the end of the statement, so the file is complete on
    // disk before it is searched for.
    std::ofstream(setupFile) << "[Version]\n";
    setDriverFolder(folder.c_str());
    EXPECT_EQ(TString(setupFile.c_str()), findBusSetupFile());
    EXPECT_TRUE(busSetupFileExists());

    bus().setBusInstalled(false);
    // True although the bus reports no driver: a setup file at hand is enough, as the driver can
    // then be installed on demand.
    EXPECT_TRUE(isBusDriverInstalled());
    bus().injectError(VirtualMidiBus::Call::InstallBusDriver, 14);
    EXPECT_FALSE(setupVirtualPorts("VNX.7 Mivano", 1, false, false));
    // The failure is reported even though the call was made without asking; that argument holds
    // back questions, not errors.
    ASSERT_EQ(1u, user.asked.size());
    EXPECT_EQ("Problem installing the virtual port bus driver:\r\nerror installing virtual MIDI bus", user.asked[0].text);

    EXPECT_TRUE(setupVirtualPorts("VNX.7 Mivano", 1, false, false));
    // The failed attempt was recorded as well, so the successful one is the second entry.
    ASSERT_EQ(2u, bus().installRequests().size());
    EXPECT_EQ(setupFile, narrow(bus().installRequests()[1]));
    EXPECT_EQ(2u, busPorts().size());

    // The file goes first, because rmdir removes only an empty folder.
    std::remove(setupFile.c_str());
    rmdir(folder.c_str());
}

// A failed add names the pair by its numbered base name, "VNX.7 Mivano 1", without "From" or "To",
// whereas a failed removal names the single port. The title keeps the name as it was passed in,
// without the number.
TEST_F(VirtualPortSetupTest, AFailedAddIsReportedWithTheBaseName)
{
    bus().injectError(VirtualMidiBus::Call::AddPort, 2);
    EXPECT_FALSE(setupVirtualPorts("VNX.7 Mivano", 1, false, true));
    ASSERT_EQ(1u, user.asked.size());
    EXPECT_EQ("Unable to add virtual MIDI port \"VNX.7 Mivano 1\":\r\nalready exists", user.asked[0].text);
    EXPECT_EQ("Error - VNX.7 Mivano", user.asked[0].title);
    EXPECT_TRUE(busPorts().empty());
}

TEST_F(VirtualPortSetupTest, WithoutTheLibraryTheSetUpFailsSilently)
{
    bus().setLibraryPresent(false);
    EXPECT_FALSE(setupVirtualPorts("VNX.7 Mivano", 1, true, false));
    EXPECT_FALSE(setupVirtualPorts("", 0, true, false));
    EXPECT_TRUE(user.asked.empty());
    // Counts calls made into the library while it is absent. Zero shows that its presence is
    // checked before each use.
    EXPECT_EQ(0u, bus().callsWhileAbsent());
    EXPECT_TRUE(ZMIDIFactory::getInstance()->makeUniquePortId("Mivano").isEmpty());
    // Also shows that the list may be null when only the number of pairs is wanted.
    EXPECT_EQ(0, ZMIDIFactory::getInstance()->findOwnPorts(nullptr, "Mivano", ""));
}

TEST_F(VirtualPortSetupTest, OwnPortsCountInPairs)
{
    // A lone port counts as one pair, to be completed later. Beyond that only full pairs count:
    // From, To, From is still 1, while a two-sided port with a From and a To is 2.
    struct Case {
        std::vector<std::uint32_t> sides;
        int pairs;
    };
    const Case cases[] = {
        {{}, 0},
        {{ZMIDI_SIDE_FROM}, 1},
        {{ZMIDI_SIDE_FROM, ZMIDI_SIDE_TO}, 1},
        {{ZMIDI_SIDE_BOTH}, 1},
        {{ZMIDI_SIDE_FROM, ZMIDI_SIDE_TO, ZMIDI_SIDE_FROM}, 1},
        {{ZMIDI_SIDE_BOTH, ZMIDI_SIDE_FROM, ZMIDI_SIDE_TO}, 2},
    };
    for (const Case& c : cases) {
        freshBus();
        // Counting from 100 after the prefix "Mivano0" gives Mivano0100, Mivano0101 and so on, the
        // form in which own ids are recognised.
        int k = 100;
        for (std::uint32_t sides : c.sides)
            ASSERT_EQ(0u, addBusPort(u"Mivano0" + TString::fromInt(k++).toWString(), sides, u"VNX.7 Mivano"));
        ZMidiPortRecordList list;
        EXPECT_EQ(c.pairs, ZMIDIFactory::getInstance()->findOwnPorts(&list, "Mivano", "VNX.7 Mivano"))
            << c.sides.size();
        // The list receives every port and not one entry per pair: three ports can stand for a
        // single pair.
        EXPECT_EQ(static_cast<int>(c.sides.size()), list.count);
    }
}

TEST_F(VirtualPortSetupTest, UniqueIdsTakeTheFirstFreeNumber)
{
    ASSERT_EQ(0u, addBusPort(u"Mivano0100", ZMIDI_SIDE_FROM, u"A"));
    ASSERT_EQ(0u, addBusPort(u"Mivano0102", ZMIDI_SIDE_FROM, u"B"));
    // The trailing letter makes this a different id, so it does not block Mivano0101. With 0100
    // taken, the gap at 0101 is used even though 0102 is taken too.
    ASSERT_EQ(0u, addBusPort(u"Mivano0101x", ZMIDI_SIDE_FROM, u"C"));
    EXPECT_EQ(TString("Mivano0101"), ZMIDIFactory::getInstance()->makeUniquePortId("Mivano"));
    // The space is left out of the id, and a name with no ports yet starts at 0100.
    EXPECT_EQ(TString("MyApp0100"), ZMIDIFactory::getInstance()->makeUniquePortId("My App"));
}

// The text must begin with the base, in the same case, and only digits may follow. Having no
// digits at all is accepted, so "Mivano" matches itself, and an empty base matches any text.
TEST(VirtualPortNamesTest, NumberedNames)
{
    struct Case {
        const char* base;
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"", "anything", true},       {"Mivano", "Mivano", true},       {"Mivano", "Mivano0100", true},
        {"Mivano", "Mivano01a", false}, {"Mivano", "mivano0100", false}, {"Mivano", "Miv", false},
        {"Mivano", "XMivano0100", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, hasNumberedName(c.base, c.text)) << c.base << " / " << c.text;
}

// The side word must be written "To" or "From" exactly, while the base name is compared without
// regard to case. A number after a space may follow the filter, so "VNX.7 Mivano 2" belongs to
// "VNX.7 Mivano". With the filter "VNX.7 Mivano 2", the text ending in 23 leaves a bare "3", which
// is not a separate number, and it does not match.
TEST(VirtualPortNamesTest, SameBaseNames)
{
    struct Case {
        const char* side;
        const char* filter;
        bool expected;
    };
    const Case cases[] = {
        {"To VNX.7 Mivano", "", true},
        {"To VNX.7 Mivano", "VNX.7 Mivano", true},
        {"From VNX.7 Mivano", "VNX.7 Mivano", true},
        {"To VNX.7 Mivano 2", "VNX.7 Mivano", true},
        {"to vnx.7 MIVANO", "VNX.7 Mivano", false},
        {"From vnx.7 MIVANO", "VNX.7 Mivano", true},
        {"To VNX.7 Mivano 23", "VNX.7 Mivano 2", false},
        {"To VNX.7 Mivano 2", "VNX.7 Mivano 2", true},
        {"To Other", "VNX.7 Mivano", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, isSameBaseName(c.side, c.filter)) << c.side << " / " << c.filter;
}

} // namespace
