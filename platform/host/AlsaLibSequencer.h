#pragma once

#include "platform/host/AlsaSequencer.h"

#include <memory>
#include <string>

namespace Platform {

// The sequencer of this machine through alsa-lib: one client, opened for
// input and output without blocking.
class AlsaLibSequencer : public AlsaSequencer {
public:
    // Null, with the reason, when the sequencer cannot be opened (no
    // /dev/snd/seq, no rights).
    static std::unique_ptr<AlsaLibSequencer> open(const std::string& clientName, std::string& whyNot);
    ~AlsaLibSequencer() override;

    AlsaLibSequencer(const AlsaLibSequencer&) = delete;
    AlsaLibSequencer& operator=(const AlsaLibSequencer&) = delete;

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
    explicit AlsaLibSequencer(snd_seq_t* handle) : seq(handle) {}

    snd_seq_t* const seq;
};

} // namespace Platform
