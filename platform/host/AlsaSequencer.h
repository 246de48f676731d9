#pragma once

#include <alsa/asoundlib.h>
#include <poll.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Platform {

// A client of the sequencer as a listing shows it.
struct AlsaSeqClientInfo {
    int client = -1;
    std::string name;
    int card = -1; // the sound card of a kernel client; -1 for a program
};

// A port of the sequencer as a listing shows it.
struct AlsaSeqPortInfo {
    snd_seq_addr_t address{};
    std::string name;
    unsigned capability = 0; // SND_SEQ_PORT_CAP_*
    unsigned type = 0;       // SND_SEQ_PORT_TYPE_*
};

// The few sequencer calls the bridge makes, on one open client of the
// sequencer: alsa-lib on a real machine, a fake in the tests. Results are 0
// (or a count, a port number) on success and a negative errno on failure, as
// alsa-lib gives them.
//
// Threads: input is read on one thread only; outputDirect calls never overlap
// (the caller serialises them); every other call may come from any thread.
class AlsaSequencer {
public:
    virtual ~AlsaSequencer() = default;

    // This client's own number.
    virtual int clientId() = 0;
    // Every client but none of its ports, in the sequencer's order.
    virtual std::vector<AlsaSeqClientInfo> clients() = 0;
    virtual std::vector<AlsaSeqPortInfo> ports(int client) = 0;
    virtual int clientInfo(int client, AlsaSeqClientInfo& info) = 0;
    virtual int portInfo(snd_seq_addr_t port, AlsaSeqPortInfo& info) = 0;

    // A port of this client; its number, or a negative errno.
    virtual int createPort(const std::string& name, unsigned capability, unsigned type) = 0;
    virtual int deletePort(int port) = 0;

    // Subscriptions between a port of this client and another port: events
    // of `source` arrive at ownPort; ownPort's events reach `destination`.
    virtual int connectFrom(int ownPort, snd_seq_addr_t source) = 0;
    virtual int disconnectFrom(int ownPort, snd_seq_addr_t source) = 0;
    virtual int connectTo(int ownPort, snd_seq_addr_t destination) = 0;
    virtual int disconnectTo(int ownPort, snd_seq_addr_t destination) = 0;
    // 0 when `sender`'s events go to `destination`, else a negative errno.
    virtual int subscription(snd_seq_addr_t sender, snd_seq_addr_t destination) = 0;

    // How many events this client's input may hold (the kernel's pool, and
    // what is read in one go): the largest event that arrives whole.
    virtual int setInputPool(std::size_t events) = 0;

    // Delivers one event at once, without waiting: -EAGAIN (or -ENOMEM from
    // a receiver whose buffer is full) when it cannot be taken now.
    virtual int outputDirect(snd_seq_event_t& event) = 0;
    // The next event that arrived (0 or more), valid until the next call;
    // -EAGAIN when none is waiting, -ENOSPC when the kernel had to drop
    // input because it was not read fast enough: it then emptied the whole
    // queue, announcements included.
    virtual int input(snd_seq_event_t*& event) = 0;
    // What to poll (for POLLIN) to learn that input waits.
    virtual std::vector<pollfd> inputDescriptors() = 0;
};

// The largest input pool a client asks for: within the kernel's limit of
// 2000 events whether a kernel counts the limit itself in or not. An event of
// about 55 KB then arrives whole (the kernel's default, 200, holds 5.6 KB).
constexpr std::size_t kAlsaLargestInputPool = 1999;

} // namespace Platform
