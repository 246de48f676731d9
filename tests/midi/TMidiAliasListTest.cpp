/*
 * Checks the alias list: which pointers it takes in, how it is searched and how it becomes text.
 * The aliases are locals declared before the lists, so they outlive the lists that point to them.
 */
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasList.h"

#include <gtest/gtest.h>

using namespace Tr;

TEST(TMidiAliasListTest, AddUniqueIgnoresNullAndPointersAlreadyHeld)
{
    TMidiAlias a("A", "", TMidiAlias::MidiOut);
    TMidiAliasList list;
    list.addUnique(&a);
    list.addUnique(&a);
    list.addUnique(nullptr);
    EXPECT_EQ(list.count, 1);
}

TEST(TMidiAliasListTest, AssignFromAListHoldingAnAliasTwiceHoldsItOnce)
{
    TMidiAlias a("A", "", TMidiAlias::MidiOut);
    TMidiAlias b("B", "", TMidiAlias::MidiOut);
    TMidiAliasList source;
    source.add(&a);
    source.add(&b);
    // add() takes the pointer a second time, giving A, B, A. assign() must drop the old content of
    // target and keep the order of first appearance, which leaves A, B.
    source.add(&a);
    TMidiAliasList target;
    target.add(&b);
    target.assign(source);
    ASSERT_EQ(target.count, 2);
    EXPECT_EQ(target.at(0), &a);
    EXPECT_EQ(target.at(1), &b);
}

TEST(TMidiAliasListTest, LookupsByResolvedIndexAndByNameAndKind)
{
    TMidiAlias a("A", "Dev", TMidiAlias::MidiOut);
    a.setResolution(4, 0x4944494D);
    TMidiAliasList list;
    list.addUnique(&a);
    EXPECT_TRUE(list.containsDeviceIndex(4));
    // An unresolved alias has index -1, so -1 must not count as a device.
    EXPECT_FALSE(list.containsDeviceIndex(-1));
    EXPECT_TRUE(list.containsName("A", TMidiAlias::MidiOut));
    EXPECT_FALSE(list.containsName("A", TMidiAlias::MidiIn));
    // Names are compared with their letter case.
    EXPECT_FALSE(list.containsName("a", TMidiAlias::MidiOut));
}

TEST(TMidiAliasListTest, TextQuotesNamesWithACommaAndSeparatesAllButTheLastElement)
{
    TMidiAlias left("Left", "", TMidiAlias::MidiOut);
    TMidiAlias mid("Mid,Right", "", TMidiAlias::MidiOut);
    TMidiAlias none("Gone", "", TMidiAlias::None);
    TMidiAliasList list;
    list.addUnique(&left);
    list.addUnique(&mid);
    EXPECT_EQ(aliasListToText(list), "Left, \"Mid,Right\"");
    list.addUnique(&none);
    // An alias of kind None is written as empty text but still counts as an element, so the text
    // ends with the separator before it.
    EXPECT_EQ(aliasListToText(list), "Left, \"Mid,Right\", ");
}

TEST(TMidiAliasListTest, ValidAliasNamesAreNonEmptyWithoutDoubleQuotes)
{
    EXPECT_TRUE(isValidAliasName("Synth"));
    EXPECT_FALSE(isValidAliasName(""));
    EXPECT_FALSE(isValidAliasName("Sy\"nth"));
}
