/*
 * Mirrors the ports of the virtual bus as sequencer ports, up to two for each bus port. The same
 * shared Pair sits in two maps: byId serves adding, removing and sending, byToPort finds the bus
 * port an incoming event was written to. Both maps change together under the lock. Senders and
 * removers take a shared pointer out under the lock and do the slower work after letting go, so a
 * lane object outlives a removal that runs during a send.
 */
#include "platform/host/AlsaBusPorts.h"

#include "platform/winbase/ZMidiLibTypes.h"

#include <cstring>

namespace Platform {

namespace {

// READ and WRITE are seen from the other program: it reads our From port and writes our To port.
// The SUBS bits let it make a lasting connection.
constexpr unsigned kFromCapability = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kToCapability = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned kType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
// A sequencer port name holds 63 bytes.
constexpr std::size_t kLongestPortName = 63;

// One character of 16-bit text (a surrogate pair taken whole) as UTF-8;
// a lone surrogate stands as U+FFFD.
std::string utf8Character(const std::u16string& text, std::size_t& at)
{
    // Takes one unit and, for a valid pair, a second, so the caller's index always moves on. D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    char32_t c = text[at++];
    if (c >= 0xD800 && c <= 0xDBFF && at < text.size() && text[at] >= 0xDC00 && text[at] <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (text[at++] - 0xDC00);
    else if (c >= 0xD800 && c <= 0xDFFF)
        c = 0xFFFD;
    std::string bytes;
    // The lead byte tells the length and each following byte carries six bits: 0xE9 becomes C3 A9,
    // and 0x1F600 becomes F0 9F 98 80.
    if (c < 0x80) {
        bytes += static_cast<char>(c);
    } else if (c < 0x800) {
        bytes += static_cast<char>(0xC0 | (c >> 6));
        bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes += static_cast<char>(0xE0 | (c >> 12));
        bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (c >> 18));
        bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
    return bytes;
}

} // namespace

std::string AlsaBusPorts::portName(const std::u16string& name)
{
    std::string result;
    std::size_t at = 0;
    while (at < name.size()) {
        const std::string character = utf8Character(name, at);
        // Stops before a character that does not fit whole, so the name never ends in half a
        // sequence: at 62 bytes a two-byte character ends it. A NUL ends it too, as it would in a
        // C string.
        if (character == std::string(1, '\0') || result.size() + character.size() > kLongestPortName)
            break;
        result += character;
    }
    return result;
}

AlsaBusPorts::AlsaBusPorts(AlsaSequencer& sequencer, AlsaOutput& out, AlsaOutput::Report reportLine)
    : seq(sequencer), output(out), report(std::move(reportLine))
{
}

AlsaBusPorts::~AlsaBusPorts()
{
    removeAll();
}

void AlsaBusPorts::add(const VirtualMidiBus::PortView& port)
{
    // Held until the pair is in both maps, so two calls for one port cannot both make it.
    Tr::ZLockGuard hold(lock);
    auto found = byId.find(port.id);
    if (found != byId.end() && found->second->key == port.key)
        return;
    if (found != byId.end()) { // told late that the old one went
        // toPort may be -1 when that side was not made; no such key is ever stored, so the erase
        // then does nothing.
        byToPort.erase(found->second->toPort);
        release(*found->second);
        byId.erase(found);
    }
    auto pair = std::make_shared<Pair>();
    pair->id = port.id;
    pair->key = port.key;
    const auto made = [this](const std::u16string& sideName, unsigned capability) {
        const std::string name = portName(sideName);
        const int number = seq.createPort(name, capability, kType);
        // A side that fails keeps its negative number, which the later checks skip; the other side
        // still works.
        if (number < 0)
            report("virtual MIDI port '" + name + "' cannot be made for other programs: " + std::strerror(-number));
        return number;
    };
    if ((port.sides & ZMIDI_SIDE_FROM) != 0) {
        pair->fromPort = made(port.fromName, kFromCapability);
        if (pair->fromPort >= 0)
            pair->fromLane = output.openSubscribersLane(pair->fromPort, portName(port.fromName));
    }
    if ((port.sides & ZMIDI_SIDE_TO) != 0) {
        pair->toPort = made(port.toName, kToCapability);
        if (pair->toPort >= 0)
            byToPort[pair->toPort] = pair;
    }
    byId[port.id] = pair;
}

void AlsaBusPorts::remove(const VirtualMidiBus::PortView& port)
{
    std::shared_ptr<const Pair> pair;
    {
        Tr::ZLockGuard hold(lock);
        auto found = byId.find(port.id);
        // The key must match too, or a late removal of an old port would take away the new one
        // under the same id.
        if (found == byId.end() || found->second->key != port.key)
            return;
        pair = found->second;
        byId.erase(found);
        byToPort.erase(pair->toPort);
    }
    release(*pair);
}

void AlsaBusPorts::removeAll()
{
    std::map<std::u16string, std::shared_ptr<const Pair>> all;
    {
        Tr::ZLockGuard hold(lock);
        // Swapping empties the map at once, and the ports are then released without the lock.
        all.swap(byId);
        byToPort.clear();
    }
    for (const auto& entry : all)
        release(*entry.second);
}

void AlsaBusPorts::release(const Pair& pair)
{
    // The lane was opened on fromPort, so it is closed before that port is deleted.
    if (pair.fromLane)
        output.closeLane(*pair.fromLane);
    for (const int port : {pair.fromPort, pair.toPort})
        if (port >= 0)
            seq.deletePort(port);
}

void AlsaBusPorts::sendFrom(const std::u16string& id, std::uint32_t key, const LoggedMidiMessage& message)
{
    std::shared_ptr<AlsaOutput::Lane> lane;
    {
        Tr::ZLockGuard hold(lock);
        auto found = byId.find(id);
        if (found == byId.end() || found->second->key != key || !found->second->fromLane)
            return;
        lane = found->second->fromLane;
    }
    output.send(*lane, message);
}

bool AlsaBusPorts::toSideAt(int ownPort, std::u16string& id) const
{
    Tr::ZLockGuard hold(lock);
    auto found = byToPort.find(ownPort);
    if (found == byToPort.end())
        return false;
    // Written only on success; the caller's id is left untouched when no port matches.
    id = found->second->id;
    return true;
}

} // namespace Platform
