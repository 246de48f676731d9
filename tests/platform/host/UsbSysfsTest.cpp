/*
 * Checks how a sound card's number and a sysfs root become a device path and, for a USB card, an
 * identity with hardware id, device key and instance id. Each test builds scratch trees, looks
 * cards up under a tree's root, and compares the identity fields or the interface path that
 * MidiWorld makes from them. Where only stability matters, two or three trees stand for other
 * sockets or another day, and the results are compared with each other instead of with fixed
 * strings.
 */
#include "platform/host/UsbSysfs.h"
#include "tests/platform/host/SysfsTree.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace Platform;
using AlsaTesting::SysfsTree;

// Uses interface 1 instead of the default 0, so an expected MI_01 or &0001 cannot come from a
// number that was never read.
SysfsTree::UsbCard deck(int card, const std::string& busPath, std::optional<std::string> serial)
{
    SysfsTree::UsbCard usb;
    usb.card = card;
    usb.busPath = busPath;
    usb.interfaceNumber = 1;
    usb.serial = std::move(serial);
    return usb;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On a failed lookup
// the test goes on with an empty identity instead of reading an empty optional.
MidiWorld::UsbIdentity identityOf(const SysfsTree& tree, int card)
{
    const std::optional<UsbSysfs::Card> found = UsbSysfs(tree.root()).card(card);
    EXPECT_TRUE(found.has_value());
    EXPECT_TRUE(found && found->usb.has_value());
    return found && found->usb ? *found->usb : MidiWorld::UsbIdentity();
}

TEST(UsbSysfsTest, AUsbCardWithASerialShowsTheSerialAsItsDeviceKey)
{
    SysfsTree tree;
    tree.addUsbCard(deck(1, "1-2", "QPRW123456"));

    const MidiWorld::UsbIdentity usb = identityOf(tree, 1);

    // The tree holds "2f1c", "7d01" and interface "01"; the id has the same hex digits in upper
    // case.
    EXPECT_EQ(usb.hardwareId, "VID_2F1C&PID_7D01&MI_01");
    EXPECT_EQ(usb.deviceKey, "QPRW123456");
    EXPECT_EQ(usb.friendlyName, "VNX.7d");
    EXPECT_EQ(usb.service, "usbaudio");
    // Only the form of the prefix is fixed, not its eight hex digits. The instance id adds the
    // interface number in four digits, so interface 1 gives &0001.
    EXPECT_TRUE(std::regex_match(usb.parentIdPrefix, std::regex("7&[0-9A-F]{8}&0"))) << usb.parentIdPrefix;
    EXPECT_EQ(usb.instanceId, usb.parentIdPrefix + "&0001");
}

TEST(UsbSysfsTest, WithoutAUsableSerialTheKeyComesFromThePlaceOnTheBusAndStaysTheSame)
{
    // The first case writes no serial file, the last one a file with only a line end. A backslash
    // or a space also makes a serial unusable as a key.
    const std::optional<std::string> noSerials[] = {std::nullopt, std::string("AB\\CD"), std::string("has space"),
                                                    std::string("")};
    for (const std::optional<std::string>& serial : noSerials) {
        SCOPED_TRACE(serial ? "serial '" + *serial + "'" : "no serial");
        SysfsTree first;
        first.addUsbCard(deck(1, "1-2.4", serial));
        SysfsTree again; // the same device in the same socket, another day
        // Another card number, 3 instead of 1, shows that the key does not depend on the order in
        // which cards appear.
        again.addUsbCard(deck(3, "1-2.4", serial));
        SysfsTree elsewhere;
        elsewhere.addUsbCard(deck(1, "1-3", serial));

        const MidiWorld::UsbIdentity usb = identityOf(first, 1);
        EXPECT_NE(usb.deviceKey.find("1-2.4"), std::string::npos) << usb.deviceKey;
        EXPECT_EQ(usb.deviceKey.find('\\'), std::string::npos);
        EXPECT_EQ(MidiWorld::usbInterfacePath(identityOf(again, 3)), MidiWorld::usbInterfacePath(usb));
        EXPECT_EQ(identityOf(again, 3).deviceKey, usb.deviceKey);
        EXPECT_NE(MidiWorld::usbInterfacePath(identityOf(elsewhere, 1)), MidiWorld::usbInterfacePath(usb));
        EXPECT_NE(identityOf(elsewhere, 1).deviceKey, usb.deviceKey);
    }
}

TEST(UsbSysfsTest, AUnitWithASerialKeepsItsPathInAnySocket)
{
    SysfsTree here;
    here.addUsbCard(deck(1, "1-2", "QPRW123456"));
    SysfsTree there;
    // Bus, port, hub depth and card number all differ from the first tree; only the serial stays.
    there.addUsbCard(deck(2, "3-1.2", "QPRW123456"));
    SysfsTree other;
    // Same socket and card number as the first tree, so a different path can come only from the
    // serial.
    other.addUsbCard(deck(1, "1-2", "QPRW654321"));

    EXPECT_EQ(MidiWorld::usbInterfacePath(identityOf(there, 2)), MidiWorld::usbInterfacePath(identityOf(here, 1)));
    EXPECT_NE(MidiWorld::usbInterfacePath(identityOf(other, 1)), MidiWorld::usbInterfacePath(identityOf(here, 1)));
}

TEST(UsbSysfsTest, TwoCardsOnTwoInterfacesOfOneDeviceShareTheDeviceButNotThePath)
{
    SysfsTree tree;
    SysfsTree::UsbCard first = deck(1, "1-5", "QPKV00AB12");
    first.interfaceNumber = 0;
    // The copy keeps the bus path and serial, so the second addUsbCard writes the same device
    // attributes again and adds the folder 1-5:1.2 beside 1-5:1.0.
    SysfsTree::UsbCard second = first;
    second.card = 2;
    second.interfaceNumber = 2;
    tree.addUsbCard(first);
    tree.addUsbCard(second);

    const MidiWorld::UsbIdentity a = identityOf(tree, 1);
    const MidiWorld::UsbIdentity b = identityOf(tree, 2);
    EXPECT_EQ(a.hardwareId, "VID_2F1C&PID_7D01&MI_00");
    EXPECT_EQ(b.hardwareId, "VID_2F1C&PID_7D01&MI_02");
    EXPECT_EQ(a.deviceKey, b.deviceKey);
    EXPECT_EQ(a.parentIdPrefix, b.parentIdPrefix);
    EXPECT_EQ(b.instanceId, b.parentIdPrefix + "&0002");
    EXPECT_NE(MidiWorld::usbInterfacePath(a), MidiWorld::usbInterfacePath(b));
}

TEST(UsbSysfsTest, ACardThatIsNoUsbDeviceHasItsDevicePathOnly)
{
    SysfsTree tree;
    tree.addCard(0, "devices/pci0000:00/0000:00:1f.3");
    tree.addCard(1, "devices/platform/snd_virmidi.0");
    tree.addCardWithoutDevice(2);
    const UsbSysfs sysfs(tree.root());

    // The expected paths are relative to the sysfs root. Card 2 has no device link: it is still
    // found, but its path is empty.
    struct Case {
        int card;
        const char* devicePath;
    } cases[] = {{0, "devices/pci0000:00/0000:00:1f.3"}, {1, "devices/platform/snd_virmidi.0"}, {2, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE("card " + std::to_string(c.card));
        const std::optional<UsbSysfs::Card> card = sysfs.card(c.card);
        ASSERT_TRUE(card.has_value());
        EXPECT_EQ(card->devicePath, c.devicePath);
        EXPECT_FALSE(card->usb.has_value());
    }
    // An unused number, a negative number and a missing root each give no card.
    EXPECT_FALSE(sysfs.card(7).has_value());
    EXPECT_FALSE(sysfs.card(-1).has_value());
    EXPECT_FALSE(UsbSysfs(tree.root() + "/missing").card(0).has_value());
}

TEST(UsbSysfsTest, AUsbDeviceWithUnreadableAttributesIsNoUsbIdentity)
{
    SysfsTree tree;
    SysfsTree::UsbCard broken = deck(4, "2-1", "QPRW123456");
    broken.vendor = "not hex";
    tree.addUsbCard(broken);

    const std::optional<UsbSysfs::Card> card = UsbSysfs(tree.root()).card(4);
    ASSERT_TRUE(card.has_value());
    EXPECT_FALSE(card->usb.has_value());
    // A bad vendor id costs the card its USB identity only; the path still leads to the interface
    // folder, here 2-1:1.1.
    EXPECT_NE(card->devicePath.find("2-1:1.1"), std::string::npos) << card->devicePath;
}

} // namespace
