#pragma once

#include "platform/host/AlsaOutput.h"
#include "platform/host/AlsaSequencer.h"
#include "platform/midiworld/MidiMessageLog.h"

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

    // sides: ZMIDI_SIDE_FROM, ZMIDI_SIDE_TO or both. A bus port made already is left as it is.
    void add(const std::u16string& id, std::uint32_t sides, const std::u16string& fromName,
             const std::u16string& toName);
    void remove(const std::u16string& id);
    void removeAll();

    // On the sending thread.
    void sendFrom(const std::u16string& id, const LoggedMidiMessage& message);

    // The bus port whose To side is this port of ours; false when none.
    bool toSideAt(int ownPort, std::u16string& id) const;

    // A sequencer port name of bus names: UTF-8, cut to what the sequencer holds.
    static std::string portName(const std::u16string& name);

private:
    struct Pair {
        std::u16string id;
        int fromPort = -1;
        int toPort = -1;
        std::shared_ptr<AlsaOutput::Lane> fromLane;
    };

    void release(const Pair& pair);

    AlsaSequencer& seq;
    AlsaOutput& output;
    const AlsaOutput::Report report;

    mutable std::mutex lock;
    std::map<std::u16string, std::shared_ptr<const Pair>> byId;
    std::map<int, std::shared_ptr<const Pair>> byToPort;
};

} // namespace Platform
