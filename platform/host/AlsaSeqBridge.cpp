/*
 * Carries MIDI between the ALSA sequencer, the device world and the virtual bus. The constructor
 * makes two ports and a wake pipe, subscribes to announcements, plugs the devices, watches the bus
 * and starts the input thread last. That thread sleeps in poll, then passes each event to take(),
 * which routes it by destination port through the decoder and joiner into a device or bus sink.
 * Messages from the bus go the other way through observers, outside this thread. The destructor
 * stops the sources of work before it removes the ports.
 */
#include "platform/host/AlsaSeqBridge.h"

#include "platform/host/HostMidiDelivery.h"
#include "platform/midiworld/VirtualMidiBus.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Platform {

namespace {

constexpr unsigned kOwnType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
constexpr std::chrono::seconds kReportPause(1);

// Guarantees a callable report, so the rest of the class calls it without testing for an empty
// function.
AlsaOutput::Report reportOrStandardError(AlsaOutput::Report report)
{
    if (report)
        return report;
    return [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

// Where the input thread keeps a source's unfinished message: the port it
// came from and the port of ours it came to.
std::uint32_t sourceKey(const snd_seq_event_t& event)
{
    // Packs three 8-bit numbers: an event from 128:1 to our port 3 gives 0x038001. take() picks
    // the low 16 bits and bits 8 to 15 apart again when a port or client leaves, so both places
    // must keep the same layout.
    return static_cast<std::uint32_t>(event.dest.port) << 16 | static_cast<std::uint32_t>(event.source.client) << 8 |
           event.source.port;
}

bool isAnnouncement(const snd_seq_event_t& event)
{
    return event.source.client == SND_SEQ_CLIENT_SYSTEM && event.source.port == SND_SEQ_PORT_SYSTEM_ANNOUNCE;
}

} // namespace

// Whole messages of a device into the world.
class AlsaSeqBridge::DeviceSink : public MidiMessageJoiner::Sink {
public:
    explicit DeviceSink(MidiWorld::DeviceId id) : device(id) {}
    void message(const std::uint8_t* bytes, std::size_t length) override
    {
        feedWorldDevice(MidiWorld::instance(), device, bytes, length);
    }

private:
    const MidiWorld::DeviceId device;
};

// Whole messages that another program wrote to a bus port, onto its To side.
class AlsaSeqBridge::BusSink : public MidiMessageJoiner::Sink {
public:
    BusSink(VirtualMidiBus& bus, const std::u16string& id) : bus(bus), port(id) {}
    void message(const std::uint8_t* bytes, std::size_t length) override { writeBusPort(bus, port, bytes, length); }

private:
    VirtualMidiBus& bus;
    // Refers to the caller's string, so the sink must not outlive it; take() keeps both on its
    // stack for one call.
    const std::u16string& port;
};

AlsaDeviceTable::OwnPorts AlsaSeqBridge::makeOwnPorts(AlsaSequencer& sequencer)
{
    // Ours alone: not offered to other programs for connections.
    AlsaDeviceTable::OwnPorts own;
    own.input = sequencer.createPort("devices in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT, kOwnType);
    if (own.input < 0)
        throw AlsaBridgeError(std::string("cannot make a sequencer port: ") + std::strerror(-own.input));
    own.output = sequencer.createPort("devices out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_NO_EXPORT, kOwnType);
    if (own.output < 0) {
        // A throw from here ends the constructor before the destructor can apply, so the first
        // port is taken back by hand.
        sequencer.deletePort(own.input);
        throw AlsaBridgeError(std::string("cannot make a sequencer port: ") + std::strerror(-own.output));
    }
    return own;
}

AlsaSeqBridge::AlsaSeqBridge(AlsaSequencer& sequencer, Options options)
    : seq(sequencer), report(reportOrStandardError(std::move(options.report))), sysfs(options.sysfsRoot),
      own(makeOwnPorts(sequencer)), bus(VirtualMidiBus::instance()),
      output(sequencer, own.output, options.outputBacklog, report, options.cardBacklogBytes),
      devices(sequencer, sysfs, own, output, options.cardBytesPerSecond, [this] { wake(); }, report), busPorts(sequencer, output, report),
      joiner(options.longestSysEx)
{
    int ends[2];
    // Non-blocking ends let wake() return at once on a full pipe and let run() read until the pipe
    // is empty without getting stuck.
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        // The destructor does not run for a constructor that throws, so the ports made in the
        // initialiser list are deleted here.
        seq.deletePort(own.input);
        seq.deletePort(own.output);
        throw AlsaBridgeError(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    wakeRead = ends[0];
    wakeWrite = ends[1];
    // So large system-exclusive messages of other programs arrive whole.
    const int pooled = seq.setInputPool(kAlsaLargestInputPool);
    if (pooled < 0)
        report(std::string("MIDI input: the sequencer keeps its small input pool (") + std::strerror(-pooled) +
               "): long system-exclusive messages of other programs may not arrive");
    // Told before the devices are listed, so none that comes meanwhile is missed.
    snd_seq_addr_t announce;
    announce.client = SND_SEQ_CLIENT_SYSTEM;
    announce.port = SND_SEQ_PORT_SYSTEM_ANNOUNCE;
    const int told = seq.connectFrom(own.input, announce);
    if (told < 0)
        report(std::string("MIDI devices: the sequencer does not tell of ports that come and go (") +
               std::strerror(-told) + "): only those there at the start are seen");
    devices.plugAll();
    watchBus();
    // Started last, because run() uses the descriptors, the device table and the joiner as soon as
    // it begins.
    thread = std::thread([this] { run(); });
}

AlsaSeqBridge::~AlsaSeqBridge()
{
    // The observers go first, so the bus no longer calls into busPorts while it is being emptied.
    // The flag is set before the wake, so the thread sees it when poll returns; only after the
    // join are the devices, ports and pipe taken away, since the thread uses them.
    unwatchBus();
    stopping = true;
    wake();
    thread.join();
    devices.unplugAll();
    busPorts.removeAll();
    seq.deletePort(own.input);
    seq.deletePort(own.output);
    close(wakeRead);
    close(wakeWrite);
}

void AlsaSeqBridge::watchBus()
{
    bus.setPortObserver([this](const VirtualMidiBus::PortView& port, bool added) {
        if (added)
            busPorts.add(port);
        else
            busPorts.remove(port);
    });
    // Under the bus's lock: the message goes out at once without waiting, or
    // waits in its lane; nothing here calls back into the bus.
    bus.setFromObserver([this](const std::u16string& id, std::uint32_t key, const VirtualMidiBus::Message& message) {
        busPorts.sendFrom(id, key, message);
    });
    // Listed after the observer is set, so a port made in between is not missed; add() may then be
    // called for it twice.
    for (const VirtualMidiBus::PortView& port : bus.ports())
        busPorts.add(port);
}

void AlsaSeqBridge::unwatchBus()
{
    bus.setPortObserver({});
    bus.setFromObserver({});
}

void AlsaSeqBridge::wake()
{
    const char byte = 1;
    // A full pipe wakes the thread as well as one more byte would.
    [[maybe_unused]] const ssize_t written = write(wakeWrite, &byte, 1);
}

void AlsaSeqBridge::run()
{
    std::vector<pollfd> fds = seq.inputDescriptors();
    fds.push_back(pollfd{wakeRead, POLLIN, 0});
    while (!stopping) {
        const bool toReport = thrownBytes != 0 || overruns != 0;
        // Waits without limit unless losses are still unreported; then it returns after a second
        // at the latest, so the report comes out even if no more input arrives.
        const int ready = poll(fds.data(), fds.size(), toReport ? 1000 : -1);
        if (ready < 0 && errno != EINTR) {
            report(std::string("MIDI input stops: ") + std::strerror(errno));
            return;
        }
        char bytes[64];
        // Leftover bytes would make the next poll return at once. They are drained before the work
        // below, so a wake that comes during that work leaves a byte and causes another round.
        while (read(wakeRead, bytes, sizeof bytes) > 0) {
        }
        devices.unplugVanished();
        // Reads until nothing waits. A lost-input result does not end the loop, as events may have
        // queued up since; any other failure goes back to poll.
        for (;;) {
            snd_seq_event_t* event = nullptr;
            const int result = seq.input(event);
            if (result >= 0 && event != nullptr) {
                take(*event);
                continue;
            }
            if (result == -ENOSPC) {
                inputLost();
                continue;
            }
            break;
        }
        reportThrown(false);
    }
    reportThrown(true);
}

void AlsaSeqBridge::take(const snd_seq_event_t& event)
{
    if (isAnnouncement(event)) {
        devices.announced(event);
        const std::uint32_t client = event.data.addr.client;
        const std::uint32_t port = event.data.addr.port;
        // Drops the half-built messages of a source that has left, whichever of our ports they
        // came to, so a later port with the same address does not continue them. For 128:1 the low
        // 16 bits compared are 0x8001.
        if (event.type == SND_SEQ_EVENT_PORT_EXIT)
            joiner.forgetIf([=](std::uint32_t key) { return (key & 0xFFFF) == (client << 8 | port); });
        if (event.type == SND_SEQ_EVENT_CLIENT_EXIT)
            joiner.forgetIf([=](std::uint32_t key) { return (key >> 8 & 0xFF) == client; });
        return;
    }
    if (event.dest.port == own.input) {
        const MidiWorld::DeviceId device = devices.inputOf(event.source);
        if (device == 0 || !decoder.decode(event, decoded))
            return; // a port we have no device for, or no MIDI
        DeviceSink sink(device);
        // The sink may be made anew for each event because the joiner keeps the unfinished bytes
        // under the source key. add() returns the bytes it threw away, which are counted for the
        // next report.
        thrownBytes += joiner.add(sourceKey(event), decoded.data(), decoded.size(), sink);
        return;
    }
    std::u16string busPort;
    if (!busPorts.toSideAt(event.dest.port, busPort) || !decoder.decode(event, decoded))
        return;
    BusSink sink(bus, busPort);
    thrownBytes += joiner.add(sourceKey(event), decoded.data(), decoded.size(), sink);
}

void AlsaSeqBridge::inputLost()
{
    ++overruns;
    // Pieces that came before the gap never join with those after it.
    thrownBytes += joiner.reset();
    devices.reconcile();
}

void AlsaSeqBridge::reportThrown(bool now)
{
    if (thrownBytes == 0 && overruns == 0)
        return;
    const auto time = std::chrono::steady_clock::now();
    // A call within the pause returns with the counts kept, so they add up. If 12 bytes are
    // reported at 0 s and 5 more are lost at 0.4 s, the 5 are reported when poll times out at
    // about 1.4 s. A default time point means nothing has been reported yet.
    if (!now && lastThrownReport != std::chrono::steady_clock::time_point{} && time - lastThrownReport < kReportPause)
        return;
    lastThrownReport = time;
    if (thrownBytes != 0)
        report("MIDI input: " + std::to_string(thrownBytes) +
               " byte(s) dropped that were no whole MIDI message (cut off, or too long to keep)");
    if (overruns != 0)
        report("MIDI input: the sequencer dropped input " + std::to_string(overruns) +
               " time(s): it came faster than the program read it; the devices were listed again");
    thrownBytes = 0;
    overruns = 0;
}

} // namespace Platform
