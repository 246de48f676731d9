/*
 * Checks an ordered list of device serials and their slots, first in memory and then as a section
 * of the settings file. The in-memory tests call the map directly, while the fixture's tests
 * register maps with a master, which fills them as it processes a -settings argument and writes
 * them back in saveSettings. Maps are registered before the arguments are processed, since that is
 * when the file is read. Contents are mostly compared through entriesOf, so that order, serials
 * and slots are checked together.
 */
#include "MasterTestSupport.h"

#include "app/core/DeviceSerialMapping.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Tr::DeviceSerialMapping;

using Entries = std::vector<std::pair<std::string, int>>;

Entries entriesOf(const DeviceSerialMapping& map)
{
    Entries entries;
    for (int i = 0; i < map.count(); ++i)
        entries.emplace_back(map.entryAt(i).serial.c_str(), map.entryAt(i).slot);
    return entries;
}

TEST(DeviceSerialMapping, FindLookupAddAndRemoveBySerial)
{
    DeviceSerialMapping map;
    // Starts at a value that no entry has, to show that a failed lookup overwrites it with -1
    // instead of leaving it alone.
    int32_t slot = 7;
    EXPECT_FALSE(map.lookup("ABC123", slot));
    EXPECT_EQ(slot, -1);

    map.add("ABC123", 1);
    map.add("DEF456", 0);
    map.add("abc123", 0); // another serial: compared byte for byte
    map.add("ABC123", 0); // its slot changes, no second entry
    // ABC123 keeps its first place although its slot was set again last: a changed slot does not
    // move the entry.
    EXPECT_EQ(entriesOf(map), (Entries{{"ABC123", 0}, {"DEF456", 0}, {"abc123", 0}}));
    EXPECT_EQ(map.find("DEF456"), 1);
    // The start of a stored serial is no match; the whole serial has to be equal.
    EXPECT_EQ(map.find("DEF45"), -1);
    EXPECT_TRUE(map.lookup("ABC123", slot));
    EXPECT_EQ(slot, 0);

    EXPECT_TRUE(map.remove("ABC123"));
    EXPECT_FALSE(map.remove("ABC123"));
    EXPECT_FALSE(map.lookup("ABC123", slot));
    EXPECT_EQ(entriesOf(map), (Entries{{"DEF456", 0}, {"abc123", 0}}));
}

TEST(DeviceSerialMapping, SectionIsNamedAfterTheModel)
{
    DeviceSerialMapping deck;
    EXPECT_STREQ(deck.getSectionName().c_str(), "DeviceMap.");
    deck.setName("VNX.7d");
    EXPECT_STREQ(deck.getSectionName().c_str(), "DeviceMap.VNX.7d");
    EXPECT_FALSE(deck.isRegistered());
}

// The settings file through the master, as the program reads and writes it.
class DeviceSerialMappingSettings : public MasterTesting::MasterFixture {
protected:
    std::string settingsWith(const std::string& text) { return writeFile("units.zcxs", text); }

    MasterTesting::TestMaster& startWith(const std::string& file)
    {
        return startMaster({"-settings", file});
    }

    DeviceSerialMapping decks;
    DeviceSerialMapping mixers;
};

TEST_F(DeviceSerialMappingSettings, LinesAreReadInOrderAndBadValuesAreSkippedOrReadAsTheLibraryDoes)
{
    const std::string file = settingsWith("[DeviceMap.VNX.7d]\n"
                                          "AAA111=1\n"
                                          "BBB222=0\n"
                                          "CCC333=x\n"   // not a number: 0
                                          "DDD444=-1\n"  // negative: dropped
                                          "EEE555=\n"    // empty: dropped
                                          "AAA111=1\n"   // listed twice: one entry
                                          "[DeviceMap.VNX.7m]\n"
                                          "FFF666=0\n");
    makeMaster();
    // Both model names share all but their last letter, so each map must take its lines from the
    // section with its full name only.
    decks.registerWithMaster("VNX.7d");
    mixers.registerWithMaster("VNX.7m");
    EXPECT_TRUE(decks.isRegistered());
    startWith(file);

    EXPECT_EQ(entriesOf(decks), (Entries{{"AAA111", 1}, {"BBB222", 0}, {"CCC333", 0}}));
    EXPECT_EQ(entriesOf(mixers), (Entries{{"FFF666", 0}}));
}

TEST_F(DeviceSerialMappingSettings, ReadingAgainAddsNothingTwiceAndTheMapRoundTrips)
{
    const std::string file = settingsWith("[DeviceMap.VNX.7d]\nAAA111=1\nBBB222=0\n[Current]\nOther=kept\n");
    makeMaster();
    decks.registerWithMaster("VNX.7d");
    mixers.registerWithMaster("VNX.7m");
    MasterTesting::TestMaster& m = startWith(file);
    // The file still says 1 for this serial. Reading it again must leave the 0 in place, because
    // only serials that the map lacks are added.
    decks.add("AAA111", 0); // the binding moved the unit
    decks.add("CCC333", 1);

    // A second start hands its settings file over: read again on top.
    m.storeArguments(MasterTesting::argumentList({"-settings", file}));
    m.processArguments();
    EXPECT_EQ(entriesOf(decks), (Entries{{"AAA111", 0}, {"BBB222", 0}, {"CCC333", 1}}))
        << "what the program holds wins, and nothing is doubled";

    decks.remove("BBB222");
    ASSERT_TRUE(m.saveSettings());
    const std::string written = readFile(file);
    // The two lines must follow each other directly, which shows both the order of the map and
    // that nothing is left between them where BBB222 was.
    EXPECT_NE(written.find("[DeviceMap.VNX.7d]\nAAA111=0\nCCC333=1\n"), std::string::npos) << written;
    EXPECT_EQ(written.find("BBB222"), std::string::npos) << "the section is replaced, not merged";
    EXPECT_NE(written.find("Other=kept"), std::string::npos);

    // An empty map registered after the first reading, so its entries can come only from the file
    // that was just saved.
    DeviceSerialMapping again;
    again.registerWithMaster("VNX.7d");
    m.storeArguments(MasterTesting::argumentList({"-settings", file}));
    m.processArguments();
    EXPECT_EQ(entriesOf(again), entriesOf(decks)) << "read back as written";
}

TEST_F(DeviceSerialMappingSettings, ADestroyedMapLeavesTheMastersListeners)
{
    const std::string file = settingsWith("[DeviceMap.VNX.7d]\nAAA111=1\n");
    makeMaster();
    auto map = std::make_unique<DeviceSerialMapping>();
    map->registerWithMaster("VNX.7d");
    MasterTesting::TestMaster& m = startWith(file);
    // Shows that the map really was registered and filled; without this the save after its
    // deletion would prove nothing.
    ASSERT_EQ(map->count(), 1);
    map.reset();

    ASSERT_TRUE(m.saveSettings()); // would reach the deleted map
    EXPECT_NE(readFile(file).find("[DeviceMap.VNX.7d]\nAAA111=1\n"), std::string::npos) << "left as it was";
}

} // namespace
