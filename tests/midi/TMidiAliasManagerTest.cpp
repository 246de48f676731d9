/*
 * Exercises the alias manager from end to end: creating, renaming and retiring aliases, resolving
 * them to devices, storing them as ini settings and project chunks, and changing them from two
 * threads. The tests rest on one rule: an alias in use is unique by name and kind, while a retired
 * one keeps its place with kind None and comes back as the same object. That is why many checks
 * compare indexes and pointers, not just texts. Device tests plug fake devices first and then call
 * enable() or rescan() to have them picked up.
 */
#include "AliasTestSupport.h"

#include "foundation/Exception.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/TMidiAliasList.h"

#include <functional>
#include <map>
#include <tuple>
#include <set>
#include <thread>
#include <utility>

using namespace Tr;
using namespace AliasTest;

namespace {

class TMidiAliasManagerTest : public AliasFixture {
protected:
    // Every (name, kind) of the aliases in use, with how often it occurs.
    std::map<std::pair<std::string, int>, int> namesInUse()
    {
        std::map<std::pair<std::string, int>, int> seen;
        for (int i = 0; i < aliases->getAliasCount(); ++i) {
            TMidiAlias* a = aliases->getAliasAt(i);
            // Retired aliases keep their place in the list. Two of the same name would both have
            // kind None and look like a duplicate, so they are left out.
            if (a->getKind() != TMidiAlias::None)
                ++seen[{a->getName().c_str(), a->getKind()}];
        }
        return seen;
    }
};

} // namespace

TEST(TMidiAliasManagerLifetimeTest, ItOwnsTheAliasesOfTheMidiManagerAndCannotBeMadeAgainOnceDeleted)
{
    TMidiAliasManager* aliases = TMidiAliasManager::getInstance();
    EXPECT_EQ(TMidiAliasManager::getInstance(), aliases);
    EXPECT_TRUE(TMidiAliasManager::hasInstance());
    ASSERT_TRUE(MidiManager::hasInstance());
    EXPECT_EQ(MidiManager::getAliasProvider(), aliases);
    // Deleting the alias manager also withdraws it as the alias provider; otherwise the MIDI
    // manager, which is deleted last, would be left with a dangling pointer.
    delete aliases;
    EXPECT_FALSE(TMidiAliasManager::hasInstance());
    EXPECT_EQ(MidiManager::getAliasProvider(), nullptr);
    try {
        TMidiAliasManager::getInstance();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot re-instantiate TMidiAliasManager!");
    }
    delete MidiManager::getInstance();
}

TEST_F(TMidiAliasManagerTest, OneNameMayExistOncePerKind)
{
    const int in = aliases->addAlias("Synth", "Dev A", TMidiAlias::MidiIn);
    const int out = aliases->addAlias("Synth", "Dev B", TMidiAlias::MidiOut);
    EXPECT_NE(in, out);
    EXPECT_EQ(aliases->findAlias("Synth", TMidiAlias::MidiIn), in);
    EXPECT_EQ(aliases->findAlias("Synth", TMidiAlias::MidiOut), out);
    EXPECT_EQ(aliases->findAlias("Synth", TMidiAlias::SerialPort), -1);
    // Letter case is part of the match, so synth does not find Synth.
    EXPECT_EQ(aliases->findAlias("synth", TMidiAlias::MidiIn), -1);

    // Asking for an existing (name, kind) again never makes a second one.
    const int count = aliases->getAliasCount();
    EXPECT_EQ(aliases->addAlias("Synth", "Dev C", TMidiAlias::MidiOut), out);
    EXPECT_EQ(aliases->setAliasDevice("Synth", TMidiAlias::MidiOut, "Dev D"), out);
    EXPECT_EQ(aliases->getAlias("Synth", TMidiAlias::MidiOut, true), aliases->getAliasAt(out));
    EXPECT_EQ(aliases->getAliasCount(), count);
    // setAliasDevice() was the last call to name a device, so Dev D stands. The input alias of the
    // same name is untouched, as kind is part of the key.
    EXPECT_EQ(aliases->getAliasAt(out)->getDeviceName(), "Dev D");
    EXPECT_EQ(aliases->getAliasAt(in)->getDeviceName(), "Dev A");
}

TEST_F(TMidiAliasManagerTest, GetAliasMakesOnlyWhenAskedAndMarksWhatItHandsOutAsUsed)
{
    EXPECT_EQ(aliases->getAlias("Drums", TMidiAlias::MidiOut, false), nullptr);
    TMidiAlias* made = aliases->getAlias("Drums", TMidiAlias::MidiOut, true);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->getDeviceName().isEmpty());
    EXPECT_EQ(made->getResolvedIndex(), -1);
    EXPECT_EQ(made->getUsedFlag() & 1u, 1u);
    EXPECT_EQ(aliases->clearUsedFlags(), aliases->getAliasCount());
    EXPECT_EQ(made->getUsedFlag(), 0u);
    // A lookup that passes false returns the same object but leaves the cleared flag at 0. The bit
    // seen earlier came from the call that passed true.
    EXPECT_EQ(aliases->getAlias("Drums", TMidiAlias::MidiOut, false), made);
    EXPECT_EQ(made->getUsedFlag(), 0u);
}

TEST_F(TMidiAliasManagerTest, UpdateAliasReportsWhetherAnythingChanged)
{
    CountingAliasListener listener;
    aliases->addListener(&listener);
    EXPECT_TRUE(aliases->updateAlias("Old", TMidiAlias::MidiIn, "New", "Dev"));  // missing: made as New
    EXPECT_EQ(aliases->findAlias("Old", TMidiAlias::MidiIn), -1);
    const int index = aliases->findAlias("New", TMidiAlias::MidiIn);
    ASSERT_GE(index, 0);
    EXPECT_FALSE(aliases->updateAlias("New", TMidiAlias::MidiIn, "New", "Dev"));
    EXPECT_TRUE(aliases->updateAlias("New", TMidiAlias::MidiIn, "Newer", "Dev 2"));
    EXPECT_EQ(aliases->findAlias("Newer", TMidiAlias::MidiIn), index);
    EXPECT_EQ(aliases->getAliasAt(index)->getDeviceName(), "Dev 2");
    // The two calls come from the creation as New and the rename to Newer. The update with equal
    // values in between changed nothing and notified nobody.
    EXPECT_EQ(listener.calls, 2);

    // A rename onto a name the kind already has would make two of them.
    aliases->addAlias("Taken", "X", TMidiAlias::MidiIn);
    // The rename is refused to keep name and kind unique. The result is false here as well as for
    // an update without change, so a caller cannot tell the two apart by it.
    EXPECT_FALSE(aliases->updateAlias("Newer", TMidiAlias::MidiIn, "Taken", "Y"));
    EXPECT_EQ(aliases->findAlias("Newer", TMidiAlias::MidiIn), index);
    // The listener lives on the stack, so it has to be removed before the test ends; a later
    // notification would reach a dead object.
    aliases->removeListener(&listener);
}

TEST_F(TMidiAliasManagerTest, SetAliasNoneRefusesBadIndexesAndAliasesAlreadyOutOfUse)
{
    const int index = aliases->addAlias("A", "Dev", TMidiAlias::MidiOut);
    // Valid indexes run from 0 to the count minus 1, and both neighbours of that range are
    // refused. As findAlias() returns -1 for a miss, its result can be passed on unchecked.
    EXPECT_FALSE(aliases->setAliasNone(-1));
    EXPECT_FALSE(aliases->setAliasNone(aliases->getAliasCount()));
    EXPECT_TRUE(aliases->setAliasNone(index));
    // Retiring does not remove the entry: it stays at its index with kind None, so the indexes of
    // other aliases do not shift.
    EXPECT_EQ(aliases->getAliasAt(index)->getKind(), TMidiAlias::None);
    EXPECT_FALSE(aliases->setAliasNone(index));
    EXPECT_EQ(aliases->findAlias("A", TMidiAlias::MidiOut), -1);
}

// The virtual port layer takes the alias of a port that went away out of use
// and asks for it again when the port is back: whoever held it keeps it.
TEST_F(TMidiAliasManagerTest, AnAliasTakenOutOfUseComesBackAsTheSameObject)
{
    const TString name("Zelvar Virtual Port 2");
    // With the same old and new name, updateAlias() creates the alias if it is missing and
    // otherwise just sets its device.
    ASSERT_TRUE(aliases->updateAlias(name, TMidiAlias::MidiOut, name, "Virtual Out 2"));
    const int index = aliases->findAlias(name, TMidiAlias::MidiOut);
    TMidiAlias* alias = aliases->getAliasAt(index);
    TMidiAliasList projectList;
    // The count is 0001 and the length 0015, which is hexadecimal for the 21 characters of the
    // name.
    aliases->loadProjectAliases(projectList, "MIDA00010015Zelvar Virtual Port 2", TMidiAlias::MidiOut);
    ASSERT_EQ(projectList.count, 1);
    EXPECT_EQ(projectList.at(0), alias);

    ASSERT_TRUE(aliases->setAliasNone(index));
    // The retired alias is still counted, so this number must hold through all cases below; a
    // higher one would mean that a second object was made.
    const int count = aliases->getAliasCount();

    struct Case {
        const char* how;
        std::function<void()> ask;
    };
    const std::vector<Case> cases = {
        {"updateAlias", [&] { aliases->updateAlias(name, TMidiAlias::MidiOut, name, "Virtual Out 2b"); }},
        {"setAliasDevice", [&] { aliases->setAliasDevice(name, TMidiAlias::MidiOut, "Virtual Out 2b"); }},
        {"addAlias", [&] { aliases->addAlias(name, "Virtual Out 2b", TMidiAlias::MidiOut); }},
        {"getAlias", [&] { aliases->getAlias(name, TMidiAlias::MidiOut, true); }},
    };
    // Each case brings the alias back by another route and retires it again at the end, so the
    // next one starts from the same state. The last retirement is also what the check for kind
    // None after the loop relies on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        c.ask();
        EXPECT_EQ(aliases->getAliasCount(), count);
        EXPECT_EQ(aliases->findAlias(name, TMidiAlias::MidiOut), index);
        EXPECT_EQ(alias->getKind(), TMidiAlias::MidiOut);
        // The project list has held this pointer since before the retirement, so it sees the alias
        // return without being loaded again.
        EXPECT_EQ(projectList.at(0)->getKind(), TMidiAlias::MidiOut);
        ASSERT_TRUE(aliases->setAliasNone(index));
    }

    // Asked for under another kind, it is another alias.
    TMidiAlias* input = aliases->getAlias(name, TMidiAlias::MidiIn, true);
    EXPECT_NE(input, alias);
    EXPECT_EQ(alias->getKind(), TMidiAlias::None);
}

TEST_F(TMidiAliasManagerTest, ChangesInsideAnUpdateReachEachListenerOnceAtTheLastEnd)
{
    CountingAliasListener first;
    CountingAliasListener second;
    aliases->addListener(&first);
    aliases->addListener(&second);
    aliases->addListener(&first);  // registered once

    aliases->addAlias("A", "1", TMidiAlias::MidiIn);
    EXPECT_EQ(first.calls, 1);
    aliases->setAliasDevice("A", TMidiAlias::MidiIn, "1");  // no change
    EXPECT_EQ(first.calls, 1);

    aliases->beginUpdate();
    aliases->beginUpdate();
    aliases->addAlias("B", "2", TMidiAlias::MidiOut);
    aliases->setAliasDevice("A", TMidiAlias::MidiIn, "3");
    aliases->updateAlias("C", TMidiAlias::MidiIn, "C", "4");
    aliases->setAliasNone(aliases->findAlias("B", TMidiAlias::MidiOut));
    aliases->endUpdate();
    // The inner end leaves the outer update open, so the four changes made so far are still held
    // back.
    EXPECT_EQ(first.calls, 1);
    aliases->endUpdate();
    // The outer end reports the four changes as one call, taking each listener from 1 to 2. B was
    // added and retired within the update, which makes no difference to the number of calls.
    EXPECT_EQ(first.calls, 2);
    EXPECT_EQ(second.calls, 2);

    aliases->beginUpdate();
    // A already has device 3, so this update contains no real change and its end stays silent.
    aliases->setAliasDevice("A", TMidiAlias::MidiIn, "3");
    aliases->endUpdate();
    EXPECT_EQ(first.calls, 2);

    aliases->removeListener(&second);
    aliases->addAlias("D", "5", TMidiAlias::MidiIn);
    EXPECT_EQ(first.calls, 3);
    EXPECT_EQ(second.calls, 2);
    aliases->removeListener(&first);
}

TEST_F(TMidiAliasManagerTest, EveryDeviceGetsAnAliasOfItsOwnNameThatResolvesToIt)
{
    factory.plug(true, "Keys");
    factory.plug(false, "Synth");
    factory.plug(false, "Keys");
    enable();
    // The last number is the device index within its own direction. Inputs and outputs are counted
    // separately, so Keys is input 0 and also output 1, behind Synth.
    const std::vector<std::tuple<const char*, int, int>> expected = {
        {"Keys", TMidiAlias::MidiIn, 0}, {"Synth", TMidiAlias::MidiOut, 0}, {"Keys", TMidiAlias::MidiOut, 1}};
    for (const auto& e : expected) {
        SCOPED_TRACE(std::get<0>(e));
        TMidiAlias* alias = aliases->getAlias(std::get<0>(e), std::get<1>(e), false);
        ASSERT_NE(alias, nullptr);
        EXPECT_EQ(alias->getDeviceName(), std::get<0>(e));
        EXPECT_EQ(alias->getResolvedIndex(), std::get<2>(e));
        EXPECT_EQ(alias->getFactoryTag(), factory.getTypeTag());
    }

    // A device plugged later gets one at the next rescan; nothing doubles.
    factory.plug(true, "Pads");
    rescan();
    TMidiAlias* pads = aliases->getAlias("Pads", TMidiAlias::MidiIn, false);
    ASSERT_NE(pads, nullptr);
    // Keys already holds input 0, so Pads becomes input 1.
    EXPECT_EQ(pads->getResolvedIndex(), 1);
    for (const auto& item : namesInUse())
        EXPECT_EQ(item.second, 1) << item.first.first;
}

TEST_F(TMidiAliasManagerTest, AnAliasMadeBeforeItsDeviceIsPointedAtItWhenTheDeviceTurnsUp)
{
    TMidiAlias* early = aliases->getAlias("Synth", TMidiAlias::MidiOut, true);
    EXPECT_EQ(early->getResolvedIndex(), -1);
    factory.plug(false, "Synth");
    enable();
    // The new device adopts the waiting alias of its name instead of getting a second one. Code
    // that asked for the alias early therefore keeps a valid pointer, which now carries the device
    // name and an index.
    EXPECT_EQ(aliases->getAlias("Synth", TMidiAlias::MidiOut, false), early);
    EXPECT_EQ(early->getDeviceName(), "Synth");
    EXPECT_EQ(early->getResolvedIndex(), 0);
}

// ---------------------------------------------------------------------------
// Settings

TEST_F(TMidiAliasManagerTest, StoredDeviceValuesGiveKindAndDeviceName)
{
    struct Case {
        const char* value;
        int kind;
        const char* device;
    };
    // A value is a kind number, a colon and the device name. The first colon alone separates, so
    // 1:Port:With:Colons gives an input named Port:With:Colons. A kind that cannot be used, as in
    // 7:Port or x1:Port, does not drop the entry: the alias is still made, with kind None and an
    // empty device name.
    const std::vector<Case> cases = {
        {"2:USB MIDI 1", TMidiAlias::MidiOut, "USB MIDI 1"},
        {"1:Port:With:Colons", TMidiAlias::MidiIn, "Port:With:Colons"},
        {"3:COM1", TMidiAlias::SerialPort, "COM1"},
        {"1:", TMidiAlias::MidiIn, ""},
        {"7:Port", TMidiAlias::None, ""},
        {"Port", TMidiAlias::None, ""},
        {":Port", TMidiAlias::None, ""},
        {"x1:Port", TMidiAlias::None, ""},
        {"-1:Port", TMidiAlias::None, ""},
        {"", TMidiAlias::None, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].value);
        // A new name for each case, so an alias left by an earlier case cannot satisfy the lookup.
        const std::string name = "Alias " + std::to_string(i);
        TMemIniFile file;
        file.writeString("MIDI.alias", "Name0", name.c_str());
        file.writeString("MIDI.alias", "Device0", cases[i].value);
        aliases->loadSettings(file);
        // For the rejected values the expected kind is None, so findAlias() has to find aliases of
        // that kind too.
        const int index = aliases->findAlias(name.c_str(), cases[i].kind);
        ASSERT_GE(index, 0);
        EXPECT_EQ(aliases->getAliasAt(index)->getDeviceName(), cases[i].device);
    }
}

TEST_F(TMidiAliasManagerTest, LoadingStopsAtTheFirstMissingOrEmptyNameAndNotifiesOnce)
{
    aliases->addAlias("Synth", "Old Device", TMidiAlias::MidiOut);
    const int before = aliases->getAliasCount();
    CountingAliasListener listener;
    aliases->addListener(&listener);
    TMemIniFile file;
    // Name0 updates an existing alias and Name1 adds one. The empty Name2 ends the reading, so
    // Name3 is not reached although its pair is well formed.
    fillIni(file, {"[MIDI.alias]", "Name0=Synth", "Device0=2:New Device", "Name1=Keys", "Device1=1:Keyboard",
                   "Name2=", "Device2=1:Ignored", "Name3=Late", "Device3=1:Late"});
    aliases->loadSettings(file);
    // One alias was updated and one added, yet the listener hears of it once, as loading bundles
    // its changes.
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(aliases->getAliasCount(), before + 1);  // Synth updated, Keys added
    EXPECT_EQ(aliases->getAlias("Synth", TMidiAlias::MidiOut, false)->getDeviceName(), "New Device");
    EXPECT_EQ(aliases->getAlias("Keys", TMidiAlias::MidiIn, false)->getDeviceName(), "Keyboard");
    EXPECT_EQ(aliases->findAlias("Late", TMidiAlias::MidiIn), -1);
    aliases->removeListener(&listener);
}

TEST_F(TMidiAliasManagerTest, SavedAliasesReadBackExactly)
{
    aliases->addAlias("Synth", "USB MIDI 1", TMidiAlias::MidiOut);
    aliases->addAlias("Keys, left", "Keyboard: Port A", TMidiAlias::MidiIn);
    aliases->addAlias("Modem", "COM3", TMidiAlias::SerialPort);
    aliases->addAlias("Unbound", "", TMidiAlias::MidiOut);
    // Retired right after it is made, so it must not appear among the expected lines.
    aliases->setAliasNone(aliases->addAlias("Gone", "Dev", TMidiAlias::MidiOut));
    TMemIniFile file;
    aliases->saveSettings(file);
    // Commas need no quoting here, and the second colon in 1:Keyboard: Port A does no harm because
    // reading splits at the first. An alias without a device is written as its kind and a bare
    // colon.
    const std::vector<std::string> expected = {
        "Name0=Synth", "Device0=2:USB MIDI 1", "Name1=Keys, left", "Device1=1:Keyboard: Port A",
        "Name2=Modem", "Device2=3:COM3",       "Name3=Unbound",    "Device3=2:",
    };
    EXPECT_EQ(sectionLines(file, "MIDI.alias"), expected);

    // Through a file on disk and back: the same aliases, and saved again the same lines.
    const std::string path = ::testing::TempDir() + "alias-settings.ini";
    TIniFile onDisk(path.c_str());
    aliases->saveSettings(onDisk);
    ASSERT_TRUE(onDisk.save());
    // Two devices are changed in memory so that the reload has something to put back. The
    // unchanged count then shows that loading updated the aliases instead of adding new ones.
    aliases->setAliasDevice("Synth", TMidiAlias::MidiOut, "Elsewhere");
    aliases->setAliasDevice("Modem", TMidiAlias::SerialPort, "COM9");
    TIniFile reread(path.c_str());
    ASSERT_TRUE(reread.load());
    const int count = aliases->getAliasCount();
    aliases->loadSettings(reread);
    EXPECT_EQ(aliases->getAliasCount(), count);
    EXPECT_EQ(aliases->getAlias("Synth", TMidiAlias::MidiOut, false)->getDeviceName(), "USB MIDI 1");
    EXPECT_EQ(aliases->getAlias("Modem", TMidiAlias::SerialPort, false)->getDeviceName(), "COM3");
    TMemIniFile again;
    aliases->saveSettings(again);
    EXPECT_EQ(sectionLines(again, "MIDI.alias"), expected);
}

TEST_F(TMidiAliasManagerTest, SavingFewerAliasesRemovesThePairsOfTheEarlierSave)
{
    TMemIniFile file;
    fillIni(file, {"[MIDI.alias]", "Name0=a", "Device0=1:a", "Name1=b", "Device1=1:b", "Name2=c", "Device2=1:c",
                   "Other=kept"});
    // With settings disabled neither call has an effect: no alias a is loaded, and the section
    // keeps its seven lines, three pairs plus Other.
    aliases->setSettingsEnabled(false);
    aliases->saveSettings(file);
    aliases->loadSettings(file);
    EXPECT_EQ(aliases->findAlias("a", TMidiAlias::MidiIn), -1);
    EXPECT_EQ(sectionLines(file, "MIDI.alias").size(), 7u);

    aliases->setSettingsEnabled(true);
    aliases->addAlias("Only", "Dev", TMidiAlias::MidiOut);
    aliases->saveSettings(file);
    // The old pairs up to Name2 are gone, not just Name0 overwritten; leftovers would be read as
    // aliases at the next load. Keys that belong to no pair survive, and the new pair is written
    // after them.
    EXPECT_EQ(sectionLines(file, "MIDI.alias"), (std::vector<std::string>{"Other=kept", "Name0=Only", "Device0=2:Dev"}));
}

TEST_F(TMidiAliasManagerTest, ADeviceAliasIsSavedOnlyWhileItsPortIsOpenOrWantedOpen)
{
    factory.plug(false, "Open Out");
    factory.plug(false, "Closed Out");
    factory.plug(true, "Wanted In");
    enable();
    manager->openOutput(manager->findOutputByName("Open Out"));
    ASSERT_TRUE(manager->getOutput(0)->isOpen());
    // This input is not opened by the test; the wish alone has to be enough to keep its alias.
    manager->getInput(0)->setWantOpen(true);
    // Absent gets a device of its own name, like an automatic device alias. No port matches it, so
    // nothing can be open and it is left out of the save.
    aliases->getAlias("Absent", TMidiAlias::MidiOut, true);
    aliases->setAliasDevice("Absent", TMidiAlias::MidiOut, "Absent");  // named like a device nobody has
    aliases->addAlias("Renamed", "Closed Out", TMidiAlias::MidiOut);    // always kept

    TMemIniFile file;
    aliases->saveSettings(file);
    // Closed Out is missing because its port is neither open nor wanted open. Renamed points to
    // that same closed port but is kept, since the condition applies to aliases named like their
    // device.
    const std::vector<std::string> expected = {"Name0=Open Out", "Device0=2:Open Out", "Name1=Wanted In",
                                               "Device1=1:Wanted In", "Name2=Renamed", "Device2=2:Closed Out"};
    EXPECT_EQ(sectionLines(file, "MIDI.alias"), expected);
}

TEST_F(TMidiAliasManagerTest, AnAliasWhoseTextsWouldBreakTheLineIsNotSaved)
{
    aliases->addAlias("Two\nLines", "Dev", TMidiAlias::MidiOut);
    aliases->addAlias("Fine", "Dev\r", TMidiAlias::MidiOut);
    aliases->addAlias("Kept", "Dev", TMidiAlias::MidiOut);
    TMemIniFile file;
    aliases->saveSettings(file);
    // A line feed or carriage return would break the entry across lines, so the whole alias is
    // skipped, whether the name or the device contains it. The numbers stay without gaps: Kept is
    // the third alias but becomes Name0, as reading would stop at a missing number.
    EXPECT_EQ(sectionLines(file, "MIDI.alias"), (std::vector<std::string>{"Name0=Kept", "Device0=2:Dev"}));
}

// ---------------------------------------------------------------------------
// Project alias chunks

TEST_F(TMidiAliasManagerTest, ProjectAliasChunksAreReadAsFarAsTheyGo)
{
    struct Case {
        const char* text;
        int consumed;
        std::vector<std::string> names;
    };
    // A chunk is MIDA, a count of four hex digits, and for each name a length of four hex digits
    // followed by its characters. The result tells where reading stopped, so text behind the chunk
    // is left to the caller: 4 + 4 + (4 + 5) + (4 + 8) = 29 for Synth and Drum Out. A bad count is
    // still consumed and yields no names, while a text that does not start with MIDA consumes
    // nothing.
    const std::vector<Case> cases = {
        {"MIDA00020005Synth0008Drum Out", 29, {"Synth", "Drum Out"}},
        {"MIDA00020005Synth0008Drum Outrest", 29, {"Synth", "Drum Out"}},
        {"MIDA0000", 8, {}},
        {"MIDA0000more", 8, {}},
        {"MIDA00030001A0001B", 18, {"A", "B"}},            // fewer names than counted
        {"MIDA00030001A0001A0001B", 23, {"A", "B"}},       // a name twice is held once
        {"MIDA000a0001x", 13, {"x"}},                      // lower-case count digits
        {"MIDA00G10005Synth", 8, {}},                      // count is no number
        {"MIDA", 4, {}},
        {"MID", 0, {}},
        {"XMIDA00010001A", 0, {}},
        {"", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TMidiAliasList list;
        // The list starts with a stale entry, so each case also proves that loading clears it,
        // even when the text holds no chunk at all.
        list.addUnique(aliases->getAlias("Stale", TMidiAlias::MidiOut, true));
        EXPECT_EQ(aliases->loadProjectAliases(list, c.text, TMidiAlias::MidiOut), c.consumed);
        std::vector<std::string> names;
        for (int i = 0; i < list.count; ++i) {
            names.emplace_back(list.at(i)->getName().c_str());
            EXPECT_EQ(list.at(i)->getKind(), TMidiAlias::MidiOut);
            // Names are looked up through the manager, so the list points to the shared alias and
            // not to a copy.
            EXPECT_EQ(list.at(i), aliases->getAlias(list.at(i)->getName(), TMidiAlias::MidiOut, false));
        }
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(TMidiAliasManagerTest, AMalformedNameInAProjectChunkIsAnErrorNotACrash)
{
    // A bad count just ends the reading, but a bad length is an error. 0009 asks for nine
    // characters where Short has five, 0x05 is not four hex digits, and 000 is one digit short.
    const std::vector<const char*> texts = {
        "MIDA00010009Short",  // length beyond the end
        "MIDA00010x05Synth",  // length is no number
        "MIDA0001000",        // length cut off
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TMidiAliasList list;
        try {
            aliases->loadProjectAliases(list, text, TMidiAlias::MidiIn);
            FAIL() << "no exception";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "illegal ini format");
        }
    }
}

TEST_F(TMidiAliasManagerTest, AProjectChunkWrittenFromAListReadsBackToTheSameAliases)
{
    TMidiAliasList list;
    for (const char* name : {"Synth", "Drum Out", "Komma, mit", ""})
        list.addUnique(aliases->getAlias(name, TMidiAlias::MidiOut, true));
    // Each name carries its length, so the comma needs no quoting. Komma, mit has ten characters
    // and is written with 000A, in upper case; the empty name becomes 0000 with nothing after it
    // and still counts as one of the four.
    const TString text = TMidiAliasManager::projectAliasesToText(list);
    EXPECT_EQ(text, "MIDA00040005Synth0008Drum Out000AKomma, mit0000");
    TMidiAliasList back;
    EXPECT_EQ(aliases->loadProjectAliases(back, text, TMidiAlias::MidiOut), text.length());
    ASSERT_EQ(back.count, list.count);
    for (int i = 0; i < list.count; ++i)
        EXPECT_EQ(back.at(i), list.at(i));
    EXPECT_EQ(TMidiAliasManager::projectAliasesToText(TMidiAliasList()), "MIDA0000");
}

// ---------------------------------------------------------------------------
// Concurrency

namespace {

class TMidiAliasManagerConcurrencyTest : public TMidiAliasManagerTest {};

} // namespace

// The message thread and a rescanning thread change the same aliases at the
// same time while the MIDI manager, told of every change, resolves them.
TEST_F(TMidiAliasManagerConcurrencyTest, TwoThreadsChangingAliasesNeverMakeTwoOfOneNameAndKind)
{
    factory.plug(false, "Out 0");
    factory.plug(true, "In 0");
    enable();
    CountingAliasListener listener;
    aliases->addListener(&listener);

    constexpr int kRounds = 300;
    // Both threads run this same sequence, started at 0 and at 3. They reach the same names and
    // operations in different rounds, so their calls overlap in changing combinations.
    auto work = [this](int seed) {
        for (int r = 0; r < kRounds; ++r) {
            // Names repeat every 7 rounds, operations every 5 and kinds every 2. These numbers
            // share no factor, so 70 rounds cover each combination once, and 300 rounds go through
            // them more than four times.
            const std::string name = "Shared " + std::to_string((r + seed) % 7);
            const int kind = (r % 2) != 0 ? TMidiAlias::MidiIn : TMidiAlias::MidiOut;
            switch ((r + seed) % 5) {
            case 0:
                aliases->getAlias(name.c_str(), kind, true);
                break;
            case 1:
                aliases->setAliasDevice(name.c_str(), kind, (r % 3) == 0 ? "Out 0" : "In 0");
                break;
            case 2:
                aliases->updateAlias(name.c_str(), kind, name.c_str(), "Dev");
                break;
            case 3:
                // A miss passes -1, which is refused. The other thread may retire the alias
                // between the two calls, and then the second attempt is refused as well.
                aliases->setAliasNone(aliases->findAlias(name.c_str(), kind));
                break;
            default:
                aliases->beginUpdate();
                aliases->addAlias(name.c_str(), "In 0", kind);
                aliases->midiDeviceListChanged();
                aliases->endUpdate();
                break;
            }
        }
    };
    std::thread messageThread(work, 0);
    std::thread rescanThread(work, 3);
    messageThread.join();
    rescanThread.join();

    // namesInUse() reads the count and each alias in separate calls, so it gives a consistent
    // picture only after both threads are joined.
    for (const auto& item : namesInUse())
        EXPECT_EQ(item.second, 1) << item.first.first << " kind " << item.first.second;
    // An alias out of use came back instead of being made again: at most
    // one per name and kind, plus the two device aliases.
    EXPECT_LE(aliases->getAliasCount(), 7 * 2 + 2);
    EXPECT_GT(listener.calls, 0);
    aliases->removeListener(&listener);
}
