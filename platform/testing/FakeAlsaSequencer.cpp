/*
 * Plays the part of the ALSA sequencer in memory, so that bridge code can be run against clients,
 * ports and subscriptions that a test makes. Clients and their ports sit in one table, and
 * subscriptions are pairs of addresses beside it. MIDI, announcements and the bridge's own output
 * all end in deliver, which queues an event for the bridge, passes it through a card's buffer,
 * lets it wait in a program's pool, or records it at once. A pipe makes the bridge's queue visible
 * to poll. One mutex guards the changing state: public calls take it, and the helpers behind them
 * expect it held.
 */
#include "platform/testing/FakeAlsaSequencer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace Platform {

namespace {

// Each mask has two bits, and subscribe wants both: the port must allow the access itself and also
// allow others to subscribe to it.
constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

// Client and port are single bytes in ALSA's address, so the casts keep only values from 0 to 255
// intact.
snd_seq_addr_t address(int client, int port)
{
    snd_seq_addr_t result;
    result.client = static_cast<unsigned char>(client);
    result.port = static_cast<unsigned char>(port);
    return result;
}

// Variable events, such as system exclusive, carry a pointer and a length instead of holding their
// data inside the event itself.
bool isVariable(const snd_seq_event_t& event)
{
    return (event.flags & SND_SEQ_EVENT_LENGTH_MASK) == SND_SEQ_EVENT_LENGTH_VARIABLE;
}

// Like the kernel's pool: an event takes one cell and its data as many as it fills.
std::size_t cellsOf(const snd_seq_event_t& event)
{
    // The division rounds up. With the 28-byte ALSA event, 256 bytes of data fill (256 + 27) / 28
    // = 10 cells, 11 with the event's own; an event without outside data takes 1.
    const std::size_t length = isVariable(event) ? event.data.ext.len : 0;
    return 1 + (length + sizeof(snd_seq_event_t) - 1) / sizeof(snd_seq_event_t);
}

} // namespace

FakeAlsaSequencer::FakeAlsaSequencer()
{
    int ends[2];
    // Non-blocking matters for the loops in input that empty the pipe: they end when read finds
    // nothing, where a blocking read would hang with the mutex held.
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for the fake sequencer");
    wakeRead = ends[0];
    wakeWrite = ends[1];
    Client& system = clientTable[SND_SEQ_CLIENT_SYSTEM];
    system.info = AlsaSeqClientInfo{SND_SEQ_CLIENT_SYSTEM, "System", -1};
    system.ports[SND_SEQ_PORT_SYSTEM_TIMER].info = {address(0, SND_SEQ_PORT_SYSTEM_TIMER), "Timer",
                                                    kReadable | kWritable, 0};
    system.ports[SND_SEQ_PORT_SYSTEM_ANNOUNCE].info = {address(0, SND_SEQ_PORT_SYSTEM_ANNOUNCE), "Announce",
                                                       kReadable, 0};
    // The bridge's client exists from the start, so createPort can rely on finding it and
    // addClient gives programs numbers from 129 on.
    clientTable[kOwnClient].info = AlsaSeqClientInfo{kOwnClient, "VNX.7 Mivano", -1};
}

FakeAlsaSequencer::~FakeAlsaSequencer()
{
    close(wakeRead);
    close(wakeWrite);
}

// ---- the machine -------------------------------------------------------------

int FakeAlsaSequencer::addClient(const std::string& name, int card)
{
    std::lock_guard<std::mutex> hold(mutex);
    // As the kernel does: the lowest number that is free.
    int number = card >= 0 ? kFirstCardClient : kOwnClient + 1;
    // Numbers of removed clients are used again: with cards at 16 and 18, the next card becomes
    // 17.
    while (clientTable.count(number) != 0)
        ++number;
    clientTable[number].info = AlsaSeqClientInfo{number, name, card};
    announceLocked(SND_SEQ_EVENT_CLIENT_START, address(number, 0));
    return number;
}

snd_seq_addr_t FakeAlsaSequencer::addPort(int client, const std::string& name, unsigned capability, unsigned type,
                                         bool quietly)
{
    std::lock_guard<std::mutex> hold(mutex);
    // An unknown client makes at() throw std::out_of_range before anything has changed.
    const snd_seq_addr_t where = address(client, freePort(clientTable.at(client)));
    Client& owner = clientTable.at(client);
    owner.ports[where.port].info = AlsaSeqPortInfo{where, name, capability, type};
    // The announcement is queued under the same lock as the change, so a reader cannot receive it
    // before the port is in the table.
    if (!quietly)
        announceLocked(SND_SEQ_EVENT_PORT_START, where);
    return where;
}

void FakeAlsaSequencer::removePort(snd_seq_addr_t port, bool quietly)
{
    std::lock_guard<std::mutex> hold(mutex);
    clientTable.at(port.client).ports.erase(port.port);
    // Port numbers are reused by freePort, so a subscription left behind would attach itself to
    // the next port given this number.
    dropSubscriptionsOf(port);
    if (!quietly)
        announceLocked(SND_SEQ_EVENT_PORT_EXIT, port);
}

void FakeAlsaSequencer::removeClient(int client)
{
    std::lock_guard<std::mutex> hold(mutex);
    Client& gone = clientTable.at(client);
    while (!gone.ports.empty()) {
        // The address is copied because the erase below destroys the entry it comes from, and both
        // the subscriptions and the announcement still need it.
        const snd_seq_addr_t port = gone.ports.begin()->second.info.address;
        gone.ports.erase(gone.ports.begin());
        dropSubscriptionsOf(port);
        announceLocked(SND_SEQ_EVENT_PORT_EXIT, port);
    }
    clientTable.erase(client);
    announceLocked(SND_SEQ_EVENT_CLIENT_EXIT, address(client, 0));
}

// Subscriptions are left as they are, even when the new capability would no longer let subscribe
// make them.
void FakeAlsaSequencer::changePort(snd_seq_addr_t port, const std::string& name, unsigned capability)
{
    std::lock_guard<std::mutex> hold(mutex);
    AlsaSeqPortInfo& info = findPort(port)->info;
    info.name = name;
    info.capability = capability;
    announceLocked(SND_SEQ_EVENT_PORT_CHANGE, port);
}

void FakeAlsaSequencer::renameClient(int client, const std::string& name)
{
    std::lock_guard<std::mutex> hold(mutex);
    clientTable.at(client).info.name = name;
    announceLocked(SND_SEQ_EVENT_CLIENT_CHANGE, address(client, 0));
}

void FakeAlsaSequencer::announce(int type, snd_seq_addr_t where)
{
    std::lock_guard<std::mutex> hold(mutex);
    announceLocked(type, where);
}

// The mutex is not recursive, so callers that already hold it must come here and not to announce.
// The event goes out from the System client's Announce port and reaches just the ports subscribed
// to it. Delivery results are dropped: an announcement that meets the bridge's full pool is lost
// and marks the overrun like any other event.
void FakeAlsaSequencer::announceLocked(int type, snd_seq_addr_t where)
{
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    event.type = static_cast<snd_seq_event_type_t>(type);
    event.source = address(SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    event.data.addr = where;
    deliverToSubscribers(event);
}

// Removes the port as sender and as destination. Both sets must be cleared together, since an
// entry left in exclusive would make connect answer -EBUSY for a subscription that no longer
// exists.
void FakeAlsaSequencer::dropSubscriptionsOf(snd_seq_addr_t port)
{
    const Key key = keyOf(port);
    for (auto it = subscriptions.begin(); it != subscriptions.end();)
        it = it->first == key || it->second == key ? subscriptions.erase(it) : std::next(it);
    for (auto it = exclusive.begin(); it != exclusive.end();)
        it = it->first == key || it->second == key ? exclusive.erase(it) : std::next(it);
}

// Fills gaps first: with ports 0, 1 and 3 in use the answer is 2.
int FakeAlsaSequencer::freePort(const Client& client)
{
    int port = 0;
    while (client.ports.count(port) != 0)
        ++port;
    return port;
}

// Null when either the client or the port is missing. The pointer leads into a std::map, so adding
// other ports or clients does not move it; it lasts until this port or its client is erased.
FakeAlsaSequencer::Port* FakeAlsaSequencer::findPort(snd_seq_addr_t where)
{
    auto client = clientTable.find(where.client);
    if (client == clientTable.end())
        return nullptr;
    auto port = client->second.ports.find(where.port);
    return port == client->second.ports.end() ? nullptr : &port->second;
}

const FakeAlsaSequencer::Port* FakeAlsaSequencer::findPort(snd_seq_addr_t where) const
{
    // The cast only shares the lookup, which changes nothing.
    return const_cast<FakeAlsaSequencer*>(this)->findPort(where);
}

// ---- MIDI ----------------------------------------------------------------------

void FakeAlsaSequencer::send(snd_seq_addr_t source, const std::vector<std::uint8_t>& bytes, std::size_t chunk)
{
    std::lock_guard<std::mutex> hold(mutex);
    // No destination means the subscribers of the source. Neither send nor sendTo reports
    // refusals; a test sees what the bridge's pool turned away through lostInput.
    encodeLocked(source, std::nullopt, bytes, chunk);
}

void FakeAlsaSequencer::sendTo(snd_seq_addr_t source, snd_seq_addr_t destination,
                               const std::vector<std::uint8_t>& bytes, std::size_t chunk)
{
    std::lock_guard<std::mutex> hold(mutex);
    encodeLocked(source, destination, bytes, chunk);
}

// Goes round the encoder, so the bytes need not start or end a system-exclusive message. The event
// merely points at the caller's bytes, which is enough because deliver copies or decodes them
// before it returns.
void FakeAlsaSequencer::sendPiece(snd_seq_addr_t source, const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> hold(mutex);
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    event.type = SND_SEQ_EVENT_SYSEX;
    snd_seq_ev_set_variable(&event, bytes.size(), const_cast<std::uint8_t*>(bytes.data()));
    event.source = source;
    deliverToSubscribers(event);
}

void FakeAlsaSequencer::encodeLocked(snd_seq_addr_t source, std::optional<snd_seq_addr_t> destination,
                                     const std::vector<std::uint8_t>& bytes, std::size_t chunk)
{
    // One call may yield several events, each delivered before the next is made, so a long message
    // can be cut off part way when the pool fills up.
    AlsaMidiEncoder encoder(chunk);
    encoder.start(bytes.data(), bytes.size());
    snd_seq_event_t event;
    while (encoder.next(event)) {
        event.source = source;
        if (destination)
            deliver(event, *destination);
        else
            deliverToSubscribers(event);
    }
}

// The set is ordered, so subscribers are served by rising client and port number. If the first
// answers -EAGAIN and the second takes the event, the result is still -EAGAIN; with no subscribers
// it is 0.
int FakeAlsaSequencer::deliverToSubscribers(const snd_seq_event_t& event)
{
    const Key sender = keyOf(event.source);
    int result = 0;
    for (const auto& subscription : subscriptions) {
        if (subscription.first != sender)
            continue;
        // As the kernel does: every subscriber is tried; the first failure is the answer.
        const int delivered = deliver(event, address(subscription.second.first, subscription.second.second));
        if (delivered < 0 && result == 0)
            result = delivered;
    }
    return result;
}

// The destination's kind decides the path: the bridge's client gets the event itself, to be read
// through input, while others get decoded bytes, through a card's buffer, into a program's pool,
// or straight into the port's record. Needs the lock, also because the decoder and its output
// buffer are shared by all ports.
int FakeAlsaSequencer::deliver(const snd_seq_event_t& event, snd_seq_addr_t destination)
{
    Port* port = findPort(destination);
    if (port == nullptr)
        return -ENOENT;
    const std::size_t cells = cellsOf(event);
    if (destination.client == kOwnClient) {
        // As the kernel does: an event larger than the whole pool is refused
        // alone; one that meets a full pool marks the input overrun.
        if (cells >= pool) {
            ++lost;
            return -ENOMEM;
        }
        if (inboxCells + cells > pool) {
            ++lost;
            inputOverrun = true;
            return -EAGAIN;
        }
        Queued queued;
        queued.event = event;
        queued.event.dest = destination;
        // The copied event still points at the sender's data, which may be gone by the time the
        // bridge reads. The queue keeps its own copy, and input points the event at it.
        if (isVariable(event)) {
            const auto* bytes = static_cast<const std::uint8_t*>(event.data.ext.ptr);
            queued.data.assign(bytes, bytes + event.data.ext.len);
        }
        // One byte is enough for the whole queue: it stays in the pipe, keeping the descriptor
        // readable, until input takes the last event. Writing per event could fill the pipe.
        if (inbox.empty()) {
            const char byte = 1;
            if (write(wakeWrite, &byte, 1) != 1)
                throw std::runtime_error("the fake sequencer cannot wake its reader");
        }
        inbox.push_back(std::move(queued));
        inboxCells += cells;
        return 0;
    }
    // When the decoder gives nothing to pass on, the port's record stays as it was and the sender
    // still gets 0.
    if (!decoder.decode(event, decoded))
        return 0;
    Client& client = clientTable.at(destination.client);
    if (client.info.card >= 0) {
        feedCard(client, *port, decoded);
        return 0; // what did not fit is gone, and the sender is not told
    }
    if (client.inputPool) {
        // The same two limits as for the bridge's pool, but the events turned away here are not
        // counted in lost.
        if (cells >= *client.inputPool)
            return -ENOMEM;
        if (client.inputCells + cells > *client.inputPool) {
            client.overrun = true;
            return -EAGAIN;
        }
        client.inputCells += cells;
        // One queue serves all ports of the client, so each entry remembers its port for
        // readInput.
        client.input.push_back(Waiting{destination.port, decoded});
        return 0;
    }
    record(*port, decoded);
    return 0;
}

// Count and sum go on even when the bytes are not kept, so they stay comparable between both
// modes. A note-on of 0x90 0x3C 0x40 adds 144 + 60 + 64 = 268 to the sum.
void FakeAlsaSequencer::record(Port& port, const std::vector<std::uint8_t>& bytes)
{
    ++port.count;
    for (const std::uint8_t byte : bytes)
        port.byteSum += byte;
    if (keep)
        port.received.push_back(bytes);
}

// Nothing drains in the background; the level is worked out when an event arrives, from the time
// since the last one. At 3,125 bytes a second, a full buffer of 4,096 bytes is down to 971 after
// one second and empty after about 1.3.
void FakeAlsaSequencer::feedCard(Client& card, Port& port, const std::vector<std::uint8_t>& bytes)
{
    const Clock::time_point now = Clock::now();
    if (port.drainedAt != Clock::time_point{}) {
        const double seconds = std::chrono::duration<double>(now - port.drainedAt).count();
        port.buffered = std::max(0.0, port.buffered - seconds * card.drainRate);
    }
    // Set even if the event is then dropped, because the drained bytes are already taken off;
    // otherwise the same stretch of time would count twice.
    port.drainedAt = now;
    // An event goes in whole or not at all: with 3,900 bytes buffered, 196 more just fit and 197
    // are dropped.
    if (port.buffered + static_cast<double>(bytes.size()) > static_cast<double>(kCardBuffer)) {
        ++port.overruns; // the kernel logs a MIDI output buffer overrun
        return;
    }
    port.buffered += static_cast<double>(bytes.size());
    record(port, bytes);
}

// Returns a copy, so the caller can look at it without the lock. The record lives in the port: an
// unknown or removed port gives an empty list.
std::vector<std::vector<std::uint8_t>> FakeAlsaSequencer::received(snd_seq_addr_t port) const
{
    std::lock_guard<std::mutex> hold(mutex);
    const Port* found = findPort(port);
    return found == nullptr ? std::vector<std::vector<std::uint8_t>>() : found->received;
}

std::size_t FakeAlsaSequencer::receivedCount(snd_seq_addr_t port) const
{
    std::lock_guard<std::mutex> hold(mutex);
    const Port* found = findPort(port);
    return found == nullptr ? 0 : found->count;
}

std::uint64_t FakeAlsaSequencer::receivedByteSum(snd_seq_addr_t port) const
{
    std::lock_guard<std::mutex> hold(mutex);
    const Port* found = findPort(port);
    return found == nullptr ? 0 : found->byteSum;
}

void FakeAlsaSequencer::keepReceived(bool keeping)
{
    std::lock_guard<std::mutex> hold(mutex);
    // Affects later events only; what was already kept stays.
    keep = keeping;
}

int FakeAlsaSequencer::subscribe(snd_seq_addr_t sender, snd_seq_addr_t destination, bool exclusively)
{
    std::lock_guard<std::mutex> hold(mutex);
    const Port* from = findPort(sender);
    const Port* to = findPort(destination);
    if (from == nullptr || to == nullptr)
        return -EINVAL;
    if ((from->info.capability & kReadable) != kReadable || (to->info.capability & kWritable) != kWritable)
        return -EPERM;
    // An exclusive subscription needs both sides unused, so any existing subscription from this
    // sender or to this destination refuses it. A later one that meets an exclusive one is refused
    // in connect.
    if (exclusively) {
        for (const auto& subscription : subscriptions)
            if (subscription.first == keyOf(sender) || subscription.second == keyOf(destination))
                return -EBUSY;
    }
    const int result = connect(sender, destination);
    if (result == 0 && exclusively)
        exclusive.insert({keyOf(sender), keyOf(destination)});
    return result;
}

int FakeAlsaSequencer::unsubscribe(snd_seq_addr_t sender, snd_seq_addr_t destination)
{
    std::lock_guard<std::mutex> hold(mutex);
    return disconnect(sender, destination);
}

bool FakeAlsaSequencer::isSubscribed(snd_seq_addr_t sender, snd_seq_addr_t destination) const
{
    std::lock_guard<std::mutex> hold(mutex);
    return subscriptions.count({keyOf(sender), keyOf(destination)}) != 0;
}

// Giving new room does not reset the count of refused outputs. With room for 2 events, two calls
// of outputDirect go on and the third returns the error.
void FakeAlsaSequencer::setOutputRoom(std::optional<std::size_t> events, int error)
{
    std::lock_guard<std::mutex> hold(mutex);
    outputRoom = events;
    outputError = error;
}

std::size_t FakeAlsaSequencer::refusedOutputs() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return refused;
}

std::size_t FakeAlsaSequencer::inputPool() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return pool;
}

std::size_t FakeAlsaSequencer::lostInput() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return lost;
}

std::size_t FakeAlsaSequencer::inputCells() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return inboxCells;
}

// While held, input empties the pipe, and events that join a queue with others in it write no
// byte. Letting go must therefore write one, or a reader waiting in poll would not learn of what
// has queued up.
void FakeAlsaSequencer::holdInput(bool held)
{
    std::lock_guard<std::mutex> hold(mutex);
    inputHeld = held;
    const char byte = 1;
    if (!held && write(wakeWrite, &byte, 1) != 1)
        throw std::runtime_error("the fake sequencer cannot wake its reader");
}

// Since draining is worked out on arrival, a new rate also applies to the time since the port's
// last event. A rate of 0 keeps the buffer from draining, which makes overruns independent of
// timing.
void FakeAlsaSequencer::setCardDrainRate(int client, double bytesPerSecond)
{
    std::lock_guard<std::mutex> hold(mutex);
    clientTable.at(client).drainRate = bytesPerSecond;
}

std::size_t FakeAlsaSequencer::cardOverruns(snd_seq_addr_t port) const
{
    std::lock_guard<std::mutex> hold(mutex);
    const Port* found = findPort(port);
    return found == nullptr ? 0 : found->overruns;
}

// Has no effect on a card's client, as deliver looks at the card first.
void FakeAlsaSequencer::setProgramInputPool(int client, std::size_t cells)
{
    std::lock_guard<std::mutex> hold(mutex);
    clientTable.at(client).inputPool = cells;
}

std::size_t FakeAlsaSequencer::programInputCells(int client) const
{
    std::lock_guard<std::mutex> hold(mutex);
    return clientTable.at(client).inputCells;
}

int FakeAlsaSequencer::readInput(int client)
{
    std::lock_guard<std::mutex> hold(mutex);
    Client& reader = clientTable.at(client);
    std::vector<Waiting> waiting;
    // The queue is taken out before the overrun is looked at, so in that case everything waiting
    // is discarded with the local list and the pool starts empty again.
    waiting.swap(reader.input);
    reader.inputCells = 0;
    if (reader.overrun) {
        reader.overrun = false;
        return -ENOSPC;
    }
    // A port may have been removed while its events waited. Those are left out of any record but
    // still counted in the result.
    for (const Waiting& event : waiting)
        if (Port* port = findPort(address(client, event.port)))
            record(*port, event.bytes);
    return static_cast<int>(waiting.size());
}

std::vector<AlsaSeqPortInfo> FakeAlsaSequencer::ownPorts() const
{
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<AlsaSeqPortInfo> result;
    for (const auto& port : clientTable.at(kOwnClient).ports)
        result.push_back(port.second.info);
    return result;
}

std::optional<AlsaSeqPortInfo> FakeAlsaSequencer::findOwnPort(const std::string& name) const
{
    // Takes no lock itself, since ownPorts does and a second lock of the same mutex would hang. Of
    // several ports with the same name, the one with the lowest number is found.
    for (const AlsaSeqPortInfo& port : ownPorts())
        if (port.name == name)
            return port;
    return std::nullopt;
}

// ---- the bridge's calls -----------------------------------------------------------

int FakeAlsaSequencer::clientId()
{
    return kOwnClient;
}

// In order of client number, with the System client and the bridge's own among them.
std::vector<AlsaSeqClientInfo> FakeAlsaSequencer::clients()
{
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<AlsaSeqClientInfo> result;
    for (const auto& client : clientTable)
        result.push_back(client.second.info);
    return result;
}

std::vector<AlsaSeqPortInfo> FakeAlsaSequencer::ports(int client)
{
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<AlsaSeqPortInfo> result;
    auto found = clientTable.find(client);
    if (found != clientTable.end())
        for (const auto& port : found->second.ports)
            result.push_back(port.second.info);
    return result;
}

// On -ENOENT the caller's info is left untouched; portInfo does the same.
int FakeAlsaSequencer::clientInfo(int client, AlsaSeqClientInfo& info)
{
    std::lock_guard<std::mutex> hold(mutex);
    auto found = clientTable.find(client);
    if (found == clientTable.end())
        return -ENOENT;
    info = found->second.info;
    return 0;
}

int FakeAlsaSequencer::portInfo(snd_seq_addr_t port, AlsaSeqPortInfo& info)
{
    std::lock_guard<std::mutex> hold(mutex);
    const Port* found = findPort(port);
    if (found == nullptr)
        return -ENOENT;
    info = found->info;
    return 0;
}

int FakeAlsaSequencer::createPort(const std::string& name, unsigned capability, unsigned type)
{
    std::lock_guard<std::mutex> hold(mutex);
    Client& own = clientTable.at(kOwnClient);
    const snd_seq_addr_t where = address(kOwnClient, freePort(own));
    own.ports[where.port].info = AlsaSeqPortInfo{where, name, capability, type};
    // The bridge's own ports are announced like any other, so a bridge subscribed to the Announce
    // port hears of its own changes too.
    announceLocked(SND_SEQ_EVENT_PORT_START, where);
    return where.port;
}

int FakeAlsaSequencer::deletePort(int port)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (clientTable.at(kOwnClient).ports.erase(port) == 0)
        return -ENOENT;
    dropSubscriptionsOf(address(kOwnClient, port));
    announceLocked(SND_SEQ_EVENT_PORT_EXIT, address(kOwnClient, port));
    return 0;
}

// Shared by subscribe and the bridge's connectFrom and connectTo; it needs the lock and leaves
// capabilities to subscribe. While A to B is exclusive, A to C and C to B are refused, but B to A
// is allowed, because it uses the other side of both ports.
int FakeAlsaSequencer::connect(snd_seq_addr_t sender, snd_seq_addr_t destination)
{
    if (findPort(sender) == nullptr || findPort(destination) == nullptr)
        return -EINVAL; // the kernel's answer for a port that is not there
    for (const auto& held : exclusive)
        if (held.first == keyOf(sender) || held.second == keyOf(destination))
            return -EBUSY; // another holds that side of the port for itself
    // The insert fails when the same pair is already there, which makes a repeated connection
    // -EBUSY.
    if (!subscriptions.insert({keyOf(sender), keyOf(destination)}).second)
        return -EBUSY;
    return 0;
}

int FakeAlsaSequencer::disconnect(snd_seq_addr_t sender, snd_seq_addr_t destination)
{
    // Must go along with the subscription, or both sides would stay blocked for new ones. For a
    // subscription that is not exclusive this erases nothing.
    exclusive.erase({keyOf(sender), keyOf(destination)});
    return subscriptions.erase({keyOf(sender), keyOf(destination)}) != 0 ? 0 : -ENOENT;
}

int FakeAlsaSequencer::connectFrom(int ownPort, snd_seq_addr_t source)
{
    std::lock_guard<std::mutex> hold(mutex);
    // The bridge's port is the destination here and the sender in connectTo; the order decides
    // which way events flow.
    return connect(source, address(kOwnClient, ownPort));
}

int FakeAlsaSequencer::disconnectFrom(int ownPort, snd_seq_addr_t source)
{
    std::lock_guard<std::mutex> hold(mutex);
    return disconnect(source, address(kOwnClient, ownPort));
}

int FakeAlsaSequencer::connectTo(int ownPort, snd_seq_addr_t destination)
{
    std::lock_guard<std::mutex> hold(mutex);
    return connect(address(kOwnClient, ownPort), destination);
}

int FakeAlsaSequencer::disconnectTo(int ownPort, snd_seq_addr_t destination)
{
    std::lock_guard<std::mutex> hold(mutex);
    return disconnect(address(kOwnClient, ownPort), destination);
}

int FakeAlsaSequencer::subscription(snd_seq_addr_t sender, snd_seq_addr_t destination)
{
    std::lock_guard<std::mutex> hold(mutex);
    return subscriptions.count({keyOf(sender), keyOf(destination)}) != 0 ? 0 : -ENOENT;
}

int FakeAlsaSequencer::setInputPool(std::size_t events)
{
    std::lock_guard<std::mutex> hold(mutex);
    // The pool is counted in cells when events arrive, whatever the parameter is called. Making it
    // smaller drops nothing that is already queued; it is the next delivery that meets the new
    // limit.
    if (events < 1 || events > kAlsaLargestInputPool)
        return -EINVAL;
    pool = events;
    return 0;
}

int FakeAlsaSequencer::outputDirect(snd_seq_event_t& event)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (outputRoom) {
        if (*outputRoom == 0) {
            ++refused;
            return outputError;
        }
        // Room is used up before the addresses are checked, so an event refused further down costs
        // one as well.
        --*outputRoom;
    }
    // The caller sets only the source port; the client is filled in here, and the port must be one
    // that the bridge has created.
    event.source.client = kOwnClient;
    if (findPort(event.source) == nullptr)
        return -EINVAL;
    if (event.dest.client == SND_SEQ_ADDRESS_SUBSCRIBERS)
        return deliverToSubscribers(event);
    return deliver(event, event.dest);
}

// Hands out the oldest event and returns how many still wait behind it: three queued events give
// 2, 1 and 0. The event and its data belong to this object and last until the next call that takes
// one, so a caller that needs them longer must copy them.
int FakeAlsaSequencer::input(snd_seq_event_t*& event)
{
    std::lock_guard<std::mutex> hold(mutex);
    char bytes[16];
    if (inputHeld) {
        // Emptying the pipe keeps poll from reporting input that may not be read yet.
        while (read(wakeRead, bytes, sizeof bytes) > 0) {
        }
        return -EAGAIN;
    }
    // Checked before the queue, so the events that arrived ahead of the overrun are not handed
    // out. Clearing the flag here means that -ENOSPC is reported once for each overrun.
    if (inputOverrun) {
        // The kernel empties the queue of a client whose input overran.
        inputOverrun = false;
        inbox.clear();
        inboxCells = 0;
        while (read(wakeRead, bytes, sizeof bytes) > 0) {
        }
        return -ENOSPC;
    }
    if (inbox.empty())
        return -EAGAIN;
    current = std::move(inbox.front());
    inbox.pop_front();
    // The size comes from the flags and the length, which are unchanged since deliver, so exactly
    // what was added is taken off.
    inboxCells -= cellsOf(current.event);
    if (!current.data.empty())
        current.event.data.ext.ptr = current.data.data();
    event = &current.event;
    // The wake byte is removed only with the last event. Removing it sooner would leave the rest
    // waiting unseen, as deliver writes a new one only for an empty queue.
    if (inbox.empty()) {
        while (read(wakeRead, bytes, sizeof bytes) > 0) {
        }
    }
    return static_cast<int>(inbox.size());
}

// The descriptor remains this object's own and is closed by the destructor; callers should only
// poll it, since the bytes in the pipe are read by input.
std::vector<pollfd> FakeAlsaSequencer::inputDescriptors()
{
    pollfd fd{};
    fd.fd = wakeRead;
    fd.events = POLLIN;
    return {fd};
}

} // namespace Platform
