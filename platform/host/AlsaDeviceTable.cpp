/*
 * Keeps one entry for each foreign sequencer port that is plugged as a device, holding its world
 * ids, its output lane and whether each direction is subscribed. Announcements, relisting after
 * lost input and refused subscriptions all end in refresh, plug or unplug, so those hold the
 * rules. Plugging stores the entry first and then follows the open state, while unplugging takes
 * the entry out first, so a late observer finds nothing to subscribe. Subscription flags change
 * only under the lock.
 */
#include "platform/host/AlsaDeviceTable.h"

#include <cerrno>
#include <cstring>
#include <set>

namespace Platform {

AlsaDeviceTable::AlsaDeviceTable(AlsaSequencer& sequencer, const UsbSysfs& sysfsTree, OwnPorts ownPorts,
                                 AlsaOutput& out, double cardBytesPerSecond, std::function<void()> wakeInputThread,
                                 AlsaOutput::Report reportLine)
    : seq(sequencer), sysfs(sysfsTree), own(ownPorts), output(out), cardRate(cardBytesPerSecond),
      wake(std::move(wakeInputThread)),
      report(std::move(reportLine)), world(MidiWorld::instance())
{
}

AlsaDeviceTable::~AlsaDeviceTable()
{
    // The open observers capture this table, so they must be taken out of the world before it
    // goes.
    unplugAll();
}

void AlsaDeviceTable::plugAll()
{
    const int self = seq.clientId();
    for (const AlsaSeqClientInfo& client : seq.clients()) {
        // Our own ports are skipped, or the program would see its own output as a foreign device.
        if (client.client == self)
            continue;
        for (const AlsaSeqPortInfo& port : seq.ports(client.client))
            if (std::optional<AlsaPortDevice> device = AlsaPortDevice::describe(client, port, sysfs))
                plug(port.address, *device);
    }
}

void AlsaDeviceTable::unplugAll()
{
    // The addresses are copied out first because unplug takes the same lock, which is not
    // recursive, and erases from the map being walked.
    std::vector<snd_seq_addr_t> plugged;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& entry : entries)
            plugged.push_back(entry.second.address);
    }
    for (const snd_seq_addr_t& address : plugged)
        unplug(address);
}

void AlsaDeviceTable::announced(const snd_seq_event_t& event)
{
    const snd_seq_addr_t& address = event.data.addr;
    if (address.client == seq.clientId())
        return; // our own ports are no devices
    switch (event.type) {
    // A start and a change go the same way: refresh compares with what is plugged, so a port
    // announced twice is plugged once.
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_CHANGE:
        refresh(address);
        return;
    case SND_SEQ_EVENT_PORT_EXIT:
        unplug(address);
        return;
    case SND_SEQ_EVENT_CLIENT_CHANGE: // its ports' path goes with its name
        refreshClient(address.client);
        return;
    case SND_SEQ_EVENT_CLIENT_EXIT:
        unplugClient(address.client);
        return;
    default:
        return; // a client that starts has no ports yet; subscriptions are no matter here
    }
}

std::optional<AlsaPortDevice> AlsaDeviceTable::describe(snd_seq_addr_t address)
{
    AlsaSeqClientInfo client;
    AlsaSeqPortInfo port;
    // The port may go between its announcement and this lookup; a failed lookup and a port that is
    // no device give the same empty answer.
    if (seq.clientInfo(address.client, client) < 0 || seq.portInfo(address, port) < 0)
        return std::nullopt;
    return AlsaPortDevice::describe(client, port, sysfs);
}

void AlsaDeviceTable::refresh(snd_seq_addr_t address)
{
    const std::optional<AlsaPortDevice> now = describe(address);
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = entries.find(keyOf(address));
        if (found == entries.end() && !now)
            return;
        if (found != entries.end() && now && found->second.device == *now)
            return; // a change that the world does not see (or a second announcement)
    }
    // Does nothing for a port that was not plugged, so new, changed and vanished ports all pass
    // through here.
    unplug(address);
    if (now)
        plug(address, *now);
}

void AlsaDeviceTable::refreshClient(int client)
{
    std::vector<snd_seq_addr_t> ports;
    for (const AlsaSeqPortInfo& port : seq.ports(client))
        ports.push_back(port.address);
    for (const snd_seq_addr_t& address : ports)
        refresh(address);
}

void AlsaDeviceTable::plug(snd_seq_addr_t address, const AlsaPortDevice& device)
{
    // One port can become both an input and an output device; an id left at 0 means that the port
    // has no device for that direction.
    Entry entry;
    entry.address = address;
    entry.device = device;
    if (device.input)
        entry.input = world.plugInput(device.spec);
    if (device.output) {
        std::shared_ptr<AlsaOutput::Lane> lane = device.card
                                                     ? output.openCardLane(address, device.spec.capsName, cardRate)
                                                     : output.openLane(address, device.spec.capsName);
        // The callback captures the output and the lane, not the table or the entry, so it needs
        // no lock here and keeps the lane object alive for as long as it exists itself.
        AlsaOutput* out = &output;
        entry.lane = lane;
        entry.output = world.plugOutput(device.spec, [out, lane](const MidiWorld::SentMessage& message) {
            out->send(*lane, message);
        });
    }
    // The entry is moved into the map below, so the ids needed afterwards are copied first. It
    // must be in the map before the observers are set, as followOpenState looks it up there.
    const Entry plugged = entry;
    {
        std::lock_guard<std::mutex> hold(lock);
        entries[keyOf(address)] = std::move(entry);
    }
    // A handle may have opened the device before its observer was there.
    for (const MidiWorld::DeviceId id : {plugged.input, plugged.output}) {
        if (id == 0)
            continue;
        const bool isInput = id == plugged.input;
        world.setOpenObserver(id, [this, address, id, isInput](bool) { followOpenState(address, id, isInput); });
        followOpenState(address, id, isInput);
    }
}

void AlsaDeviceTable::unplug(snd_seq_addr_t address)
{
    Entry entry;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = entries.find(keyOf(address));
        if (found == entries.end())
            return;
        // Once the entry is out of the map, an open observer still running finds no device and
        // cannot subscribe again.
        entry = std::move(found->second);
        entries.erase(found);
        // Still there when it changed: it takes no more events of ours, nor we of it.
        subscribe(entry, true, false);
        subscribe(entry, false, false);
    }
    for (const MidiWorld::DeviceId id : {entry.input, entry.output})
        if (id != 0)
            world.setOpenObserver(id, {});
    // The send callback is removed before its lane is closed, and the device is unplugged last.
    if (entry.output != 0) {
        world.setSendObserver(entry.output, {});
        output.closeLane(*entry.lane);
        world.unplug(entry.output);
    }
    if (entry.input != 0)
        world.unplug(entry.input);
}

void AlsaDeviceTable::unplugClient(int client)
{
    std::vector<snd_seq_addr_t> ports;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& entry : entries)
            if (entry.second.address.client == client)
                ports.push_back(entry.second.address);
    }
    for (const snd_seq_addr_t& address : ports)
        unplug(address);
}

void AlsaDeviceTable::followOpenState(snd_seq_addr_t address, MidiWorld::DeviceId device, bool isInput)
{
    std::lock_guard<std::mutex> hold(lock);
    auto found = entries.find(keyOf(address));
    // The id is compared as well as the address: the port may have been plugged anew meanwhile,
    // and an observer of the old device must not act on the new one.
    if (found == entries.end() || (isInput ? found->second.input : found->second.output) != device)
        return; // unplugged meanwhile
    // The world's state now, not the news: the look after plugging and the
    // observer's call may come in either order, and the later one must win.
    const int refused = subscribe(found->second, isInput, world.isOpen(device));
    if (refused < 0) {
        // Only noted here, since this may run on a thread that opens a handle; the input thread is
        // woken and deals with it in unplugVanished.
        vanished.push_back(Refusal{address, refused});
        wake();
    }
}

int AlsaDeviceTable::subscribe(Entry& entry, bool isInput, bool open)
{
    bool& subscribed = isInput ? entry.inputSubscribed : entry.outputSubscribed;
    // Makes repeated calls harmless: opening twice subscribes once, and closing what was never
    // subscribed does nothing.
    if (subscribed == open)
        return 0;
    if (!open) {
        // Cleared whatever the sequencer answers, because the port may be gone already and its
        // subscription with it.
        subscribed = false;
        if (isInput)
            seq.disconnectFrom(own.input, entry.address);
        else
            seq.disconnectTo(own.output, entry.address);
        return 0;
    }
    // -EBUSY is a refusal too: the table never subscribes twice, so it means
    // another program holds the port for itself.
    const int result = isInput ? seq.connectFrom(own.input, entry.address) : seq.connectTo(own.output, entry.address);
    // A refusal leaves the flag false, so the next time the device is opened the connection is
    // tried again.
    subscribed = result >= 0;
    return result < 0 ? result : 0;
}

void AlsaDeviceTable::unplugVanished()
{
    std::vector<Refusal> refusals;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Taken out in one swap, so the lock is free for unplug and nameOf, which take it
        // themselves.
        refusals.swap(vanished);
    }
    for (const Refusal& refusal : refusals) {
        AlsaSeqPortInfo port;
        // Asking for the port tells the two kinds of refusal apart: a port that is gone is
        // unplugged, one that still exists keeps its entry and is only reported.
        if (seq.portInfo(refusal.address, port) < 0) {
            unplug(refusal.address);
            continue;
        }
        const std::string name = nameOf(refusal.address);
        // Without a name there is nothing to report on; this covers a port unplugged since the
        // refusal was noted.
        if (name.empty())
            continue;
        if (refusal.error == -EBUSY)
            report("MIDI port '" + name +
                   "' cannot be opened: another program holds it for itself; nothing flows until it lets go and "
                   "the device is opened again");
        else
            report("MIDI port '" + name + "': the sequencer refuses to connect to it");
    }
}

void AlsaDeviceTable::reconcile()
{
    std::set<Key> present;
    std::vector<snd_seq_addr_t> listed;
    const int self = seq.clientId();
    for (const AlsaSeqClientInfo& client : seq.clients()) {
        if (client.client == self)
            continue;
        for (const AlsaSeqPortInfo& port : seq.ports(client.client)) {
            // Client and port are packed into one number, so 20:1 becomes 0x1401 and can be looked
            // up among the entries' keys.
            present.insert(keyOf(port.address));
            listed.push_back(port.address);
        }
    }
    std::vector<snd_seq_addr_t> gone;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& entry : entries)
            if (present.count(entry.first) == 0)
                gone.push_back(entry.second.address);
    }
    // The gone ports are unplugged before the listed ones are looked at.
    for (const snd_seq_addr_t& address : gone)
        unplug(address);
    for (const snd_seq_addr_t& address : listed) {
        // Refresh alone would find the same description and leave the dead subscription in place.
        // With the entry removed first, it plugs the port as new, and plugging subscribes again if
        // a handle has the device open.
        if (lostSubscription(address))
            unplug(address); // it went and came back as it was: a new port
        refresh(address);
    }
}

bool AlsaDeviceTable::lostSubscription(snd_seq_addr_t address)
{
    const auto self = static_cast<unsigned char>(seq.clientId());
    const snd_seq_addr_t ownInput{self, static_cast<unsigned char>(own.input)};
    const snd_seq_addr_t ownOutput{self, static_cast<unsigned char>(own.output)};
    // Under the lock, as subscribing is: a handle opened or closed meanwhile cannot mislead.
    std::lock_guard<std::mutex> hold(lock);
    auto found = entries.find(keyOf(address));
    if (found == entries.end())
        return false;
    const Entry& entry = found->second;
    // Events flow from sender to destination, so the foreign port comes first for input and our
    // own port first for output. Only subscriptions the table believes it holds are asked about; a
    // closed device has none to lose.
    return (entry.inputSubscribed && seq.subscription(address, ownInput) < 0) ||
           (entry.outputSubscribed && seq.subscription(ownOutput, address) < 0);
}

MidiWorld::DeviceId AlsaDeviceTable::inputOf(snd_seq_addr_t source) const
{
    std::lock_guard<std::mutex> hold(lock);
    auto found = entries.find(keyOf(source));
    // Also 0 when the port is known but has only an output device.
    return found == entries.end() ? 0 : found->second.input;
}

std::string AlsaDeviceTable::nameOf(snd_seq_addr_t port) const
{
    std::lock_guard<std::mutex> hold(lock);
    auto found = entries.find(keyOf(port));
    return found == entries.end() ? std::string() : found->second.device.spec.capsName;
}

} // namespace Platform
