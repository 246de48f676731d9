// JackMidiBridge: the virtual bus's ports as pairs of this client's ports.

#include "platform/host/HostMidiDelivery.h"
#include "platform/host/JackMidiBridge.h"
#include "platform/midiworld/MidiMessageJoiner.h"
#include "platform/midiworld/VirtualMidiBus.h"

#include "foundation/MidiMessageLength.h"
#include "foundation/TString.h"

#include <algorithm>

namespace Platform {

namespace {


// Keeps one pair of JACK ports for each port of the virtual bus. A change on the bus only posts a
// task; the bridge's thread then compares the bus's port list with busPairs and adds or removes
// what differs. Outgoing messages go from the sending thread through busFromPorts into a port's
// ring, while incoming bytes reach the bus through the deliver function given to the To port.
std::string narrow(const std::u16string& text)
{
    return Tr::TString::fromWString(text).c_str();
}

// Bytes of one JACK port, as whole messages written to a bus port's To side
// as other programs write them.
std::function<std::size_t(const std::uint8_t*, std::size_t)> writerTo(const std::u16string& id)
{
    struct Writer final : MidiMessageJoiner::Sink {
        explicit Writer(const std::u16string& id) : port(id) {}
        void message(const std::uint8_t* bytes, std::size_t length) override
        {
            writeBusPort(VirtualMidiBus::instance(), port, bytes, length);
        }
        const std::u16string port;
        MidiMessageJoiner joiner;
    };
    // Shared because a std::function must be copyable: each copy then feeds the same joiner, so a
    // message split over two calls is still put together.
    auto writer = std::make_shared<Writer>(id);
    return [writer](const std::uint8_t* bytes, std::size_t size) { return writer->joiner.add(bytes, size, *writer); };
}

} // namespace

void JackMidiBridge::watchBus(bool on)
{
    VirtualMidiBus& bus = VirtualMidiBus::instance();
    if (!on) {
        // Both observers capture this, so they must be taken off before the bridge is destroyed.
        bus.setFromObserver(nullptr);
        bus.setPortObserver(nullptr);
        return;
    }
    bus.setFromObserver([this](const std::u16string& id, std::uint32_t key, const VirtualMidiBus::Message& message) {
        sentOnBus(id, key, message);
    });
    bus.setPortObserver([this](const VirtualMidiBus::PortView&, bool) { post({Task::Kind::BusChanged, 0}); });
}

void JackMidiBridge::busChanged()
{
    // Nothing is lost by returning here: tryNewClient calls busChanged itself once a new client is
    // attached.
    if (serverGone.load())
        return;
    follow(
        busPairs, VirtualMidiBus::instance().ports(),
        [](const BusPair& pair, const VirtualMidiBus::PortView& view) { return pair.id == view.id && pair.key == view.key; },
        [this](BusPair& pair) { removeBusPair(pair); },
        [this](const VirtualMidiBus::PortView& view) {
            addBusPair(view.id, view.key, view.sides, view.fromName, view.toName);
        });
}

void JackMidiBridge::addBusPair(const std::u16string& id, std::uint32_t key, std::uint32_t sides,
                                const std::u16string& fromName, const std::u16string& toName)
{
    auto pair = std::make_unique<BusPair>();
    pair->id = id;
    pair->key = key;
    if ((sides & ZMIDI_SIDE_FROM) != 0) {
        pair->fromName = narrow(fromName);
        auto port = std::make_shared<JackBridgePort>(JackBridgePort::Flow::Out, ringBytes);
        port->port = registerPort(pair->fromName, false);
        // If registration fails the side stays null, yet the pair is still stored below and counts
        // as known.
        if (port->port != nullptr) {
            pair->from = port;
            realtime.add(port);
            Tr::ZLockGuard guard(busSendLock);
            busFromPorts[id] = {key, port};
        }
    }
    if ((sides & ZMIDI_SIDE_TO) != 0) {
        pair->toName = narrow(toName);
        auto port = std::make_shared<JackBridgePort>(JackBridgePort::Flow::In, ringBytes);
        port->port = registerPort(pair->toName, true);
        if (port->port != nullptr) {
            // Set before realtime.add, which puts the port into use.
            port->deliver = writerTo(id);
            pair->to = port;
            realtime.add(port);
        }
    }
    std::lock_guard<std::mutex> guard(deviceLock);
    busPairs.push_back(std::move(pair));
}

void JackMidiBridge::removeBusPair(BusPair& pair)
{
    {
        // sentOnBus holds this lock while it writes, so after this block no sending thread can
        // still reach the port being retired.
        Tr::ZLockGuard guard(busSendLock);
        auto it = busFromPorts.find(pair.id);
        if (it != busFromPorts.end() && it->second.second == pair.from)
            busFromPorts.erase(it);
    }
    retire(pair.from);
    retire(pair.to);
}

void JackMidiBridge::sentOnBus(const std::u16string& id, std::uint32_t key, const LoggedMidiMessage& message)
{
    Tr::ZLockGuard guard(busSendLock);
    auto it = busFromPorts.find(id);
    // A port made anew under the same id waits for its own pair.
    if (it != busFromPorts.end() && it->second.first == key)
        carryOut(*it->second.second, message);
}

} // namespace Platform
