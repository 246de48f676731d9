#pragma once

#include "platform/host/AlsaBusPorts.h"
#include "platform/host/AlsaDeviceTable.h"
#include "platform/host/AlsaMidiCoder.h"
#include "platform/host/AlsaOutput.h"
#include "platform/host/AlsaSequencer.h"
#include "platform/host/UsbSysfs.h"
#include "platform/midiworld/MidiMessageJoiner.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace Platform {

class VirtualMidiBus;

// The bridge cannot make the ports it needs.
class AlsaBridgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The ALSA sequencer as a driver of the device world and the virtual bus,
// over one open client of the sequencer:
// - every other client's MIDI port is a device (AlsaDeviceTable), plugged
//   and unplugged as the System client's announcements tell;
// - every virtual bus port is a pair of our ports that others use
//   (AlsaBusPorts);
// - one input thread reads the sequencer: announcements, the input of the
//   devices the program has open (whole messages into the world), and what
//   others write to the bus ports (onto the bus);
// - what the program sends leaves through AlsaOutput, never waiting.
// Problems that cost messages are reported as lines (by default on the
// standard error), at most about once a second of each kind.
class AlsaSeqBridge {
public:
    struct Options {
        std::filesystem::path sysfsRoot = "/sys";
        // Events that may wait for one program that does not keep up.
        std::size_t outputBacklog = 16384;
        // Bytes of MIDI that may wait for one card's port to drain.
        std::size_t cardBacklogBytes = AlsaOutput::kCardBacklogBytes;
        std::size_t longestSysEx = MidiMessageJoiner::kLongestSysEx;
        // The slowest a card's MIDI output buffer drains; what the bridge
        // hands to a card's port is paced so that buffer never overflows.
        double cardBytesPerSecond = AlsaOutput::kDinBytesPerSecond;
        AlsaOutput::Report report; // empty: a line on the standard error
    };

    // Plugs the devices there are and makes ports for the bus ports there are.
    AlsaSeqBridge(AlsaSequencer& sequencer, Options options);
    // Unplugs its devices and takes its ports away.
    ~AlsaSeqBridge();

    AlsaSeqBridge(const AlsaSeqBridge&) = delete;
    AlsaSeqBridge& operator=(const AlsaSeqBridge&) = delete;

    // Our ports that the devices' events arrive at and ours leave from.
    AlsaDeviceTable::OwnPorts ownPorts() const { return own; }

private:
    class DeviceSink;
    class BusSink;

    static AlsaDeviceTable::OwnPorts makeOwnPorts(AlsaSequencer& sequencer);
    void watchBus();
    void unwatchBus();
    void run();
    void take(const snd_seq_event_t& event);
    // The sequencer dropped our input: what it cut off is dropped, and the
    // devices are listed again (announcements were lost with it).
    void inputLost();
    void wake();
    // Reports what the input thread has thrown away, at most once a second.
    void reportThrown(bool now);

    AlsaSequencer& seq;
    const AlsaOutput::Report report;
    const UsbSysfs sysfs;
    const AlsaDeviceTable::OwnPorts own;
    VirtualMidiBus& bus;
    AlsaOutput output;
    AlsaDeviceTable devices;
    AlsaBusPorts busPorts;

    // The input thread's own.
    AlsaMidiDecoder decoder;
    MidiMessageJoiner joiner; // per source port
    std::vector<std::uint8_t> decoded;
    std::uint64_t thrownBytes = 0;
    std::uint64_t overruns = 0;
    std::chrono::steady_clock::time_point lastThrownReport{};

    int wakeRead = -1;
    int wakeWrite = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

} // namespace Platform
