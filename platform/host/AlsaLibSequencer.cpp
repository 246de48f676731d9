#include "platform/host/AlsaLibSequencer.h"

#include "foundation/Trace.h"

#include <poll.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace Platform {

namespace {

struct ClientInfoFree {
    void operator()(snd_seq_client_info_t* info) const { snd_seq_client_info_free(info); }
};
struct PortInfoFree {
    void operator()(snd_seq_port_info_t* info) const { snd_seq_port_info_free(info); }
};
using ClientInfo = std::unique_ptr<snd_seq_client_info_t, ClientInfoFree>;
using PortInfo = std::unique_ptr<snd_seq_port_info_t, PortInfoFree>;

ClientInfo newClientInfo()
{
    snd_seq_client_info_t* info = nullptr;
    if (snd_seq_client_info_malloc(&info) < 0)
        throw std::bad_alloc();
    return ClientInfo(info);
}

PortInfo newPortInfo()
{
    snd_seq_port_info_t* info = nullptr;
    if (snd_seq_port_info_malloc(&info) < 0)
        throw std::bad_alloc();
    return PortInfo(info);
}

AlsaSeqClientInfo clientOf(snd_seq_client_info_t* info)
{
    AlsaSeqClientInfo client;
    client.client = snd_seq_client_info_get_client(info);
    client.name = snd_seq_client_info_get_name(info);
    // Only a kernel client stands for a card; a program has none.
    if (snd_seq_client_info_get_type(info) == SND_SEQ_KERNEL_CLIENT)
        client.card = snd_seq_client_info_get_card(info);
    return client;
}

AlsaSeqPortInfo portOf(const snd_seq_port_info_t* info)
{
    AlsaSeqPortInfo port;
    port.address = *snd_seq_port_info_get_addr(info);
    port.name = snd_seq_port_info_get_name(info);
    port.capability = snd_seq_port_info_get_capability(info);
    port.type = snd_seq_port_info_get_type(info);
    return port;
}

// alsa-lib writes its own error lines to the standard error; the bridge says
// what matters in its own words, so they go to the developer trace instead.
void traceAlsaError(const char* file, int line, const char* function, int error, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Tr::trace(1, "alsa-lib %s:%d (%s): %s%s%s", file, line, function, text, error != 0 ? ": " : "",
              error != 0 ? snd_strerror(error) : "");
}

// What a person can do about a sequencer that does not open.
std::string openingHint(int error)
{
    if (error == -ENOENT || error == -ENODEV)
        return " (this machine has no /dev/snd/seq: load the kernel's sequencer with 'sudo modprobe snd-seq', or run "
               "on JACK with VNX7_MIDI_BACKEND=jack)";
    if (error == -EACCES || error == -EPERM)
        return " (this user may not open /dev/snd/seq: add the user to the group that owns it, usually 'audio', "
               "and log in again)";
    return std::string();
}

} // namespace

std::unique_ptr<AlsaLibSequencer> AlsaLibSequencer::open(const std::string& clientName, std::string& whyNot)
{
    snd_lib_error_set_handler(&traceAlsaError);
    snd_seq_t* handle = nullptr;
    const int opened = snd_seq_open(&handle, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
    if (opened < 0) {
        whyNot = std::string("cannot open the sequencer: ") + snd_strerror(opened) + openingHint(opened);
        return nullptr;
    }
    std::unique_ptr<AlsaLibSequencer> sequencer(new AlsaLibSequencer(handle));
    const int named = snd_seq_set_client_name(handle, clientName.c_str());
    if (named < 0) {
        whyNot = std::string("cannot name the sequencer client: ") + snd_strerror(named);
        return nullptr;
    }
    return sequencer;
}

AlsaLibSequencer::~AlsaLibSequencer()
{
    snd_seq_close(seq); // takes this client's ports and subscriptions with it
}

int AlsaLibSequencer::clientId()
{
    return snd_seq_client_id(seq);
}

std::vector<AlsaSeqClientInfo> AlsaLibSequencer::clients()
{
    std::vector<AlsaSeqClientInfo> result;
    ClientInfo info = newClientInfo();
    snd_seq_client_info_set_client(info.get(), -1);
    while (snd_seq_query_next_client(seq, info.get()) >= 0)
        result.push_back(clientOf(info.get()));
    return result;
}

std::vector<AlsaSeqPortInfo> AlsaLibSequencer::ports(int client)
{
    std::vector<AlsaSeqPortInfo> result;
    PortInfo info = newPortInfo();
    snd_seq_port_info_set_client(info.get(), client);
    snd_seq_port_info_set_port(info.get(), -1);
    while (snd_seq_query_next_port(seq, info.get()) >= 0)
        result.push_back(portOf(info.get()));
    return result;
}

int AlsaLibSequencer::clientInfo(int client, AlsaSeqClientInfo& result)
{
    ClientInfo info = newClientInfo();
    const int found = snd_seq_get_any_client_info(seq, client, info.get());
    if (found < 0)
        return found;
    result = clientOf(info.get());
    return 0;
}

int AlsaLibSequencer::portInfo(snd_seq_addr_t port, AlsaSeqPortInfo& result)
{
    PortInfo info = newPortInfo();
    const int found = snd_seq_get_any_port_info(seq, port.client, port.port, info.get());
    if (found < 0)
        return found;
    result = portOf(info.get());
    return 0;
}

int AlsaLibSequencer::createPort(const std::string& name, unsigned capability, unsigned type)
{
    return snd_seq_create_simple_port(seq, name.c_str(), capability, type);
}

int AlsaLibSequencer::deletePort(int port)
{
    return snd_seq_delete_simple_port(seq, port);
}

int AlsaLibSequencer::connectFrom(int ownPort, snd_seq_addr_t source)
{
    return snd_seq_connect_from(seq, ownPort, source.client, source.port);
}

int AlsaLibSequencer::disconnectFrom(int ownPort, snd_seq_addr_t source)
{
    return snd_seq_disconnect_from(seq, ownPort, source.client, source.port);
}

int AlsaLibSequencer::connectTo(int ownPort, snd_seq_addr_t destination)
{
    return snd_seq_connect_to(seq, ownPort, destination.client, destination.port);
}

int AlsaLibSequencer::disconnectTo(int ownPort, snd_seq_addr_t destination)
{
    return snd_seq_disconnect_to(seq, ownPort, destination.client, destination.port);
}

int AlsaLibSequencer::subscription(snd_seq_addr_t sender, snd_seq_addr_t destination)
{
    snd_seq_port_subscribe_t* subscribe = nullptr;
    if (snd_seq_port_subscribe_malloc(&subscribe) < 0)
        return -ENOMEM;
    snd_seq_port_subscribe_set_sender(subscribe, &sender);
    snd_seq_port_subscribe_set_dest(subscribe, &destination);
    const int result = snd_seq_get_port_subscription(seq, subscribe);
    snd_seq_port_subscribe_free(subscribe);
    return result;
}

int AlsaLibSequencer::setInputPool(std::size_t events)
{
    const int pooled = snd_seq_set_client_pool_input(seq, events);
    if (pooled < 0)
        return pooled;
    // alsa-lib reads whole events only: its buffer must hold the largest one.
    return snd_seq_set_input_buffer_size(seq, events * sizeof(snd_seq_event_t));
}

int AlsaLibSequencer::outputDirect(snd_seq_event_t& event)
{
    // snd_seq_event_output_direct copies a variable-length event (a chunk of
    // system exclusive) into a scratch buffer it reallocates for nearly every
    // such event, on the sender's thread. The output buffer, made when the
    // client is opened, takes the event instead, and goes to the kernel at
    // once: the same single write, with the kernel's answer for this event.
    const int buffered = snd_seq_event_output_buffer(seq, &event);
    if (buffered == -EINVAL)
        return snd_seq_event_output_direct(seq, &event); // larger than the buffer (16 KiB): never a chunk of ours
    if (buffered < 0)
        return buffered;
    const int sent = snd_seq_drain_output(seq);
    if (sent != 0)
        snd_seq_drop_output_buffer(seq); // refused or not taken now: nothing is left to go later
    return sent > 0 ? -EAGAIN : sent;
}

int AlsaLibSequencer::input(snd_seq_event_t*& event)
{
    return snd_seq_event_input(seq, &event);
}

std::vector<pollfd> AlsaLibSequencer::inputDescriptors()
{
    const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
    std::vector<pollfd> fds(count > 0 ? static_cast<std::size_t>(count) : 0);
    const int filled = fds.empty() ? 0 : snd_seq_poll_descriptors(seq, fds.data(), fds.size(), POLLIN);
    fds.resize(filled > 0 ? static_cast<std::size_t>(filled) : 0);
    return fds;
}

} // namespace Platform
