// JackMidiBridge: the virtual bus's ports as pairs of this client's ports.

#include "platform/host/JackInputParser.h"
#include "platform/host/JackMidiBridge.h"
#include "platform/midiworld/VirtualMidiBus.h"

#include "foundation/MidiMessageLength.h"
#include "foundation/TString.h"

#include <algorithm>

namespace Platform {

namespace {

// A system-exclusive message that a bridge splits over many events is joined
// up to this size; beyond it the message is dropped whole.
constexpr std::size_t kLongestJoined = 1 << 20;
constexpr std::uint8_t kSysExEnd = 0xF7;

std::string narrow(const std::u16string& text)
{
    return Tr::TString::fromWString(text).c_str();
}

// Bytes of one JACK port written to a bus port's To side, as other programs do.
std::function<void(const std::uint8_t*, std::size_t)> writerTo(const std::u16string& id)
{
    struct State {
        std::vector<std::uint8_t> sysEx;
        bool tooLong = false;
        JackInputParser parser{{}};
    };
    auto state = std::make_shared<State>();
    State* raw = state.get();
    state->parser = JackInputParser(JackInputParser::Sink{
        [id](std::uint32_t packed) { VirtualMidiBus::instance().writeShort(id, packed); },
        [id, raw](const std::uint8_t* bytes, std::size_t size, bool ends) {
            if (raw->sysEx.size() + size > kLongestJoined)
                raw->tooLong = true;
            else
                raw->sysEx.insert(raw->sysEx.end(), bytes, bytes + size);
            if (!ends)
                return;
            if (!raw->tooLong) {
                if (raw->sysEx.back() != kSysExEnd)
                    raw->sysEx.push_back(kSysExEnd);
                VirtualMidiBus::instance().writeLong(id, raw->sysEx);
            }
            raw->sysEx.clear();
            raw->tooLong = false;
        }});
    return [state](const std::uint8_t* bytes, std::size_t size) { state->parser.event(bytes, size); };
}

} // namespace

void JackMidiBridge::watchBus(bool on)
{
    VirtualMidiBus& bus = VirtualMidiBus::instance();
    if (!on) {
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
