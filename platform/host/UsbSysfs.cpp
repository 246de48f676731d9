/*
 * Describes a sound card from the sysfs tree under root: the path of its device and, for a USB
 * interface, the ids and names built from attribute files. card() resolves the card's device link,
 * and usbIdentity() reads the interface directory it leads to and the USB device directory above.
 * A missing attribute reads as empty, which hexNumber() refuses, so a card without the USB numbers
 * gets no USB identity.
 */
#include "platform/host/UsbSysfs.h"

#include "foundation/StableHash.h"

#include <cstdio>
#include <fstream>

namespace Platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLongestSerial = 126;

// The first line of an attribute file without surrounding blanks; empty
// when there is no such file.
std::string attribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    const std::size_t first = line.find_first_not_of(" \t\r");
    const std::size_t last = line.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

bool hexNumber(const std::string& text, unsigned long& value)
{
    // Checked beforehand because std::stoul throws on text without digits and accepts signs and
    // trailing characters; eight hex digits fit an unsigned long.
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = std::stoul(text, nullptr, 16);
    return true;
}

// A serial that can be part of a registry key and an instance id: printable,
// without a backslash or a comma, not too long. Any other counts as none, as
// the other system treats it.
bool usableSerial(const std::string& serial)
{
    if (serial.empty() || serial.size() > kLongestSerial)
        return false;
    for (unsigned char c : serial)
        if (c <= 0x20 || c >= 0x7F || c == '\\' || c == ',')
            return false;
    return true;
}

std::string hex8(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

std::optional<MidiWorld::UsbIdentity> usbIdentity(const fs::path& interfaceDir)
{
    const fs::path deviceDir = interfaceDir.parent_path();
    unsigned long vendor = 0, product = 0, interfaceNumber = 0;
    if (!hexNumber(attribute(interfaceDir / "bInterfaceNumber"), interfaceNumber) ||
        !hexNumber(attribute(deviceDir / "idVendor"), vendor) || !hexNumber(attribute(deviceDir / "idProduct"), product))
        return std::nullopt;
    char hardwareId[48];
    std::snprintf(hardwareId, sizeof hardwareId, "VID_%04lX&PID_%04lX&MI_%02lX", vendor & 0xFFFF, product & 0xFFFF,
                  interfaceNumber & 0xFF);
    char interfaceSuffix[16];
    std::snprintf(interfaceSuffix, sizeof interfaceSuffix, "&%04lX", interfaceNumber & 0xFFFF);

    const std::string busPath = deviceDir.filename().string(); // "1-2.4": bus 1, port 2, then port 4
    const std::string serial = attribute(deviceDir / "serial");
    const bool hasSerial = usableSerial(serial);
    // Cuts the interface part: "VID_1234&PID_5678&MI_01" becomes "VID_1234&PID_5678", so all
    // interfaces of one unit get the same place.
    const std::string device = std::string(hardwareId).substr(0, std::string(hardwareId).rfind('&'));
    // With a usable serial the ids stay the same in whatever socket the unit is plugged; without
    // one they depend on the bus path and change with the socket.
    const std::uint32_t place = Tr::stableHash(hasSerial ? device + "\\" + serial : busPath);

    MidiWorld::UsbIdentity usb;
    usb.hardwareId = hardwareId;
    usb.parentIdPrefix = "7&" + hex8(place) + "&0";
    usb.instanceId = usb.parentIdPrefix + interfaceSuffix;
    usb.deviceKey = hasSerial ? serial : "5&" + hex8(place) + "&0&" + busPath;
    usb.friendlyName = attribute(deviceDir / "product");
    return usb;
}

} // namespace

std::optional<UsbSysfs::Card> UsbSysfs::card(int number) const
{
    const fs::path cardDir = root / "class" / "sound" / ("card" + std::to_string(number));
    std::error_code error;
    // No card gives nullopt, while a card whose device link cannot be resolved gives a Card with
    // nothing filled in.
    if (number < 0 || !fs::is_directory(cardDir, error))
        return std::nullopt;
    Card card;
    const fs::path device = fs::canonical(cardDir / "device", error);
    if (error)
        return card;
    const fs::path base = fs::canonical(root, error);
    // Relative to the resolved root, so the path does not depend on where the tree is mounted; the
    // full path serves if the root cannot be resolved.
    card.devicePath = (error ? device : device.lexically_relative(base)).generic_string();
    card.usb = usbIdentity(device);
    return card;
}

} // namespace Platform
