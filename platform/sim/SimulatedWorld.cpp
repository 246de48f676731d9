/*
 * Runs a described set of controller units, plain MIDI devices and virtual bus ports, and lets a
 * caller plug, send, list and watch them by name. Messages the program sends to units and devices
 * are pushed by send observers through WorldWatchHub into the queue of each interested watch,
 * while virtual ports are polled from the bus by the watch itself. The world's mutex guards the
 * entries and their plug state; the hub and each queue have locks of their own, so delivery never
 * needs the world's. apply sets up the bus and plugs the entries that start plugged. Text results
 * are empty on success.
 */
#include "platform/sim/SimulatedWorld.h"

#include "foundation/MidiMessageLength.h"
#include "foundation/TString.h"
#include "platform/sim/MidiBytesText.h"
#include "platform/sim/SimulatedControllerUnit.h"
#include "platform/midiworld/VirtualMidiBus.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <set>

namespace Platform {

namespace {

// A watcher that stops taking messages must not make the program's sends
// pile up without end.
constexpr std::size_t kMaxQueuedMessages = 65536;
// How often a watch of virtual ports looks at their From sides, and how much
// of one it reads at a time.
constexpr std::chrono::milliseconds kVirtualPollSlice{10};
constexpr std::size_t kVirtualReadBatch = 256;

std::string narrow(const std::u16string& text)
{
    return Tr::TString::fromWString(text).c_str();
}

// The two kinds of message store their content differently: a long one carries its bytes, a short
// one is unpacked from its packed word.
std::vector<std::uint8_t> bytesOf(bool isLong, std::uint32_t packed, const std::vector<std::uint8_t>& bytes)
{
    return isLong ? bytes : unpackShortMessage(packed);
}

std::string hexVersion(std::uint32_t version)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", version);
    return text;
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// The bus port a name stands for: its id, or the name of the wanted side.
std::optional<VirtualMidiBus::PortView> findVirtualPort(const std::string& name, std::uint32_t side)
{
    for (const VirtualMidiBus::PortView& port : VirtualMidiBus::instance().ports()) {
        // An id matches whatever sides the port has, so a caller must still check that the wanted
        // side exists. Ports are tried one after the other: an earlier port's side name wins over
        // a later port's id.
        if (narrow(port.id) == name)
            return port;
        const std::string& sideName = narrow(side == ZMIDI_SIDE_FROM ? port.fromName : port.toName);
        if ((port.sides & side) != 0 && sideName == name)
            return port;
    }
    return std::nullopt;
}

} // namespace

// Shared by the hub, which fills it, and one watch, which empties it. The mutex guards messages
// and lost; ports is filled before the queue joins the hub and stays unchanged afterwards, which
// is why deliver reads it without this mutex.
struct WorldWatchQueue {
    std::set<std::string> ports;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<SimulatedWorld::Watch::Message> messages;
    std::uint64_t lost = 0;
};

// Hands what the program sends to the watches that want it. deliver runs in
// send observers, under the output's send lock: it takes only its own locks,
// and none while nothing watches (the program's every send passes here).
class WorldWatchHub {
public:
    void add(const std::shared_ptr<WorldWatchQueue>& queue)
    {
        std::lock_guard<std::mutex> guard(mutex);
        queues.push_back(queue);
        watching.store(queues.size(), std::memory_order_release);
    }

    // Waits for a delivery in progress, as that holds the same mutex. Once this returns, the hub
    // adds nothing more to the queue.
    void remove(const WorldWatchQueue* queue)
    {
        std::lock_guard<std::mutex> guard(mutex);
        queues.erase(std::remove_if(queues.begin(), queues.end(), [&](const auto& q) { return q.get() == queue; }),
                     queues.end());
        watching.store(queues.size(), std::memory_order_release);
    }

    void deliver(const std::string& port, const MidiWorld::SentMessage& sent)
    {
        if (watching.load(std::memory_order_acquire) == 0)
            return;
        // The hub's lock comes first and a queue's lock second. Code that holds a queue's lock
        // must not call into the hub, or the two orders could deadlock.
        std::lock_guard<std::mutex> guard(mutex);
        for (const std::shared_ptr<WorldWatchQueue>& queue : queues) {
            if (queue->ports.count(port) == 0)
                continue;
            std::lock_guard<std::mutex> hold(queue->mutex);
            // When the queue is full the new message is dropped and counted, and those already
            // waiting are kept: the 65537th unread message raises lost to 1.
            if (queue->messages.size() >= kMaxQueuedMessages) {
                ++queue->lost;
                continue;
            }
            queue->messages.push_back({port, bytesOf(sent.isLong, sent.packed, sent.bytes)});
            queue->arrived.notify_all();
        }
    }

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<WorldWatchQueue>> queues;
    std::atomic<std::size_t> watching{0}; // queues.size(), read without the lock
};

// ---- the watch ----------------------------------------------------------

SimulatedWorld::Watch::Watch(std::shared_ptr<WorldWatchHub> watchHub, std::shared_ptr<WorldWatchQueue> watchQueue,
                             std::vector<VirtualPort> ports)
    : hub(std::move(watchHub)), queue(std::move(watchQueue)), virtualPorts(std::move(ports))
{
}

SimulatedWorld::Watch::~Watch()
{
    // Ends delivery to this queue. The hub is held through a shared pointer, so this works even
    // when the world itself is already gone.
    hub->remove(queue.get());
}

// Looks at the pushed messages first, then at the virtual ports, and sleeps only when both have
// nothing. Order therefore holds within one virtual port or among pushed messages, not between the
// two sources. A wait of zero still makes one full look before returning false.
bool SimulatedWorld::Watch::next(Message& message, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(queue->mutex);
            if (!queue->messages.empty()) {
                message = std::move(queue->messages.front());
                queue->messages.pop_front();
                return true;
            }
        }
        if (takeVirtual(message))
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        auto slice = deadline - now;
        // Traffic on a virtual port does not signal arrived, so the sleep is cut into slices: a 25
        // ms wait polls after about 10 and 20 ms and once more at the end. Without virtual ports
        // it sleeps for the whole remaining time.
        if (!virtualPorts.empty())
            slice = std::min<std::chrono::steady_clock::duration>(slice, kVirtualPollSlice);
        std::unique_lock<std::mutex> lock(queue->mutex);
        // The predicate catches a message pushed after the queue was checked above, when its
        // notification found nobody waiting.
        queue->arrived.wait_for(lock, slice, [&] { return !queue->messages.empty(); });
    }
}

// Hands out one message and reads from the bus again only when the port's earlier batch is used
// up. Ports are served in list order, so a busy first port goes before the later ones.
bool SimulatedWorld::Watch::takeVirtual(Message& message)
{
    for (VirtualPort& port : virtualPorts) {
        if (port.taken.empty())
            readVirtual(port);
        if (port.taken.empty())
            continue;
        // A reference into the deque, so the message has to be built before pop_front destroys
        // what it refers to.
        const VirtualMidiBus::Message& sent = port.taken.front();
        message = {port.name, bytesOf(sent.isLong, sent.packed, sent.bytes)};
        port.taken.pop_front();
        return true;
    }
    return false;
}

// Fetches the next batch of a port and moves its position along. Called with taken empty, since
// the assignment at the end replaces what is there.
void SimulatedWorld::Watch::readVirtual(VirtualPort& port)
{
    VirtualMidiBus& bus = VirtualMidiBus::instance();
    std::optional<VirtualMidiBus::FromStretch> stretch = bus.readFromSince(port.id, port.seen, kVirtualReadBatch);
    if (stretch && stretch->key != port.key) {
        // The port went and was made again under its id: all of it is news.
        port.key = stretch->key;
        // Positions count within one port's log, so the old one means nothing for the new port.
        // The stretch just read used that old position and has to be read again from 0.
        port.seen = 0;
        stretch = bus.readFromSince(port.id, port.seen, kVirtualReadBatch);
    }
    if (!stretch || stretch->key != port.key)
        return; // gone, or made again meanwhile: the next look starts it afresh
    // The log let go of messages before they were read: with seen at 100 and first at 130, thirty
    // are added to lost. The queue's lock is needed because lost is shared with deliver.
    if (stretch->first > port.seen) {
        std::lock_guard<std::mutex> guard(queue->mutex);
        queue->lost += stretch->first - port.seen;
    }
    // Counted from first, not from the old position, so a gap is reported once: first 130 with 20
    // messages gives 150.
    port.seen = stretch->first + stretch->messages.size();
    port.taken.assign(std::make_move_iterator(stretch->messages.begin()),
                      std::make_move_iterator(stretch->messages.end()));
}

std::uint64_t SimulatedWorld::Watch::lost() const
{
    std::lock_guard<std::mutex> guard(queue->mutex);
    return queue->lost;
}

// ---- the world ----------------------------------------------------------

SimulatedWorld::SimulatedWorld(WorldDescription description)
    : world(std::move(description)), midi(MidiWorld::instance()), hub(std::make_shared<WorldWatchHub>())
{
    // Entries point into this object's own description, so its vectors must not change after this.
    // An entry has either unit or device set, and the other methods tell the two kinds apart by
    // that.
    for (const WorldUnit& unit : world.units) {
        entries.push_back(std::make_unique<Entry>());
        entries.back()->name = unit.name;
        entries.back()->unit = &unit;
    }
    for (const WorldDevice& device : world.devices) {
        entries.push_back(std::make_unique<Entry>());
        entries.back()->name = device.name;
        entries.back()->device = &device;
    }
    // Plugged at start and listed in the file's order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // One order runs across units and devices, which were added above as two separate groups;
        // sorting merges them.
        return (a->unit != nullptr ? a->unit->order : a->device->order) <
               (b->unit != nullptr ? b->unit->order : b->device->order);
    });
}

SimulatedWorld::~SimulatedWorld()
{
    // Plugged entries are unplugged before their simulated unit is destroyed; that destruction
    // also joins the unit's responder thread.
    std::lock_guard<std::mutex> guard(mutex);
    for (const std::unique_ptr<Entry>& entry : entries) {
        if (entry->plugged)
            unplugEntry(*entry);
        entry->simulated.reset();
    }
}

// Takes effect once: later calls return at once and leave alone what plug and unplug have changed
// since. The bus is set up before the first entry is plugged.
void SimulatedWorld::apply()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (applied)
        return;
    applied = true;
    VirtualMidiBus& bus = VirtualMidiBus::instance();
    bus.setLibraryPresent(world.bus.libraryPresent);
    bus.setVersion(world.bus.version);
    bus.setBusInstalled(world.bus.driverInstalled);
    for (const std::unique_ptr<Entry>& entry : entries) {
        const bool plugged = entry->unit != nullptr ? entry->unit->plugged : entry->device->plugged;
        if (plugged)
            plugEntry(*entry);
    }
}

// The caller holds the mutex. Entries are held by pointer, so the result stays valid while the
// vector is sorted or grows. With duplicate names the first in order is found.
SimulatedWorld::Entry* SimulatedWorld::find(const std::string& name)
{
    for (const std::unique_ptr<Entry>& entry : entries)
        if (entry->name == name)
            return entry.get();
    return nullptr;
}

const SimulatedWorld::Entry* SimulatedWorld::find(const std::string& name) const
{
    return const_cast<SimulatedWorld*>(this)->find(name);
}

// The caller holds the mutex, since the entries are walked to list the names that would have
// worked. Virtual ports are listed by id, though findVirtualPort also accepts their side names.
std::string SimulatedWorld::unknownPort(const std::string& name) const
{
    std::string known;
    for (const std::unique_ptr<Entry>& entry : entries)
        known += (known.empty() ? "" : ", ") + entry->name;
    for (const VirtualMidiBus::PortView& port : VirtualMidiBus::instance().ports())
        known += (known.empty() ? "" : ", ") + narrow(port.id);
    return "no unit, device or virtual port is named '" + name + "' (known: " + (known.empty() ? "none" : known) + ")";
}

// The caller holds the mutex and has made sure that the entry is not plugged; a device plugged
// twice would lose the ids of its first ports.
void SimulatedWorld::plugEntry(Entry& entry)
{
    if (entry.unit != nullptr) {
        if (!entry.simulated) {
            // The constructor already plugs the unit in, so replug is for later rounds. Keeping
            // the unit keeps its interface path and the tap, which therefore is set just once.
            entry.simulated = std::make_unique<SimulatedControllerUnit>(entry.unit->spec);
            entry.simulated->setSendTap(observerFor(entry.name));
        } else {
            entry.simulated->replug();
        }
    } else {
        const WorldDevice& device = *entry.device;
        if (device.hasInput())
            entry.input = midi.plugInput(device.spec);
        if (device.hasOutput()) {
            entry.output = midi.plugOutput(device.spec);
            // A device, unlike a unit, keeps no tap of its own, so the observer is installed anew
            // on the output id of each plugging.
            midi.setSendObserver(entry.output, observerFor(entry.name));
        }
    }
    entry.plugged = true;
}

MidiWorld::SendObserver SimulatedWorld::observerFor(const std::string& port) const
{
    // Captures the hub by shared pointer and the name by value instead of this, so the observer
    // does not depend on the lifetime of the world object.
    return [watchHub = hub, port](const MidiWorld::SentMessage& sent) { watchHub->deliver(port, sent); };
}

void SimulatedWorld::unplugEntry(Entry& entry)
{
    if (entry.simulated) {
        entry.simulated->unplug();
    } else {
        if (entry.output != 0) {
            // The observer goes before the port does, so no delivery is under way for an output
            // that is being removed.
            midi.setSendObserver(entry.output, nullptr);
            midi.unplug(entry.output);
        }
        if (entry.input != 0)
            midi.unplug(entry.input);
        // 0 stands for no port, which the checks above rely on: an input-only device skips the
        // output part.
        entry.input = entry.output = 0;
    }
    entry.plugged = false;
}

MidiWorld::DeviceId SimulatedWorld::inputOf(const Entry& entry) const
{
    // A unit gets new ids when it is replugged, so it is asked each time; entry.input stays unused
    // for units.
    return entry.simulated ? entry.simulated->inputId() : entry.input;
}

MidiWorld::DeviceId SimulatedWorld::outputOf(const Entry& entry) const
{
    return entry.simulated ? entry.simulated->outputId() : entry.output;
}

std::string SimulatedWorld::plug(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mutex);
    Entry* entry = find(name);
    if (entry == nullptr)
        return unknownPort(name);
    if (entry->plugged)
        return "'" + name + "' is already plugged in";
    plugEntry(*entry);
    return {};
}

std::string SimulatedWorld::unplug(const std::string& name)
{
    std::lock_guard<std::mutex> guard(mutex);
    Entry* entry = find(name);
    if (entry == nullptr)
        return unknownPort(name);
    if (!entry->plugged)
        return "'" + name + "' is not plugged in";
    unplugEntry(*entry);
    return {};
}

// Names of units and devices take precedence over virtual ports. The checks go from the lasting
// obstacle to the passing one: wrong direction, not plugged, not opened by the program. The mutex
// is held to the end, so plug and unplug cannot change the entry between two messages. Each
// message must have at least one byte, as front is read unchecked.
std::string SimulatedWorld::send(const std::string& port, const std::vector<std::vector<std::uint8_t>>& messages)
{
    std::lock_guard<std::mutex> guard(mutex);
    const Entry* entry = find(port);
    if (entry == nullptr)
        return sendToVirtual(port, messages);
    if (entry->device != nullptr && !entry->device->hasInput())
        return "'" + port + "' is an output: the program sends to it, nothing can be sent from it";
    if (!entry->plugged)
        return "'" + port + "' is not plugged in: nothing was sent";
    const MidiWorld::DeviceId input = inputOf(*entry);
    if (!midi.isOpen(input))
        return "the program has not opened the input of '" + port + "': nothing was sent";
    for (const std::vector<std::uint8_t>& message : messages) {
        if (message.front() == 0xF0)
            midi.feedSysEx(input, message);
        else
            midi.feedShort(input, message[0], message.size() > 1 ? message[1] : 0, message.size() > 2 ? message[2] : 0);
    }
    return {};
}

std::string SimulatedWorld::sendToVirtual(const std::string& port,
                                          const std::vector<std::vector<std::uint8_t>>& messages)
{
    const std::optional<VirtualMidiBus::PortView> found = findVirtualPort(port, ZMIDI_SIDE_TO);
    if (!found)
        return unknownPort(port);
    // Still possible after a successful lookup, because a port found by its id may have the From
    // side alone.
    if ((found->sides & ZMIDI_SIDE_TO) == 0)
        return "virtual port '" + port + "' has no To side: other programs only read from it";
    if (found->connections == 0)
        return "nothing is connected to virtual port '" + port + "': nothing was sent";
    VirtualMidiBus& bus = VirtualMidiBus::instance();
    std::size_t written = 0;
    for (const std::vector<std::uint8_t>& message : messages) {
        // Uses the id, not the name the caller gave, which may have been a side's name.
        const bool done = message.front() == 0xF0 ? bus.writeLong(found->id, message)
                                                  : bus.writeShort(found->id, Tr::packShortMessage(message.data(), static_cast<std::uint32_t>(message.size())));
        // The bus is locked per write, so the port or its last connection can vanish between two
        // messages even though both were checked above. With the third of five refused, the text
        // says 2 of 5, and those two remain written.
        if (!done)
            return "virtual port '" + port + "' went away after " + std::to_string(written) + " of " +
                   std::to_string(messages.size()) + " messages";
        ++written;
    }
    return {};
}

// The caller holds the mutex. Whether ports are open is reported only for a plugged entry, as an
// unplugged one has no ports to ask about.
std::string SimulatedWorld::describe(const Entry& entry) const
{
    const bool plugged = entry.plugged;
    std::string line = entry.name;
    std::string portName;
    if (entry.unit != nullptr) {
        const SimulatedControllerUnit::Spec& spec = entry.unit->spec;
        const bool deck = spec.model == SimulatedControllerUnit::Model::Deck;
        portName = SimulatedControllerUnit::portNameOf(spec);
        line += std::string(" unit ") + (plugged ? "plugged" : "unplugged") + " model=" + (deck ? "VNX.7d" : "VNX.7m") +
                " serial=" + spec.serial + " usb-key=" + (spec.usbDeviceKey ? "yes" : "no") + " responder=" +
                quoted(entry.unit->responder);
    } else {
        const WorldDevice& device = *entry.device;
        portName = device.spec.capsName;
        line += device.direction == WorldDevice::Direction::Input    ? " input"
                : device.direction == WorldDevice::Direction::Output ? " output"
                                                                     : " both";
        line += plugged ? " plugged" : " unplugged";
    }
    line += " port=" + quoted(portName);
    if (plugged) {
        // A null device means a unit, which has both ports.
        const bool hasInput = entry.device == nullptr || entry.device->hasInput();
        const bool hasOutput = entry.device == nullptr || entry.device->hasOutput();
        if (hasInput)
            line += std::string(" input=") + (midi.isOpen(inputOf(entry)) ? "open" : "closed");
        if (hasOutput)
            line += std::string(" output=") + (midi.isOpen(outputOf(entry)) ? "open" : "closed");
    }
    return line;
}

std::vector<std::string> SimulatedWorld::list() const
{
    VirtualMidiBus& bus = VirtualMidiBus::instance();
    std::vector<std::string> lines;
    lines.push_back(std::string("bus library=") + (bus.isLibraryPresent() ? "present" : "absent") +
                    " version=" + hexVersion(bus.getVersion()) +
                    " driver=" + (bus.isBusInstalled() ? "installed" : "missing"));
    {
        // Held for the entries alone; the bus has its own lock. The bus line, the entries and the
        // virtual ports are thus read one after the other, not as one snapshot.
        std::lock_guard<std::mutex> guard(mutex);
        for (const std::unique_ptr<Entry>& entry : entries)
            lines.push_back(describe(*entry));
    }
    for (const VirtualMidiBus::PortView& port : bus.ports()) {
        std::string line = "virtual " + narrow(port.id);
        if ((port.sides & ZMIDI_SIDE_FROM) != 0)
            line += " from=" + quoted(narrow(port.fromName));
        if ((port.sides & ZMIDI_SIDE_TO) != 0)
            line += " to=" + quoted(narrow(port.toName));
        lines.push_back(line + " connections=" + std::to_string(port.connections));
    }
    return lines;
}

// Resolves all names before anything is registered, so a bad name returns null with the reason in
// error and leaves no trace in the hub. Units and devices go into the queue's set of names,
// virtual ports into a list that the watch polls.
std::unique_ptr<SimulatedWorld::Watch> SimulatedWorld::watch(const std::vector<std::string>& ports,
                                                             std::string& error)
{
    auto queue = std::make_shared<WorldWatchQueue>();
    std::vector<Watch::VirtualPort> virtualPorts;
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (const std::string& port : ports) {
            if (const Entry* entry = find(port)) {
                if (entry->device != nullptr && !entry->device->hasOutput()) {
                    error = "'" + port + "' is an input: the program sends nothing to it";
                    return nullptr;
                }
                // Must be the entry's name, as that is what observerFor passes to deliver.
                queue->ports.insert(entry->name);
                continue;
            }
            const std::optional<VirtualMidiBus::PortView> found = findVirtualPort(port, ZMIDI_SIDE_FROM);
            if (!found) {
                error = unknownPort(port);
                return nullptr;
            }
            if ((found->sides & ZMIDI_SIDE_FROM) == 0) {
                error = "virtual port '" + port + "' has no From side: the program only reads from it";
                return nullptr;
            }
            Watch::VirtualPort watched;
            watched.id = found->id;
            watched.name = narrow(found->id);
            // Remembered so that the watch can tell when the port has been removed and made again
            // under the same id.
            watched.key = found->key;
            virtualPorts.push_back(std::move(watched));
        }
    }
    // Pushed messages are collected from here on, before the caller has the watch in hand; next
    // finds them waiting in the queue.
    hub->add(queue);
    // From now on: what was sent on the port's From side already is not news.
    for (Watch::VirtualPort& port : virtualPorts) {
        // Asks for zero messages, as only the total is wanted. With 40 sent so far, seen becomes
        // 40 and the first message reported is the one after those.
        const std::optional<VirtualMidiBus::FromStretch> now =
            VirtualMidiBus::instance().readFromSince(port.id, 0, 0);
        // Another key means the port was made again since it was looked up. Its messages are then
        // all new, and readVirtual starts it from 0.
        if (now && now->key == port.key)
            port.seen = now->sent;
    }
    return std::unique_ptr<Watch>(new Watch(hub, queue, std::move(virtualPorts)));
}

} // namespace Platform
