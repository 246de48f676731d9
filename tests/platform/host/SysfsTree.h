#pragma once

#include "tests/foundation/ScratchFolder.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace AlsaTesting {

// A sysfs tree of sound cards as the kernel lays it out, in a scratch folder:
// class/sound/cardN links to the card below its device, and the card's
// "device" link leads to the device (for USB: the interface the card is on,
// below the USB device with its attributes).
class SysfsTree {
public:
    using Path = std::filesystem::path;

    struct UsbCard {
        int card = 0;
        std::string busPath = "1-2"; // the USB device's place: bus 1, port 2
        int interfaceNumber = 0;
        std::string vendor = "2f1c"; // as sysfs writes them: hex, lower case
        std::string product = "7d01";
        std::optional<std::string> serial;
        std::string productName = "VNX.7d";
    };

    const std::string& root() const { return folder.path(); }

    void addUsbCard(const UsbCard& card)
    {
        const Path device = Path(root()) / "devices/pci0000:00/0000:00:14.0/usb1" / card.busPath;
        std::filesystem::create_directories(device);
        write(device / "idVendor", card.vendor);
        write(device / "idProduct", card.product);
        write(device / "product", card.productName);
        if (card.serial)
            write(device / "serial", *card.serial);
        const Path interface = device / (card.busPath + ":1." + std::to_string(card.interfaceNumber));
        std::filesystem::create_directories(interface);
        char number[8];
        std::snprintf(number, sizeof number, "%02x", card.interfaceNumber);
        write(interface / "bInterfaceNumber", number);
        linkCard(card.card, interface);
    }

    // A card on a device that is no USB device (a PCI sound card, the
    // platform device of a kernel module's virtual card).
    void addCard(int card, const std::string& devicePath)
    {
        const Path device = Path(root()) / devicePath;
        std::filesystem::create_directories(device);
        linkCard(card, device);
    }

    // A card that has no device link.
    void addCardWithoutDevice(int card)
    {
        const Path cardDir = Path(root()) / "devices/virtual/sound" / ("card" + std::to_string(card));
        std::filesystem::create_directories(cardDir);
        linkClass(card, cardDir);
    }

private:
    static void write(const Path& file, const std::string& text)
    {
        StringListTests::ScratchFolder::write(file.string(), text + "\n");
    }

    void linkCard(int card, const Path& device)
    {
        const Path cardDir = device / "sound" / ("card" + std::to_string(card));
        std::filesystem::create_directories(cardDir);
        std::filesystem::create_directory_symlink(std::filesystem::relative(device, cardDir), cardDir / "device");
        linkClass(card, cardDir);
    }

    void linkClass(int card, const Path& cardDir)
    {
        const Path classDir = Path(root()) / "class/sound";
        std::filesystem::create_directories(classDir);
        std::filesystem::create_directory_symlink(std::filesystem::relative(cardDir, classDir),
                                                  classDir / ("card" + std::to_string(card)));
    }

    StringListTests::ScratchFolder folder;
};

} // namespace AlsaTesting
