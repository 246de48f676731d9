#pragma once

#include "platform/host/AlsaMidiCoder.h"
#include "platform/host/AlsaSequencer.h"

#include <cerrno>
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
// is gone, or twice), events delivered to the subscribers of their source or
// straight to a port, system exclusive in chunks, an input pool that lets no
// event through that is larger than it holds, and output that meets a full
// queue when a test says so. The bridge's client is client kOwnClient; every
// other client stands for a card or a program that a test drives. All calls
// are thread-safe.
class FakeAlsaSequencer : public AlsaSequencer {
public:
    static constexpr int kOwnClient = 128;
    static constexpr std::size_t kDefaultInputPool = 200; // the kernel's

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
    // capabilities of both ports must allow it.
    int subscribe(snd_seq_addr_t sender, snd_seq_addr_t destination);
    bool isSubscribed(snd_seq_addr_t sender, snd_seq_addr_t destination) const;

    // How many more events the bridge may output before each further one
    // fails with `error`; nothing: no limit (the start).
    void setOutputRoom(std::optional<std::size_t> events, int error = -EAGAIN);
    std::size_t refusedOutputs() const;
    std::size_t inputPool() const;
    // Events for the bridge that the pool could not hold.
    std::size_t lostInput() const;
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
    int setInputPool(std::size_t events) override;
    int outputDirect(snd_seq_event_t& event) override;
    int input(snd_seq_event_t*& event) override;
    std::vector<pollfd> inputDescriptors() override;

private:
    struct Port {
        AlsaSeqPortInfo info;
        std::vector<std::vector<std::uint8_t>> received;
        std::size_t count = 0;
        std::uint64_t byteSum = 0;
    };
    struct Client {
        AlsaSeqClientInfo info;
        std::map<int, Port> ports;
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
    int connect(snd_seq_addr_t sender, snd_seq_addr_t destination);
    int disconnect(snd_seq_addr_t sender, snd_seq_addr_t destination);

    mutable std::mutex mutex;
    std::map<int, Client> clientTable;
    std::set<std::pair<Key, Key>> subscriptions; // sender, destination
    std::deque<Queued> inbox;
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
