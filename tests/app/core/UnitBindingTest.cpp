// Which unit goes into which slot, the slots' aliases and the serial maps,
// over units plugged into the simulated MIDI world.

#include "DiscoveryTestSupport.h"

#include "app/core/UnitBinding.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasManager.h"

#include <map>

namespace {

using namespace DiscoveryTesting;
using Tr::kModelDeck;
using Tr::kModelMixer;

// Checks how discovered decks and mixers are spread over their slots, and how the MIDI aliases and
// the remembered serials follow. A test plugs simulated units in, rescans, builds the discovery
// records by hand and passes them to bind, which takes the records and then assigns the slots. The
// result is read back from three places: the binding's slots, the process-wide alias manager and
// the serial map of each model. The serial map is also an input, since a test can fill it before
// binding. The usage tests at the end need no devices, just a list of aliases.
class UnitBindingTest : public DiscoveryFixture {
protected:
    void SetUp() override
    {
        DiscoveryFixture::SetUp();
        enableMidi();
    }

    // The record the discovery keeps for a unit it named.
    Tr::VNX7_DiscoveryData recordOf(const Unit& unit)
    {
        Tr::VNX7_DiscoveryData record;
        record.input = inputOf(unit);
        record.output = outputOf(unit);
        record.serial = unit.spec().serial.c_str();
        record.interfacePath = unit.interfacePath().c_str();
        // A unit that isn't a deck is recorded as a mixer, so a further model would need its own
        // branch here.
        record.type = unit.spec().model == Unit::Model::Deck ? Tr::VNX7_DiscoveryData::kDeck
                                                             : Tr::VNX7_DiscoveryData::kMixer;
        // Both flags are off because the record stands for a unit whose serial and model are
        // already known.
        record.needsSerial = false;
        record.needsIdentity = false;
        return record;
    }

    // Plugs the units in (in this order) and makes their records.
    std::vector<Tr::VNX7_DiscoveryData> plugAll(const std::vector<Unit::Spec>& specs)
    {
        for (const Unit::Spec& spec : specs)
            plug(spec);
        // The records point at entries of the port lists, so the rescan has to list the new units
        // before recordOf looks them up.
        rescan();
        std::vector<Tr::VNX7_DiscoveryData> records;
        // Goes through all units of the fixture, not just those of this call, so a second call
        // would return the earlier ones too. The records' order is the plugging order.
        for (const auto& unit : units)
            records.push_back(recordOf(*unit));
        return records;
    }

    void bind(const std::vector<Tr::VNX7_DiscoveryData>& records)
    {
        // takeRecords settles which units exist; assignSlots then places them and sets the
        // aliases. In this order a unit that has gone frees its slot before the others are placed.
        binding.takeRecords(records);
        binding.assignSlots();
    }

    // The serial of the unit in the slot, "" for an empty slot.
    std::string slotSerial(int model, int slot) const
    {
        const Tr::TVNXDev* unit = binding.getSlotUnit(model, slot);
        return unit != nullptr ? unit->serial.c_str() : "";
    }

    static std::string aliasDevice(const Tr::TString& name, int32_t kind)
    {
        Tr::TMidiAlias* alias = Tr::TMidiAliasManager::getInstance()->getAlias(name, kind, /*create*/ false);
        return alias != nullptr ? alias->getDeviceName().c_str() : "<none>";
    }

    // The devices of the slot's two aliases: {output, input}.
    static std::pair<std::string, std::string> slotAliases(int model, int slot)
    {
        // A slot of -1 asks for the aliases without a slot number. The last argument picks the
        // input's name and has to match the kind beside it.
        return {aliasDevice(Tr::unitAliasName(model, slot, false), Tr::TMidiAlias::MidiOut),
                aliasDevice(Tr::unitAliasName(model, slot, true), Tr::TMidiAlias::MidiIn)};
    }

    std::pair<std::string, std::string> portsOf(const Unit& unit)
    {
        // Output first, as in slotAliases, so that the two pairs can be compared directly.
        return {outputOf(unit)->getName().c_str(), inputOf(unit)->getName().c_str()};
    }

    std::map<std::string, int> remembered(int model) const
    {
        // A sorted map makes the comparison independent of the order of the entries. A serial held
        // twice would show up once, with its later slot.
        std::map<std::string, int> entries;
        const Tr::DeviceSerialMapping& map = binding.getSerialMap(model);
        for (int i = 0; i < map.count(); ++i)
            entries[map.entryAt(i).serial.c_str()] = map.entryAt(i).slot;
        return entries;
    }

    Tr::UnitBinding binding;
};

// How the decks plugged in (in this order) with these remembered slots end up.
struct DeckCase {
    // Also becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    // In plugging order, which decides between decks that have no remembered slot.
    std::vector<std::string> serials;
    std::map<std::string, int> rememberedBefore;
    // Needs exactly two entries, since the test reads both by index; "" stands for an empty slot.
    std::vector<std::string> slotSerials; // slot 0, slot 1
    std::map<std::string, int> rememberedAfter;
};

// Lets a failure show the case's name instead of the bytes of the struct.
void PrintTo(const DeckCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture is not a parameterised one, so the parameter comes in through the separate interface
// class.
class UnitBindingDeckTest : public UnitBindingTest, public ::testing::WithParamInterface<DeckCase> {};

TEST_P(UnitBindingDeckTest, DecksGoIntoTheirSlots)
{
    const DeckCase& c = GetParam();
    // The map has to be filled before bind, because assignSlots reads it to place the decks.
    for (const auto& [serial, slot] : c.rememberedBefore)
        binding.getSerialMap(kModelDeck).add(serial.c_str(), slot);
    std::vector<Unit::Spec> specs;
    for (const std::string& serial : c.serials)
        specs.push_back(Unit::deck(serial));
    bind(plugAll(specs));

    // Both counts include decks that found no slot: three decks give 3, although there are two
    // slots.
    EXPECT_EQ(binding.getUnitCount(kModelDeck), static_cast<int>(c.serials.size()));
    EXPECT_EQ(binding.getTotalUnits(), static_cast<int>(c.serials.size()));
    EXPECT_EQ((std::vector<std::string>{slotSerial(kModelDeck, 0), slotSerial(kModelDeck, 1)}), c.slotSerials);
    EXPECT_EQ(remembered(kModelDeck), c.rememberedAfter);
    for (int slot = 0; slot < 2; ++slot) {
        const std::string serial = c.slotSerials[static_cast<size_t>(slot)];
        std::pair<std::string, std::string> expected{"", ""};
        for (const auto& unit : units)
            if (unit->spec().serial == serial)
                expected = portsOf(*unit);
        EXPECT_EQ(slotAliases(kModelDeck, slot), expected) << "slot " << slot;
    }
    EXPECT_EQ(slotAliases(kModelDeck, -1), slotAliases(kModelDeck, 0)) << "the slot-less aliases follow slot 0";
    // No mixer is plugged in, yet its aliases exist and are empty.
    EXPECT_EQ(slotAliases(kModelMixer, 0), (std::pair<std::string, std::string>{"", ""}));
}

// A single deck takes slot 0 and leaves the map as it is. With more decks, a remembered one gets
// its slot if that is valid and free, and a new one takes a free slot and is remembered there. A
// deck whose entry can't be used gets what is left and keeps its entry. With 00D001 remembered in
// slot 5 and 00D002 new, 00D002 takes slot 0 and is remembered there, then 00D001 gets slot 1
// while its entry stays 5.
INSTANTIATE_TEST_SUITE_P(
    Slots, UnitBindingDeckTest,
    ::testing::Values(
        DeckCase{"NoDeck", {}, {{"00D001", 1}}, {"", ""}, {{"00D001", 1}}},
        DeckCase{"OneDeckTakesTheFirstSlotWhateverTheMapSaysAndIsNotRemembered",
                 {"00D001"},
                 {{"00D001", 1}},
                 {"00D001", ""},
                 {{"00D001", 1}}},
        DeckCase{"TwoNewDecksInDiscoveryOrderBothRemembered",
                 {"00D00B", "00D00A"},
                 {},
                 {"00D00B", "00D00A"},
                 {{"00D00B", 0}, {"00D00A", 1}}},
        DeckCase{"TwoDecksRememberedSwappedGoWhereTheyWere",
                 {"00D001", "00D002"},
                 {{"00D001", 1}, {"00D002", 0}},
                 {"00D002", "00D001"},
                 {{"00D001", 1}, {"00D002", 0}}},
        DeckCase{"ARememberedDeckKeepsItsSlotAndANewOneTakesTheOther",
                 {"00D00N", "00D00R"},
                 {{"00D00R", 0}},
                 {"00D00R", "00D00N"},
                 {{"00D00R", 0}, {"00D00N", 1}}},
        DeckCase{"ASlotOutsideTheRangeIsIgnored",
                 {"00D001", "00D002"},
                 {{"00D001", 5}},
                 {"00D002", "00D001"},
                 {{"00D001", 5}, {"00D002", 0}}},
        DeckCase{"TwoDecksRememberedInOneSlotTheSecondTakesTheFreeOneUnremembered",
                 {"00D001", "00D002"},
                 {{"00D001", 1}, {"00D002", 1}},
                 {"00D002", "00D001"},
                 {{"00D001", 1}, {"00D002", 1}}},
        DeckCase{"AThirdDeckStaysWithoutSlotButCounts",
                 {"00D001", "00D002", "00D003"},
                 {},
                 {"00D001", "00D002"},
                 {{"00D001", 0}, {"00D002", 1}}}),
    [](const ::testing::TestParamInfo<DeckCase>& info) { return std::string(info.param.name); });

TEST_F(UnitBindingTest, AMixerGoesIntoTheMixerSlotBesideTheDeck)
{
    bind(plugAll({Unit::mixer("00A0E1"), Unit::deck("00D001")}));
    EXPECT_EQ(slotSerial(kModelMixer, 0), "00A0E1");
    EXPECT_EQ(slotSerial(kModelDeck, 0), "00D001");
    // units[0] is the mixer, because it was plugged in first.
    EXPECT_EQ(slotAliases(kModelMixer, 0), portsOf(*units[0]));
    EXPECT_EQ(slotAliases(kModelMixer, -1), portsOf(*units[0]));
    EXPECT_EQ(slotAliases(kModelDeck, 0), portsOf(*units[1]));
    // Like a single deck, a single mixer is not remembered.
    EXPECT_TRUE(remembered(kModelMixer).empty());
}

TEST_F(UnitBindingTest, RecordsTheBindingCannotUseAreLeftOut)
{
    std::vector<Tr::VNX7_DiscoveryData> records = plugAll({Unit::deck("00D001")});
    const Tr::VNX7_DiscoveryData good = records[0];
    // A serial needs exactly six characters: this one has five and the next has seven. Each record
    // differs from the good one in a single field, so each reason for leaving it out is tested
    // alone.
    records = {changed(good, [](auto& r) { r.serial = "00D01"; }),
               changed(good, [](auto& r) { r.serial = "00D0012"; }),
               changed(good, [](auto& r) { r.type = Tr::VNX7_DiscoveryData::kUnidentified; }),
               changed(good, [](auto& r) { r.output = nullptr; }),
               changed(good, [](auto& r) { r.input = nullptr; })};
    bind(records);
    EXPECT_EQ(binding.getTotalUnits(), 0);
    EXPECT_EQ(slotSerial(kModelDeck, 0), "");
    EXPECT_TRUE(target.texts(2).empty()) << "nothing to report";

    // The good record still points at its port entries, but after the rescan these are marked as
    // absent, and that has to be enough to reject it.
    units[0]->unplug();
    rescan();
    bind({good}); // its entries are absent now
    EXPECT_EQ(binding.getTotalUnits(), 0);
}

TEST_F(UnitBindingTest, AKnownUnitTakesItsRecordAgainAndAnUnpluggedOneLeavesItsSlot)
{
    std::vector<Tr::VNX7_DiscoveryData> records = plugAll({Unit::deck("00D001"), Unit::deck("00D002")});
    bind(records);
    const Tr::TVNXDev* first = binding.getSlotUnit(kModelDeck, 0);
    ASSERT_NE(first, nullptr);
    bind(records);
    // Comparing the pointers shows that a repeated record updates the unit in place; matching
    // serials would not prove it.
    EXPECT_EQ(binding.getSlotUnit(kModelDeck, 0), first) << "the same unit, not a new one";
    EXPECT_EQ(binding.getTotalUnits(), 2);

    // The discovery detaches the record of a unit that went.
    records[0].input = nullptr;
    records[0].output = nullptr;
    bind(records);
    EXPECT_EQ(binding.getTotalUnits(), 1);
    // The map still says slot 1 for 00D002, but with one deck left the map is not consulted, so
    // the deck moves from slot 1 to slot 0.
    EXPECT_EQ(slotSerial(kModelDeck, 0), "00D002") << "a single deck takes the first slot";
    EXPECT_EQ(slotSerial(kModelDeck, 1), "");
    // The slot that became free must lose its devices, or its aliases would still name the port of
    // the deck that moved.
    EXPECT_EQ(slotAliases(kModelDeck, 1), (std::pair<std::string, std::string>{"", ""}));
    EXPECT_EQ(slotAliases(kModelDeck, 0), portsOf(*units[1]));
    EXPECT_EQ(remembered(kModelDeck), (std::map<std::string, int>{{"00D001", 0}, {"00D002", 1}}))
        << "what was remembered stays for the unit's return";
}

TEST_F(UnitBindingTest, ChoosingADeckForASlotRemembersItThereAlone)
{
    bind(plugAll({Unit::deck("00D001"), Unit::deck("00D002")}));
    ASSERT_EQ(slotSerial(kModelDeck, 0), "00D001");

    // The choice is given as the model's name followed by the serial. 00D002 sits in slot 1 at
    // this point and is put into slot 0 as well.
    EXPECT_TRUE(binding.chooseUnit(kModelDeck, 0, "VNX.7d 00D002"));
    EXPECT_EQ(slotSerial(kModelDeck, 0), "00D002");
    EXPECT_EQ(slotAliases(kModelDeck, 0), portsOf(*units[1]));
    EXPECT_EQ(slotAliases(kModelDeck, -1), portsOf(*units[1]));
    // The entry of 00D002 moves from slot 1 to 0 and that of 00D001 is dropped, so no two decks
    // claim slot 0.
    EXPECT_EQ(remembered(kModelDeck), (std::map<std::string, int>{{"00D002", 0}}))
        << "the deck that had slot 0 is no longer remembered there";

    // An unknown serial returns false and leaves slot 1 alone. That slot still holds 00D002, which
    // is in both slots until the next assignment.
    EXPECT_FALSE(binding.chooseUnit(kModelDeck, 1, "VNX.7d 00D009"));
    EXPECT_EQ(slotSerial(kModelDeck, 1), "00D002") << "nothing bound for a serial nobody has";

    // The next pass puts each unit into one slot again.
    binding.assignSlots();
    EXPECT_EQ(slotSerial(kModelDeck, 0), "00D002");
    // 00D001 lost its entry through the choice, so it counts as new, takes the free slot 1 and is
    // remembered there.
    EXPECT_EQ(slotSerial(kModelDeck, 1), "00D001");
    EXPECT_EQ(remembered(kModelDeck), (std::map<std::string, int>{{"00D002", 0}, {"00D001", 1}}));
}

TEST_F(UnitBindingTest, ChoosingTheOnlyDeckIsNotRemembered)
{
    bind(plugAll({Unit::deck("00D001")}));
    // The choice works for slot 1 too, but with a single deck it leaves the map empty.
    EXPECT_TRUE(binding.chooseUnit(kModelDeck, 1, "VNX.7d 00D001"));
    EXPECT_EQ(slotSerial(kModelDeck, 1), "00D001");
    EXPECT_TRUE(remembered(kModelDeck).empty());
}

TEST_F(UnitBindingTest, ForgettingEveryUnitEmptiesTheSlots)
{
    bind(plugAll({Unit::deck("00D001"), Unit::mixer("00A0E1")}));
    binding.removeAll();
    EXPECT_EQ(binding.getTotalUnits(), 0);
    // The slots must give null after removeAll rather than keep a pointer to a unit that was
    // removed.
    EXPECT_EQ(binding.getSlotUnit(kModelDeck, 0), nullptr);
    EXPECT_EQ(binding.getSlotUnit(kModelMixer, 0), nullptr);
}

struct UsageCase {
    const char* name;
    // Name and kind of each alias in the list; both count for a match.
    std::vector<std::pair<const char*, int32_t>> aliases;
    int model;
    int slot;
    bool used;
};

void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << c.name;
}

// isSlotUsed is static and looks just at the list it is given, so neither a binding nor the MIDI
// world is set up.
class UnitBindingUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UnitBindingUsageTest, ASlotIsUsedThroughItsOwnAliasesAndTheFirstAlsoThroughTheSlotLessOnes)
{
    const UsageCase& c = GetParam();
    // Keeps the aliases alive while the list points at them. Each is allocated on its own, so
    // growing the vector doesn't move it, and being declared before the list, they are destroyed
    // after it.
    std::vector<std::unique_ptr<Tr::TMidiAlias>> owned;
    Tr::TMidiAliasList list;
    for (const auto& [name, kind] : c.aliases) {
        owned.push_back(std::make_unique<Tr::TMidiAlias>());
        owned.back()->setName(name);
        owned.back()->setKind(kind);
        list.add(owned.back().get());
    }
    EXPECT_EQ(Tr::UnitBinding::isSlotUsed(c.model, c.slot, list), c.used);
}

constexpr int32_t kIn = Tr::TMidiAlias::MidiIn;
constexpr int32_t kOut = Tr::TMidiAlias::MidiOut;

// Slots count from 0 but the names count from 1, so "From VNX.7d 2" belongs to slot 1. A name
// without a number counts for slot 0 alone. In the last case the name fits slot 0, but it is an
// output's name on an input alias, so the slot is unused.
INSTANTIATE_TEST_SUITE_P(
    Usage, UnitBindingUsageTest,
    ::testing::Values(UsageCase{"Nothing", {}, kModelDeck, 0, false},
                      UsageCase{"OwnOutput", {{"To VNX.7d 1", kOut}}, kModelDeck, 0, true},
                      UsageCase{"OwnInput", {{"From VNX.7d 2", kIn}}, kModelDeck, 1, true},
                      UsageCase{"OtherSlot", {{"From VNX.7d 2", kIn}}, kModelDeck, 0, false},
                      UsageCase{"SlotLessForTheFirst", {{"To VNX.7d", kOut}}, kModelDeck, 0, true},
                      UsageCase{"SlotLessNotForTheSecond", {{"To VNX.7d", kOut}}, kModelDeck, 1, false},
                      UsageCase{"SlotLessMixer", {{"From VNX.7m", kIn}}, kModelMixer, 0, true},
                      UsageCase{"OtherModel", {{"From VNX.7m", kIn}}, kModelDeck, 0, false},
                      UsageCase{"WrongKind", {{"To VNX.7d 1", kIn}}, kModelDeck, 0, false}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

} // namespace
