// JackMidiBridge: other clients' ports as devices of the world, and this
// client's ports that connect to them while the program has them open.

#include "platform/host/HostMidiDelivery.h"
#include "platform/host/JackMidiBridge.h"
#include "platform/host/JackPortIdentity.h"
#include "platform/midiworld/MidiMessageJoiner.h"

#include "foundation/ErrorMessageCallback.h"
#include "foundation/TString.h"
#include "foundation/Translate.h"

#include <algorithm>

namespace Platform {

namespace {


// Bytes of one JACK port, as whole messages into an input device of the world.
std::function<std::size_t(const std::uint8_t*, std::size_t)> feederOf(MidiWorld::DeviceId id)
{
    struct Feeder final : MidiMessageJoiner::Sink {
        explicit Feeder(MidiWorld::DeviceId id) : device(id) {}
        void message(const std::uint8_t* bytes, std::size_t length) override
        {
            feedWorldDevice(MidiWorld::instance(), device, bytes, length);
        }
        const MidiWorld::DeviceId device;
        MidiMessageJoiner joiner;
    };
    auto feeder = std::make_shared<Feeder>(id);
    return [feeder](const std::uint8_t* bytes, std::size_t size) { return feeder->joiner.add(bytes, size, *feeder); };
}

} // namespace

void JackMidiBridge::rescan()
{
    if (serverGone.load())
        return;
    struct Seen {
        std::string name;
        std::uint64_t uuid;
        bool theirOutput;
    };
    std::vector<Seen> now;
    if (const char** names = jack.get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0)) {
        for (const char** name = names; *name != nullptr; ++name) {
            jack_port_t* port = jack.port_by_name(client, *name);
            if (port == nullptr || jack.port_is_mine(client, port))
                continue;
            now.push_back({*name, jack.port_uuid(port), (jack.port_flags(port) & JackPortIsOutput) != 0});
        }
        jack.free(names);
    }
    follow(
        devices, now,
        [](const Device& device, const Seen& seen) { return device.uuid == seen.uuid && device.fullName == seen.name; },
        [this](Device& device) { unplug(device); },
        [this](const Seen& seen) { plug(seen.name, seen.uuid, seen.theirOutput); });
    // A program that ends and starts again between two looks has ports of the
    // same names and numbers, but JACK took the connections with the old ones.
    for (const auto& device : devices)
        reconnectIfLost(*device);
}

void JackMidiBridge::reconnectIfLost(Device& device)
{
    const auto& port = device.theirOutput ? device.inPort : device.outPort;
    if (!device.connected || !port || port->port == nullptr || jack.port_connected(port->port) > 0)
        return;
    if (device.theirOutput)
        jack.connect(client, device.fullName.c_str(), jack.port_name(port->port));
    else
        jack.connect(client, jack.port_name(port->port), device.fullName.c_str());
}

void JackMidiBridge::plug(const std::string& fullName, std::uint64_t uuid, bool theirOutput)
{
    MidiWorld& world = MidiWorld::instance();
    const JackPortIdentity identity = JackPortIdentity::of(fullName);
    auto device = std::make_unique<Device>();
    device->fullName = fullName;
    device->uuid = uuid;
    device->theirOutput = theirOutput;
    device->name = identity.deviceName;
    MidiWorld::DeviceSpec spec;
    spec.capsName = identity.deviceName;
    spec.interfacePath = identity.interfacePath;
    // What no JACK event holds is refused to the program, not lost on the way.
    spec.longestLongMessage = longestEvent;
    spec.refusedLong = [this] { realtime.callAttention(); };
    if (!theirOutput)
        device->outPort = std::make_shared<JackBridgePort>(JackBridgePort::Flow::Out, ringBytes);
    if (theirOutput)
        device->id = world.plugInput(spec);
    else
        device->id = world.plugOutput(spec, [this, port = device->outPort](const MidiWorld::SentMessage& message) {
            carryOut(*port, message);
        });
    const MidiWorld::DeviceId id = device->id;
    world.setOpenObserver(id, [this, id](bool opened) { post({opened ? Task::Kind::Opened : Task::Kind::Closed, id}); });
    {
        std::lock_guard<std::mutex> guard(deviceLock);
        devices.push_back(std::move(device));
    }
    // The program may have opened it before the observer was there.
    if (world.isOpen(id))
        post({Task::Kind::Opened, id});
}

void JackMidiBridge::unplug(Device& device)
{
    MidiWorld& world = MidiWorld::instance();
    world.setOpenObserver(device.id, nullptr);
    if (device.outPort)
        world.setSendObserver(device.id, nullptr);
    disconnect(device);
    world.unplug(device.id);
}

void JackMidiBridge::unplugAll()
{
    while (!devices.empty()) {
        unplug(*devices.back());
        std::lock_guard<std::mutex> guard(deviceLock);
        devices.pop_back();
    }
    while (!busPairs.empty()) {
        removeBusPair(*busPairs.back());
        std::lock_guard<std::mutex> guard(deviceLock);
        busPairs.pop_back();
    }
}

JackMidiBridge::Device* JackMidiBridge::findDevice(MidiWorld::DeviceId id)
{
    for (const auto& device : devices)
        if (device->id == id)
            return device.get();
    return nullptr;
}

void JackMidiBridge::followOpenState(MidiWorld::DeviceId id)
{
    Device* device = findDevice(id);
    if (device == nullptr)
        return;
    const bool open = MidiWorld::instance().isOpen(id);
    if (open && !device->connected)
        connect(*device);
    else if (!open && device->connected)
        disconnect(*device);
}

void JackMidiBridge::connect(Device& device)
{
    if (serverGone.load())
        return;
    if (device.theirOutput) {
        auto port = std::make_shared<JackBridgePort>(JackBridgePort::Flow::In, ringBytes);
        port->port = registerPort("from " + device.name, true);
        if (port->port == nullptr)
            return;
        port->deliver = feederOf(device.id);
        realtime.add(port);
        {
            std::lock_guard<std::mutex> guard(deviceLock);
            device.inPort = port;
            device.connected = true;
        }
        // A port gone meanwhile is unplugged by the rescan its going brings.
        jack.connect(client, device.fullName.c_str(), jack.port_name(port->port));
        return;
    }
    jack_port_t* port = registerPort("to " + device.name, false);
    if (port == nullptr)
        return;
    // Connected before the first event goes, so none is written to nobody:
    // JACK takes a new connection into a cycle that begins after it is made.
    jack.connect(client, jack.port_name(port), device.fullName.c_str());
    realtime.waitForCycles(2, std::chrono::seconds(1));
    {
        std::lock_guard<std::mutex> guard(deviceLock);
        device.outPort->port = port;
        device.connected = true;
    }
    realtime.add(device.outPort);
}

void JackMidiBridge::disconnect(Device& device)
{
    if (!device.connected)
        return;
    {
        std::lock_guard<std::mutex> guard(deviceLock);
        device.connected = false;
    }
    if (device.theirOutput) {
        std::shared_ptr<JackBridgePort> port;
        {
            std::lock_guard<std::mutex> guard(deviceLock);
            port.swap(device.inPort);
        }
        retire(port);
        return;
    }
    // What the program sent before it closed the device still goes.
    realtime.waitUntilSent(*device.outPort, std::chrono::seconds(1));
    std::shared_ptr<JackBridgePort> port = device.outPort;
    retire(port);
    // Whatever did not go by then never will.
    while (port->ring.frontSize() != 0) {
        port->ring.dropFront();
        port->lost.fetch_add(1);
    }
}

jack_port_t* JackMidiBridge::registerPort(const std::string& name, bool isInput)
{
    const unsigned long flags = isInput ? JackPortIsInput : JackPortIsOutput;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string tried = attempt == 1 ? name : name + " (" + std::to_string(attempt) + ")";
        if (jack_port_t* port = jack.port_register(client, tried.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0))
            return port;
        if (serverGone.load())
            break;
    }
    Tr::reportGlobalError(
        Tr::TString::formatC(Tr::translate("JACK: no port for '%s' could be made.").c_str(), name.c_str()));
    return nullptr;
}

void JackMidiBridge::retire(std::shared_ptr<JackBridgePort>& port)
{
    if (!port)
        return;
    const bool free = realtime.remove(port.get());
    // A port a cycle may still use stays registered until the client closes.
    if (free && port->port != nullptr && !serverGone.load())
        jack.port_unregister(client, port->port);
    std::lock_guard<std::mutex> guard(deviceLock);
    port->port = nullptr;
}

std::string JackMidiBridge::portOfDevice(MidiWorld::DeviceId id) const
{
    std::lock_guard<std::mutex> guard(deviceLock);
    for (const auto& device : devices)
        if (device->id == id) {
            const auto& port = device->theirOutput ? device->inPort : device->outPort;
            return port && port->port != nullptr && device->connected ? jack.port_name(port->port) : "";
        }
    return "";
}

} // namespace Platform
