/*
 * Describes sequencer ports as devices from made-up client and port records, and checks whether a
 * port counts as a device at all, its directions, its name and its interface path. The path
 * depends on a lookup of the client's card in a sysfs tree: one test builds a small tree with a
 * USB card and another card, while the others point at a path that does not exist because they do
 * not look at paths.
 */
#include "platform/host/AlsaPortDevice.h"
#include "platform/host/HostPortNames.h"
#include "tests/platform/host/SysfsTree.h"

#include <gtest/gtest.h>

namespace {

using namespace Platform;
using AlsaTesting::SysfsTree;

// Access and subscription together: the bit for reading or writing alone does not make a port an
// input or output, as the table below shows.
constexpr unsigned kRead = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kWrite = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

// The default type is that of a hardware MIDI port; tests about other types pass their own.
AlsaSeqPortInfo port(int client, int number, const std::string& name, unsigned capability,
                     unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE)
{
    AlsaSeqPortInfo info;
    info.address.client = static_cast<unsigned char>(client);
    info.address.port = static_cast<unsigned char>(number);
    info.name = name;
    info.capability = capability;
    info.type = type;
    return info;
}

TEST(AlsaPortDeviceTest, APortIsAnInputWhenOthersMayReadItAndAnOutputWhenTheyMayWriteIt)
{
    // A card number of -1 marks a client that belongs to no card, such as a program.
    const AlsaSeqClientInfo program{130, "Synth", -1};
    const UsbSysfs noSysfs("/nonexistent");
    // Each direction is judged by itself: a port with READ but no SUBS_READ, and both write bits,
    // is an output only. NO_EXPORT outweighs all four bits, and a type without a MIDI or
    // synthesizer meaning rules the port out whatever its bits.
    struct Case {
        const char* what;
        AlsaSeqPortInfo port;
        bool device;
        bool input;
        bool output;
    } cases[] = {
        {"readable", port(130, 0, "out", kRead), true, true, false},
        {"writable", port(130, 0, "in", kWrite), true, false, true},
        {"both", port(130, 0, "io", kRead | kWrite), true, true, true},
        {"readable without subscription", port(130, 0, "x", SND_SEQ_PORT_CAP_READ | kWrite), true, false, true},
        {"writable without subscription", port(130, 0, "x", SND_SEQ_PORT_CAP_WRITE), false, false, false},
        {"no routing allowed", port(130, 0, "x", kRead | kWrite | SND_SEQ_PORT_CAP_NO_EXPORT), false, false, false},
        {"a synthesizer", port(130, 0, "x", kWrite, SND_SEQ_PORT_TYPE_SYNTH), true, false, true},
        {"a program's port", port(130, 0, "x", kRead, SND_SEQ_PORT_TYPE_APPLICATION), true, true, false},
        {"no MIDI port", port(130, 0, "x", kRead | kWrite, SND_SEQ_PORT_TYPE_SPECIFIC), false, false, false},
        {"the system's", port(SND_SEQ_CLIENT_SYSTEM, 1, "Announce", kRead | kWrite), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The system client has number 0, so its row needs a matching client record; the other
        // rows belong to the program.
        const AlsaSeqClientInfo client = c.port.address.client == 0 ? AlsaSeqClientInfo{0, "System", -1} : program;
        const std::optional<AlsaPortDevice> device = AlsaPortDevice::describe(client, c.port, noSysfs);
        ASSERT_EQ(device.has_value(), c.device);
        // Rows that expect no device end here, as there is nothing to read directions from.
        if (!device)
            continue;
        EXPECT_EQ(device->input, c.input);
        EXPECT_EQ(device->output, c.output);
    }
}

TEST(AlsaPortDeviceTest, ADeviceIsNamedByItsPortCutToTheLengthOfADeviceName)
{
    const UsbSysfs noSysfs("/nonexistent");
    const AlsaSeqClientInfo client{20, "VNX.7d", 1};
    for (const std::string name : {"VNX.7d MIDI 1", "Midi Through Port-0", "A rather long port name of some synthesizer"}) {
        SCOPED_TRACE(name);
        const std::optional<AlsaPortDevice> device = AlsaPortDevice::describe(client, port(20, 0, name, kRead), noSysfs);
        ASSERT_TRUE(device.has_value());
        // The client's name differs from the port's in each round, so a device named after its
        // client would fail. The last name is there to be longer than a device name may be.
        EXPECT_EQ(device->spec.capsName, hostDeviceName(name));
    }
}

TEST(AlsaPortDeviceTest, PortsOfACardShareTheCardsPathAndPortsOfAProgramTheirClients)
{
    SysfsTree tree;
    SysfsTree::UsbCard unit;
    // Must equal the card number of the deck client below, which is the link between a sequencer
    // client and its sysfs entry.
    unit.card = 1;
    unit.interfaceNumber = 1;
    unit.serial = "QPRW123456";
    tree.addUsbCard(unit);
    tree.addCard(2, "devices/platform/snd_virmidi.0");
    const UsbSysfs sysfs(tree.root());

    const AlsaSeqClientInfo deck{20, "VNX.7d", 1};
    const AlsaSeqClientInfo virmidi{24, "Virtual Raw MIDI 2-0", 2};
    const AlsaSeqClientInfo lostCard{28, "Gone", 5}; // a card sysfs does not show
    const AlsaSeqClientInfo synth{130, "FLUID Synth (4242)", -1};
    const AlsaSeqClientInfo sequencer{131, "Sequencer", -1};
    // Both directions are open, so that a missing device can only be a failure. An empty device is
    // returned then, because a lambda with a result cannot use ASSERT.
    auto describe = [&](const AlsaSeqClientInfo& client, int number) {
        std::optional<AlsaPortDevice> device =
            AlsaPortDevice::describe(client, port(client.client, number, "p", kRead | kWrite), sysfs);
        EXPECT_TRUE(device.has_value());
        return device.value_or(AlsaPortDevice());
    };

    const AlsaPortDevice deckPort = describe(deck, 0);
    // Fatal, since the lines below dereference the USB data.
    ASSERT_TRUE(deckPort.spec.usb.has_value());
    EXPECT_EQ(deckPort.spec.usb->deviceKey, "QPRW123456");
    EXPECT_EQ(deckPort.spec.interfacePath, MidiWorld::usbInterfacePath(*deckPort.spec.usb));
    // Port 1 of the same card gets the path of port 0: the port number is not part of it.
    EXPECT_EQ(describe(deck, 1).spec.interfacePath, deckPort.spec.interfacePath);

    // The path comes from the first source that applies: a card found in sysfs gives its device
    // path there, a card not found falls back to the client's name, and so does a program. Ports 0
    // and 3 of the synthesizer therefore share one path, while the other program gets its own.
    struct Case {
        const char* what;
        AlsaPortDevice device;
        std::string path;
    } cases[] = {
        {"a card that is no USB device", describe(virmidi, 0),
         hostInterfacePath("alsa", "devices/platform/snd_virmidi.0")},
        {"a card sysfs does not show", describe(lostCard, 0), hostInterfacePath("alsa", "Gone")},
        {"a program", describe(synth, 0), hostInterfacePath("alsa", "FLUID Synth (4242)")},
        {"another port of the program", describe(synth, 3), hostInterfacePath("alsa", "FLUID Synth (4242)")},
        {"another program", describe(sequencer, 0), hostInterfacePath("alsa", "Sequencer")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.device.spec.interfacePath, c.path);
        EXPECT_FALSE(c.device.spec.usb.has_value());
        // None of these may fall together with the USB card, or their ports would appear to belong
        // to it.
        EXPECT_NE(c.device.spec.interfacePath, deckPort.spec.interfacePath);
    }
}

} // namespace
