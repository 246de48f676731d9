#pragma once

#include "midi/MidiManagerDeviceControlListener.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace Tr {

class MidiManager;

// Counts the requests to open each of the MIDI manager's ports. A port that
// the controller discovery opened only to ask a unit for its serial may be
// asked for by the project meanwhile; the manager then finds it open and keeps
// no trace of the request, so the discovery compares these counts before it
// closes such a port again.
//
// One object for the process, never destroyed: the manager may still report
// to its device-control listeners from a port's thread while its owner is
// going away.
class PortOpenRequests : private MidiManagerDeviceControlListener {
public:
    // The process-wide counter, registered with the manager (once).
    static PortOpenRequests& watch(MidiManager& manager);

    // Requests so far to open the port at this index of the manager's list.
    uint64_t count(bool isInput, int index) const;

private:
    PortOpenRequests() = default;
    ~PortOpenRequests() = default;

    // Called under the manager's lock for every open request that the
    // enabled manager carries out, also for a port that is open already. (The
    // disabled manager only sets the entry's want-open flag.)
    void beforeOpen(int deviceIndex, bool isInput) override;

    mutable std::mutex mutex; // a leaf: nothing else is taken while it is held
    std::map<std::pair<bool, int>, uint64_t> requests;
};

} // namespace Tr
