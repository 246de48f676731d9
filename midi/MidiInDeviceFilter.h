#pragma once

#include <cstdint>

namespace Tr {

// Sees every incoming message before anything else, also while the manager
// is disabled. It may change time, data pointer and length, or clear pass to
// end the delivery. Called on input threads, possibly concurrently.
class MidiInDeviceFilter {
public:
    virtual void filterMidiInput(int32_t inputIndex, uint32_t& time, const uint8_t*& data, uint32_t& length,
                                 bool& pass) = 0;

protected:
    ~MidiInDeviceFilter() = default;
};

} // namespace Tr
