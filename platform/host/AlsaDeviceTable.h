#pragma once

#include "platform/host/AlsaOutput.h"
#include "platform/host/AlsaPortDevice.h"
#include "platform/host/AlsaSequencer.h"
#include "platform/host/UsbSysfs.h"
#include "platform/midiworld/MidiWorld.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform {

// The MIDI ports of the sequencer's other clients as devices of the world:
// plugged at start and as they come, unplugged as they go, plugged anew when
// they change. A device is subscribed to (its events come to our input port;
// ours go to it) only while a handle of the program has it open; a port that
// is gone by the time it is subscribed to counts as unplugged. What the
// program sends to an output device goes out through its own output lane.
//
// Threads: the sequencer's input thread plugs and unplugs (plugAll and
// unplugAll run before it starts and after it ends); the world's open
// observers subscribe on the threads that open and close handles. The
// table's lock is never held while calling into the world.
class AlsaDeviceTable {
public:
    // Where events of the devices arrive, and where ours leave from.
    struct OwnPorts {
        int input = -1;
        int output = -1;
    };

    // cardBytesPerSecond: the slowest a card's buffer drains (a card's lane paces to it).
    AlsaDeviceTable(AlsaSequencer& sequencer, const UsbSysfs& sysfs, OwnPorts own, AlsaOutput& output,
                    double cardBytesPerSecond, std::function<void()> wakeInputThread, AlsaOutput::Report report);
    ~AlsaDeviceTable();

    AlsaDeviceTable(const AlsaDeviceTable&) = delete;
    AlsaDeviceTable& operator=(const AlsaDeviceTable&) = delete;

    void plugAll();
    void unplugAll();

    // On the input thread: an event of the System client's Announce port.
    void announced(const snd_seq_event_t& event);
    // On the input thread, when woken: the ports found gone when they were
    // subscribed to are unplugged.
    void unplugVanished();
    // On the input thread, after the sequencer dropped its input (the
    // announcements in it with the rest): the ports are listed again, those
    // gone are unplugged, new and changed ones plugged, and a port that went
    // and came back as it was while the program had it open (its
    // subscription gone with it) is plugged anew.
    void reconcile();

    // The input device that a port's events feed; 0 for none.
    MidiWorld::DeviceId inputOf(snd_seq_addr_t source) const;
    // The name of a port's devices, for reports; empty for none.
    std::string nameOf(snd_seq_addr_t port) const;

private:
    struct Entry {
        snd_seq_addr_t address{};
        AlsaPortDevice device;
        MidiWorld::DeviceId input = 0;
        MidiWorld::DeviceId output = 0;
        std::shared_ptr<AlsaOutput::Lane> lane;
        bool inputSubscribed = false;
        bool outputSubscribed = false;
    };
    using Key = std::uint16_t;
    static Key keyOf(snd_seq_addr_t address) { return static_cast<Key>(address.client << 8 | address.port); }

    // Plugs the port as it is now, or unplugs it when it is gone or no
    // device; plugged anew only when it changed.
    void refresh(snd_seq_addr_t address);
    void refreshClient(int client);
    void plug(snd_seq_addr_t address, const AlsaPortDevice& device);
    void unplug(snd_seq_addr_t address);
    void unplugClient(int client);
    // Subscribed exactly while a handle has the device open, as the world says now.
    void followOpenState(snd_seq_addr_t address, MidiWorld::DeviceId device, bool isInput);
    // With the lock held: subscribes or gives up the subscription; the
    // sequencer's error when subscribing failed, else 0.
    int subscribe(Entry& entry, bool isInput, bool open);
    // Whether a subscription the table holds is gone in the sequencer.
    bool lostSubscription(snd_seq_addr_t address);
    std::optional<AlsaPortDevice> describe(snd_seq_addr_t address);

    AlsaSequencer& seq;
    const UsbSysfs& sysfs;
    const OwnPorts own;
    AlsaOutput& output;
    const double cardRate;
    const std::function<void()> wake;
    const AlsaOutput::Report report;
    MidiWorld& world;

    mutable std::mutex lock; // the entries and the vanished ports
    std::map<Key, Entry> entries;
    struct Refusal {
        snd_seq_addr_t address;
        int error;
    };
    std::vector<Refusal> vanished;
};

} // namespace Platform
