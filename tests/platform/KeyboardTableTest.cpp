/*
 * Checks a table of keys and the lookups built on it: by row index, by scan code, between virtual
 * keys and scan codes, and from a key message to the key's name. For the first 256 rows the index
 * is the virtual key itself. The Enter key of the number pad needs a row of its own, because it
 * shares its virtual key with the main Enter key. Scan codes are not unique, so the lookups depend
 * on the order of the rows and on the extended flag.
 */
#include "platform/winbase/KeyboardTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Platform;

TEST(KeyboardTableTest, RowsAreIndexedByVirtualKeyAndEndWithNumEnter)
{
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(keyTableRow(i)->virtualKey, i);
    const KeyTableRow* numEnter = keyTableRow(kNumEnterRow);
    ASSERT_NE(numEnter, nullptr);
    EXPECT_EQ(numEnter->virtualKey, 0x0D);
    EXPECT_EQ(numEnter->scanCode, 0x1C);
    EXPECT_EQ(numEnter->extended, 1);
    EXPECT_STREQ(numEnter->name, "Num Enter");
    EXPECT_EQ(keyTableRow(-1), nullptr);
    EXPECT_EQ(keyTableRow(257), nullptr);
}

TEST(KeyboardTableTest, SampleRowsHoldTheirScanCodesAndNames)
{
    struct Case {
        int vk;
        int scan;
        int extended;
        const char* name;
    };
    const Case cases[] = {
        {0x08, 0x0E, 0, "Backspace"}, {0x0C, 0x00, 0, "clear"},      {0x30, 0x0B, 0, "0"},
        {0x31, 0x02, 0, "1"},         {0x41, 0x1E, 0, "A"},          {0x5A, 0x2C, 0, "Z"},
        {0x25, 0x4B, 1, "Left"},      {0x60, 0x52, 0, "Num 0"},      {0x6F, 0x35, 1, "Num /"},
        {0x7A, 0x57, 0, "F11"},       {0x7B, 0x58, 0, "F12"},        {0x7C, 0x7C, 0, "F13"},
        {0x87, 0x87, 0, "F24"},       {0x90, 0x45, 1, "Num Lock"},   {0xA3, 0x1D, 1, "Right Ctrl"},
        {0xAD, 0x20, 1, "Mute"},      {0xB3, 0x22, 1, "Play/Pause"}, {0xDC, 0x2B, 0, "\\"},
        {0xDE, 0x28, 0, "'"},         {0xE2, 0x56, 0, "<"},          {0xEE, 0x5A, 0, ""},
        {0xF9, 0x5D, 0, ""},          {0x16, 0x00, 0, ""},           {0xFF, 0x00, 0, ""},
    };
    // The row is used without a null check, which holds because each vk in the table lies between
    // 0 and 255.
    for (const Case& c : cases) {
        const KeyTableRow* row = keyTableRow(c.vk);
        EXPECT_EQ(row->scanCode, c.scan) << c.vk;
        EXPECT_EQ(row->extended, c.extended) << c.vk;
        EXPECT_STREQ(row->name, c.name) << c.vk;
    }
}

TEST(KeyboardTableTest, LookupByScanCodeTakesTheFirstRowOfThatExtendedState)
{
    EXPECT_EQ(findKeyTableRowByScanCode(0x2A, false), 0x10); // Shift before Left Shift
    EXPECT_EQ(findKeyTableRowByScanCode(0x1D, false), 0x11);
    // Both Ctrl keys send 0x1D; only the extended flag tells them apart.
    EXPECT_EQ(findKeyTableRowByScanCode(0x1D, true), 0xA3);
    EXPECT_EQ(findKeyTableRowByScanCode(0x4B, false), 0x64); // Num 4
    EXPECT_EQ(findKeyTableRowByScanCode(0x4B, true), 0x25);  // Left
    EXPECT_EQ(findKeyTableRowByScanCode(0x1C, true), kNumEnterRow);
    EXPECT_EQ(findKeyTableRowByScanCode(0x99, false), -1);
    // The low byte of 0x11E is the scan code of A, so -1 shows that the whole number is compared.
    EXPECT_EQ(findKeyTableRowByScanCode(0x11E, false), -1);
}

TEST(KeyboardTableTest, MapVirtualKeyBothWays)
{
    EXPECT_EQ(mapVirtualKey(0x41, MAPVK_VK_TO_VSC), 0x1Eu);
    EXPECT_EQ(mapVirtualKey(0x25, MAPVK_VK_TO_VSC), 0x4Bu);
    EXPECT_EQ(mapVirtualKey(0x16, MAPVK_VK_TO_VSC), 0u);
    EXPECT_EQ(mapVirtualKey(0x100, MAPVK_VK_TO_VSC), 0u);
    EXPECT_EQ(mapVirtualKey(0x1E, MAPVK_VSC_TO_VK), 0x41u);
    EXPECT_EQ(mapVirtualKey(0x2A, MAPVK_VSC_TO_VK), 0x10u);
    // This mapping takes no extended flag, so the first row with the scan code wins: Left at 0x25
    // comes before Num 4 at 0x64.
    EXPECT_EQ(mapVirtualKey(0x4B, MAPVK_VSC_TO_VK), 0x25u);
    // Rows such as 0x0C and 0x16 hold scan code 0 to say they have none, so 0 must not be looked
    // up as if it were a key.
    EXPECT_EQ(mapVirtualKey(0, MAPVK_VSC_TO_VK), 0u);
    EXPECT_EQ(mapVirtualKey(0x99, MAPVK_VSC_TO_VK), 0u);
    // An unknown kind of mapping gives 0, even for a key that exists.
    EXPECT_EQ(mapVirtualKey(0x41, 7), 0u);
}

TEST(KeyboardTableTest, KeyNameTextReadsScanCodeAndExtendedBitOfTheMessage)
{
    char buffer[60];
    // The scan code sits in bits 16 to 23 and the extended flag in bit 24. So 0x1D with bit 24 set
    // finds row 0xA3, and the result 10 is the length of "Right Ctrl" without the closing zero.
    EXPECT_EQ(getKeyNameText(0x1E << 16, buffer, sizeof(buffer)), 1);
    EXPECT_STREQ(buffer, "A");
    EXPECT_EQ(getKeyNameText((0x1D << 16) | (1 << 24), buffer, sizeof(buffer)), 10);
    EXPECT_STREQ(buffer, "Right Ctrl");
    EXPECT_EQ(getKeyNameText(0x5A << 16, buffer, sizeof(buffer)), 0); // a row without a name
    EXPECT_STREQ(buffer, "");
    char small[4];
    // Four bytes hold three characters and the closing zero, so the name is cut and the result
    // counts what was written.
    EXPECT_EQ(getKeyNameText(0x0E << 16, small, sizeof(small)), 3);
    EXPECT_STREQ(small, "Bac");
}

} // namespace
