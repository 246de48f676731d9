#pragma once

#include "foundation/ZLock.h"
#include "platform/host/AlsaOutput.h"
#include "platform/host/AlsaSequencer.h"
#include "platform/midiworld/MidiMessageLog.h"
#include "platform/midiworld/VirtualMidiBus.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Platform {

// The ports of the virtual bus as ports of our sequencer client, so that
// other programs see them and connect to them (aconnect, a music program's
// MIDI settings): a bus port's From side is a port others read from, named
// as the From side is; its To side a port others write to, named as the To
// side is. What the program sends on a From side goes to the port's
// subscribers; what others write to a To port arrives on the bus port's To
// side.
//
// Threads: ports come and go on the threads that add and remove bus ports,
// sends on the sending threads, and the input thread asks which bus port an
// event was written to. The lock is never held while sending.
class AlsaBusPorts {
public:
    AlsaBusPorts(AlsaSequencer& sequencer, AlsaOutput& output, AlsaOutput::Report report);
    // Takes away every port it made.
    ~AlsaBusPorts();

    AlsaBusPorts(const AlsaBusPorts&) = delete;
    AlsaBusPorts& operator=(const AlsaBusPorts&) = delete;

    // A bus port made already (the same id and key) is left as it is.
    void add(const VirtualMidiBus::PortView& port);
    void remove(const VirtualMidiBus::PortView& port);
    void removeAll();

    // On the sending thread: a message sent on the From side of the bus port
    // with that id and key (a port made anew under an old id has another key).
    void sendFrom(const std::u16string& id, std::uint32_t key, const LoggedMidiMessage& message);

    // The bus port whose To side is this port of ours; false when none.
    bool toSideAt(int ownPort, std::u16string& id) const;

    // A sequencer port name of bus names: UTF-8, cut to what the sequencer holds.
    static std::string portName(const std::u16string& name);

private:
    struct Pair {
        std::u16string id;
        std::uint32_t key = 0;
        int fromPort = -1;
        int toPort = -1;
        std::shared_ptr<AlsaOutput::Lane> fromLane;
    };

    void release(const Pair& pair);

    AlsaSequencer& seq;
    AlsaOutput& output;
    const AlsaOutput::Report report;

    mutable Tr::ZLock lock;  // also taken by sending threads, real-time ones among them: lends priority
    std::map<std::u16string, std::shared_ptr<const Pair>> byId;
    std::map<int, std::shared_ptr<const Pair>> byToPort;
};

} // namespace Platform
