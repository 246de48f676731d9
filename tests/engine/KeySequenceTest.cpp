/*
 * Checks how single key events and whole key sequences are read from text, completed, named,
 * compared, copied and sent. The event tests build a key from a three-digit code or from separate
 * numbers and look at the fields the constructor filled in. The sequence tests run a text through
 * fromText and then look at toText, describe or the keystrokes that send leaves in a recording
 * sink. Most expectations are literals; the test over the key name table takes its expectations
 * from the table itself.
 */
#include "KeyTestSupport.h"

#include "engine/KeyNameTable.h"
#include "engine/TKeySequence.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

namespace {

using namespace Tr;
using KeyTesting::ScopedRecordingSink;
using Strings = std::vector<std::string>;

// Turns the outcome of a read into a string, so a text that is wrongly accepted shows up as "no
// failure" in the comparison. Only Exception is caught; anything else would escape into the
// calling test.
std::string failureOf(const char* text)
{
    TKeySequence keys;
    try {
        keys.fromText(text);
    } catch (const Exception& e) {
        return e.getMessage().c_str();
    }
    return "no failure";
}

TEST(KeyEventTest, KeyCodesReadAndWriteBack)
{
    struct Case {
        const char* code;
        // The first digit of a code is a sum of flags: 1 extended, 2 release, 4 by scan code. The
        // other two digits are the scan code when 4 is set, otherwise the virtual key. So 61E is 4
        // + 2 with scan code 1E: the release of A, with 255 standing in as its virtual key.
        int vk, scan, extended, release, byScan;
        const char* written;
        const char* name;
    };
    // A code need not come back as it was read: 0a0 returns in upper case, and 0FF returns as 400,
    // because key 255 is written by its scan code, here 0, even though useScanCode stays 0.
    const Case cases[] = {
        {"041", 0x41, 0x1E, 0, 0, 0, "041", "A"},
        {"241", 0x41, 0x1E, 0, 1, 0, "241", "A"},
        {"1A3", 0xA3, 0x1D, 1, 0, 0, "1A3", "Right Ctrl"},
        {"41E", 255, 0x1E, 0, 0, 1, "41E", "A"},
        {"61E", 255, 0x1E, 0, 1, 1, "61E", "A"},
        {"51C", 255, 0x1C, 1, 0, 1, "51C", "Num Enter"},
        {"125", 0x25, 0x4B, 1, 0, 0, "125", "Left"},
        {"025", 0x25, 0x4B, 0, 0, 0, "025", "Num 4"}, // the arrow's scan code without the extended bit
        {"0a0", 0xA0, 0x2A, 0, 0, 0, "0A0", "Shift"}, // the generic row comes first
        {"016", 0x16, 0, 0, 0, 0, "016", "[VK 22]"},
        {"1A6", 0xA6, 0, 1, 0, 0, "1A6", "Browser Back"},
        {"1A7", 0xA7, 0, 1, 0, 0, "1A7", "Browser Forward"}, // not the first row without a scan code
        {"0A6", 0xA6, 0, 0, 0, 0, "0A6", "Browser Back"},
        {"400", 255, 0, 0, 0, 1, "400", "[scan 0]"},
        {"0FF", 255, 0, 0, 0, 0, "400", "[scan 0]"},
        {"45A", 255, 0x5A, 0, 0, 1, "45A", "[scan 90]"},
        {"7FF", 255, 0xFF, 1, 1, 1, "7FF", "[scan 255 X]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const TKeyEvent e(TString(c.code), 0);
        EXPECT_EQ(e.virtualKey, c.vk);
        EXPECT_EQ(e.scanCode, c.scan);
        EXPECT_EQ(e.extended, c.extended);
        EXPECT_EQ(e.release, c.release);
        EXPECT_EQ(e.useScanCode, c.byScan);
        EXPECT_STREQ(e.toCode().c_str(), c.written);
        EXPECT_STREQ(e.name.c_str(), c.name);
    }
}

TEST(KeyEventTest, ValuesAreCompletedFromEachOther)
{
    // The numbers are virtual key, scan code, extended, release and use of the scan code. Both
    // Enter keys share virtual key 0x0D, so this one is told apart by scan code 1C with the
    // extended bit, which gives 4 + 1 and the code 51C.
    const TKeyEvent numEnter(TKeyEvent::kNumEnterKey, 0, 0, 0, 0);
    EXPECT_EQ(numEnter.virtualKey, 0x0D);
    EXPECT_EQ(numEnter.scanCode, 0x1C);
    EXPECT_EQ(numEnter.extended, 1);
    EXPECT_EQ(numEnter.useScanCode, 1);
    EXPECT_STREQ(numEnter.name.c_str(), "Num Enter");
    EXPECT_STREQ(numEnter.toCode().c_str(), "51C");

    const TKeyEvent byScan(0, 0x30, 0, 0, 0); // virtual key found from the scan code
    EXPECT_EQ(byScan.virtualKey, 0x42);
    EXPECT_STREQ(byScan.name.c_str(), "B");

    // 300 does not fit into the two digits of a code, so the event falls back to its scan code and
    // sends 255 as the virtual key.
    const TKeyEvent beyond(300, 0, 0, 0, 0);
    EXPECT_EQ(beyond.useScanCode, 1);
    EXPECT_STREQ(beyond.name.c_str(), "[scan 0]");
    EXPECT_EQ(beyond.sentVirtualKey(), 255);

    const TKeyEvent nothing(0, 0, 0, 0, 0);
    EXPECT_STREQ(nothing.name.c_str(), "[scan 0]");
}

TEST(KeyEventTest, EveryNamedRowGivesItsKeyANameOfItsScanCode)
{
    for (int vk = 1; vk <= kNumEnterKey; ++vk) {
        const TKeyNameRow* row = keyNameRow(vk);
        if (row->name[0] == '\0')
            continue;
        // The virtual key comes from the row and not from the loop counter, and only the last row
        // asks for its scan code to be used.
        const TKeyEvent e(row->virtualKey, row->scanCode, row->extended, 0, vk == kNumEnterKey ? 1 : 0);
        // The first row of a scan code names every key that shares it.
        const char* expected = row->scanCode != 0 ? keyNameByScanCode(row->scanCode, row->extended) : nullptr;
        // Scan code 0 identifies no key, since several rows share it (A6 and A7 both have 0). Such
        // a row must keep its own name.
        if (expected == nullptr)
            expected = row->name;
        EXPECT_STREQ(e.name.c_str(), expected) << "row " << vk;
    }
}

TEST(KeyEventTest, SameKeyComparesScanCodesOnlyForScanCodeKeys)
{
    const TKeyEvent a(0x41, 0, 0, 0, 0);
    const TKeyEvent aUp(0x41, 0, 0, 1, 0);
    const TKeyEvent aByScan(TString("41E"), 0);
    const TKeyEvent rightCtrl(0xA3, 0, 1, 0, 0);
    const TKeyEvent leftCtrl(0xA3, 0, 0, 0, 0);
    // The first argument chooses the comparison, so the order of the two matters. The release flag
    // is ignored.
    EXPECT_TRUE(TKeyEvent::sameKey(a, aUp));
    EXPECT_TRUE(TKeyEvent::sameKey(aByScan, a)); // 255: the scan codes decide
    EXPECT_FALSE(TKeyEvent::sameKey(a, aByScan)); // 0x41: the virtual keys decide
    // These two were built from values that differ only in the extended bit, and that is enough to
    // separate them.
    EXPECT_FALSE(TKeyEvent::sameKey(rightCtrl, leftCtrl));
}

TEST(KeyEventTest, ThreeNonHexadecimalCharactersAreAWrongFormat)
{
    // " 41" and "-41" would pass a lenient number parser; here each of the three characters has to
    // be a hexadecimal digit.
    for (const char* bad : {"04G", "", "04", " 41", "-41"}) {
        try {
            TKeyEvent e{TString(bad), 0};
            ADD_FAILURE() << bad;
        } catch (const Exception& ex) {
            EXPECT_STREQ(ex.getMessage().c_str(), "Key wrong format") << bad;
        }
    }
}

TEST(KeySequenceTest, TextFormsAndCharactersUsed)
{
    struct Case {
        const char* text;
        int used;
        const char* written;
        const char* description;
    };
    // KSQ1 is followed by a four-digit count and three characters per key, so two keys use 4 + 4 +
    // 6 = 14 and "tail" is left alone. The "Key " form has no count: it reads groups of three to
    // the end, and one or two leftover characters are counted as used but give no key. In
    // descriptions a release right after its press writes a space, a press while another key is
    // down opens a bracket, and brackets still open are closed at the end.
    const Case cases[] = {
        {"KSQ10000", 8, "KSQ10000", ""},
        {"KSQ10001041", 11, "KSQ10001041", "A"},
        {"KSQ10002041241tail", 14, "KSQ10002041241", "A "},
        {"KSQ10004011041241211", 20, "KSQ10004011041241211", "Ctrl(A )"},
        {"KSQ10004041241043243", 20, "KSQ10004041241043243", "A C "},
        {"Key 0412415", 11, "KSQ10002041241", "A "},
        {"Key 04124", 9, "KSQ10001041", "A"},
        {"Key ", 4, "KSQ10000", ""},
        {"KSQ1000141E", 11, "KSQ1000141E", "A"},
        {"KSQ10003010041011", 17, "KSQ10003010041011", "Shift(A(Ctrl))"},
        {"KSQ10001241", 11, "KSQ10001241", ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TKeySequence keys;
        EXPECT_EQ(keys.fromText(c.text), c.used);
        EXPECT_STREQ(keys.toText().c_str(), c.written);
        EXPECT_STREQ(keys.describe().c_str(), c.description);
    }
}

TEST(KeySequenceTest, BrokenTextsFailWithTheirMessage)
{
    const std::string notASequence = "The String is not a Key Sequence!";
    // The count promises two keys and only one follows.
    EXPECT_EQ(failureOf("KSQ10002041"), notASequence);
    EXPECT_EQ(failureOf("KSQ1000"), notASequence);
    EXPECT_EQ(failureOf("KSQ2000104"), notASequence);
    EXPECT_EQ(failureOf("KSQ1zzzz041"), notASequence);
    EXPECT_EQ(failureOf("key 041"), notASequence);
    EXPECT_EQ(failureOf(""), notASequence);
    EXPECT_EQ(failureOf("KSQ1000104G"), "Key wrong format");
    // "xyz" is a complete group of three, so it is read as a key and fails, unlike a shorter
    // leftover.
    EXPECT_EQ(failureOf("Key 041xyz"), "Key wrong format");
}

TEST(KeySequenceTest, AFailedReadKeepsTheKeysReadBeforeTheFault)
{
    TKeySequence keys;
    keys.fromText("KSQ10001011");
    // The old content is dropped before reading starts and each key is added as it is read, so 011
    // is gone while 041 and 241 stay.
    EXPECT_THROW(keys.fromText("KSQ10003041241x41"), Exception);
    EXPECT_STREQ(keys.toText().c_str(), "KSQ10002041241");
}

TEST(KeySequenceTest, SendingTypesInOrderAndReleasesWhatIsStillHeld)
{
    ScopedRecordingSink sink;
    struct Case {
        const char* text;
        Strings typed;
    };
    // Each keystroke shows virtual key, scan code and flags, where 1 means extended and 2 means
    // key up. The last 3 in the A3 row is therefore an extended key being released.
    const Case cases[] = {
        {"KSQ10000", {}},
        {"KSQ10002041241", {"key 41 1E 0", "key 41 1E 2"}},
        // Ctrl+A: A is released by the sequence, Ctrl at the end.
        {"KSQ10003011041241", {"key 11 1D 0", "key 41 1E 0", "key 41 1E 2", "key 11 1D 2"}},
        // Presses only: released last pressed first.
        {"KSQ10002010041", {"key 10 2A 0", "key 41 1E 0", "key 41 1E 2", "key 10 2A 2"}},
        // Extended keys keep their flag in the final release; scan-code keys go as 255.
        {"KSQ100021A341E", {"key A3 1D 1", "key FF 1E 0", "key FF 1E 2", "key A3 1D 3"}},
        // A release only clears the nearest earlier press of its key.
        {"KSQ10003041041241", {"key 41 1E 0", "key 41 1E 0", "key 41 1E 2", "key 41 1E 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // One sink serves all rows, so without this a row would also see the keystrokes of the
        // rows before it.
        sink.clear();
        TKeySequence keys;
        keys.fromText(c.text);
        EXPECT_TRUE(keys.send());
        EXPECT_EQ(sink.keys(), c.typed);
    }
}

TEST(KeySequenceTest, CopiesAreMadeAnewFromTheValues)
{
    TKeySequence keys;
    keys.fromText("KSQ10003011041241");
    TKeySequence copy;
    copy.fromText("KSQ10001010");
    copy.assign(keys);
    EXPECT_STREQ(copy.toText().c_str(), "KSQ10003011041241");
    // Different addresses show that the copy holds key objects of its own.
    EXPECT_NE(copy.getKey(0), keys.getKey(0));
    // Assigning a sequence to itself must not empty it before the keys are copied.
    copy.assign(copy);
    EXPECT_EQ(copy.getCount(), 3);
    std::unique_ptr<TKeySequence> clone(keys.clone());
    EXPECT_STREQ(clone->describe().c_str(), keys.describe().c_str());
}

} // namespace
