#pragma once

#include "platform/host/AlsaMidiCoder.h"
#include "platform/host/AlsaSequencer.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Platform {

// A sequencer for tests, keeping the rules of the kernel's that the bridge
// depends on: clients and their ports with capabilities and types, the
// System client's Announce port that tells its subscribers of every port and
// client that comes, changes or goes, subscriptions (refused for a port that
// is gone, twice, or held exclusively by another), events delivered to the
// subscribers of their source or straight to a port, system exclusive in
// chunks, an input pool that holds so many events and no more (an event
// larger than the pool is refused alone; the first that meets a full pool
// marks the input overrun, and the next read empties the whole queue,
// announcements included, and says -ENOSPC), the same pool for a
// program whose input a test reads, a card's 4,096-byte MIDI output buffer
// that drains at the card's rate and drops what does not fit while the sender
// is told all is well, and output that meets a full queue when a test says
// so. The bridge's client is client kOwnClient; every other client stands
// for a card or a program that a test drives. All calls are thread-safe.
class FakeAlsaSequencer : public AlsaSequencer {
public:
    static constexpr int kOwnClient = 128;
    static constexpr std::size_t kDefaultInputPool = 200; // the kernel's
    static constexpr std::size_t kCardBuffer = 4096;      // a card's MIDI output buffer
    static constexpr double kDinBytesPerSecond = 3125;    // a DIN MIDI line

    FakeAlsaSequencer();
    ~FakeAlsaSequencer() override;

    FakeAlsaSequencer(const FakeAlsaSequencer&) = delete;
    FakeAlsaSequencer& operator=(const FakeAlsaSequencer&) = delete;

    // ---- the machine, as a test sets it up and changes it -------------------
    // A program (card -1; numbered from 129) or the kernel client of a sound
    // card (numbered from 16); the lowest free number, as the kernel gives it.
    int addClient(const std::string& name, int card = -1);
    // Announced (PORT_START) unless quietly.
    snd_seq_addr_t addPort(int client, const std::string& name, unsigned capability,
                           unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC, bool quietly = false);
    // The port goes with its subscriptions; PORT_EXIT is announced unless
    // quietly (announce can send it later).
    void removePort(snd_seq_addr_t port, bool quietly = false);
    // Each port goes (PORT_EXIT), then the client (CLIENT_EXIT).
    void removeClient(int client);
    void changePort(snd_seq_addr_t port, const std::string& name, unsigned capability); // PORT_CHANGE
    void renameClient(int client, const std::string& name);                            // CLIENT_CHANGE
    // An announcement with no change behind it (a late or repeated one).
    void announce(int type, snd_seq_addr_t address);

    // ---- MIDI ---------------------------------------------------------------
    // What a port sends, to its subscribers, encoded by alsa-lib's coder:
    // system exclusive in events of `chunk` bytes, as a kernel client cuts it.
    void send(snd_seq_addr_t source, const std::vector<std::uint8_t>& bytes, std::size_t chunk = kAlsaSysExChunk);
    // The same, straight to one port (another program writing to a port).
    void sendTo(snd_seq_addr_t source, snd_seq_addr_t destination, const std::vector<std::uint8_t>& bytes,
                std::size_t chunk = kAlsaSysExChunk);
    // One piece of a system-exclusive message as one event of its own (the
    // kernel hands a long message over in such pieces), to the subscribers.
    void sendPiece(snd_seq_addr_t source, const std::vector<std::uint8_t>& bytes);
    // The bytes of each event that reached a port of a test's client, in order.
    std::vector<std::vector<std::uint8_t>> received(snd_seq_addr_t port) const;
    std::size_t receivedCount(snd_seq_addr_t port) const;
    // All bytes that reached a port, added up (each byte as a number).
    std::uint64_t receivedByteSum(snd_seq_addr_t port) const;
    // Whether received keeps the events' bytes (the start) or only counts
    // them, as a benchmark wants it.
    void keepReceived(bool keep);
    // A subscription that a third program makes (as aconnect does); the
    // capabilities of both ports must allow it. An exclusive one lets no other
    // subscription onto the sender's reading side nor the destination's
    // writing side (-EBUSY) until it goes.
    int subscribe(snd_seq_addr_t sender, snd_seq_addr_t destination, bool exclusive = false);
    int unsubscribe(snd_seq_addr_t sender, snd_seq_addr_t destination);
    bool isSubscribed(snd_seq_addr_t sender, snd_seq_addr_t destination) const;

    // How many more events the bridge may output before each further one
    // fails with `error`; nothing: no limit (the start).
    void setOutputRoom(std::optional<std::size_t> events, int error = -EAGAIN);
    std::size_t refusedOutputs() const;
    std::size_t inputPool() const;
    // Events for the bridge that the pool could not hold.
    std::size_t lostInput() const;
    // Cells of the bridge's input pool that events waiting to be read take.
    std::size_t inputCells() const;
    // While held, the bridge's input reads as empty, as if its reader had
    // fallen behind: events queue up until the pool is full.
    void holdInput(bool held);

    // How fast the MIDI output buffers of a card's ports drain (a DIN line's
    // rate unless set); what reaches a port of the card is what went in.
    void setCardDrainRate(int client, double bytesPerSecond);
    // Events that a card's port dropped because its buffer was full.
    std::size_t cardOverruns(snd_seq_addr_t port) const;

    // From now on the client's events wait in an input pool of `cells`
    // (counted as the bridge's) until readInput, as a program's do.
    void setProgramInputPool(int client, std::size_t cells);
    // The program reads its input: the events that waited go to received()
    // (their count is returned), or, when its queue overran, all of them are
    // gone and -ENOSPC is returned.
    int readInput(int client);
    // The cells that events waiting in a program's input take.
    std::size_t programInputCells(int client) const;
    std::vector<AlsaSeqPortInfo> ownPorts() const;
    std::optional<AlsaSeqPortInfo> findOwnPort(const std::string& name) const;

    // ---- AlsaSequencer --------------------------------------------------------
    int clientId() override;
    std::vector<AlsaSeqClientInfo> clients() override;
    std::vector<AlsaSeqPortInfo> ports(int client) override;
    int clientInfo(int client, AlsaSeqClientInfo& info) override;
    int portInfo(snd_seq_addr_t port, AlsaSeqPortInfo& info) override;
    int createPort(const std::string& name, unsigned capability, unsigned type) override;
    int deletePort(int port) override;
    int connectFrom(int ownPort, snd_seq_addr_t source) override;
    int disconnectFrom(int ownPort, snd_seq_addr_t source) override;
    int connectTo(int ownPort, snd_seq_addr_t destination) override;
    int disconnectTo(int ownPort, snd_seq_addr_t destination) override;
    int subscription(snd_seq_addr_t sender, snd_seq_addr_t destination) override;
    int setInputPool(std::size_t events) override;
    int outputDirect(snd_seq_event_t& event) override;
    int input(snd_seq_event_t*& event) override;
    std::vector<pollfd> inputDescriptors() override;

private:
    using Clock = std::chrono::steady_clock;
    struct Port {
        AlsaSeqPortInfo info;
        std::vector<std::vector<std::uint8_t>> received;
        std::size_t count = 0;
        std::uint64_t byteSum = 0;
        double buffered = 0; // a card's port: bytes in its MIDI output buffer
        Clock::time_point drainedAt{};
        std::size_t overruns = 0;
    };
    struct Waiting {
        int port;
        std::vector<std::uint8_t> bytes;
    };
    struct Client {
        AlsaSeqClientInfo info;
        std::map<int, Port> ports;
        double drainRate = kDinBytesPerSecond;
        std::optional<std::size_t> inputPool; // a program whose input a test reads
        std::size_t inputCells = 0;
        std::vector<Waiting> input;
        bool overrun = false;
    };
    struct Queued {
        snd_seq_event_t event{};
        std::vector<std::uint8_t> data;
    };
    using Key = std::pair<int, int>;
    static Key keyOf(snd_seq_addr_t address) { return {address.client, address.port}; }
    static constexpr int kFirstCardClient = 16;
    // The lowest port number the client does not use.
    static int freePort(const Client& client);

    // With the lock held.
    Port* findPort(snd_seq_addr_t address);
    const Port* findPort(snd_seq_addr_t address) const;
    void announceLocked(int type, snd_seq_addr_t address);
    void dropSubscriptionsOf(snd_seq_addr_t port);
    void encodeLocked(snd_seq_addr_t source, std::optional<snd_seq_addr_t> destination,
                      const std::vector<std::uint8_t>& bytes, std::size_t chunk);
    // The sequencer's delivery of one event: to the bridge's input, or
    // decoded into a test port's record. A negative errno when refused.
    int deliver(const snd_seq_event_t& event, snd_seq_addr_t destination);
    int deliverToSubscribers(const snd_seq_event_t& event);
    // The record of what reached a test's port.
    void record(Port& port, const std::vector<std::uint8_t>& bytes);
    // A card's port takes the bytes into its buffer when they fit.
    void feedCard(Client& card, Port& port, const std::vector<std::uint8_t>& bytes);
    int connect(snd_seq_addr_t sender, snd_seq_addr_t destination);
    int disconnect(snd_seq_addr_t sender, snd_seq_addr_t destination);

    mutable std::mutex mutex;
    std::map<int, Client> clientTable;
    std::set<std::pair<Key, Key>> subscriptions; // sender, destination
    std::set<std::pair<Key, Key>> exclusive;     // those of them made exclusive
    std::deque<Queued> inbox;
    std::size_t inboxCells = 0;
    bool inputOverrun = false;
    bool inputHeld = false;
    Queued current; // the event input handed out last
    std::size_t pool = kDefaultInputPool;
    std::size_t lost = 0;
    std::optional<std::size_t> outputRoom;
    int outputError = -EAGAIN;
    std::size_t refused = 0;
    AlsaMidiDecoder decoder;
    std::vector<std::uint8_t> decoded;
    bool keep = true;
    int wakeRead = -1;
    int wakeWrite = -1;
};

} // namespace Platform
