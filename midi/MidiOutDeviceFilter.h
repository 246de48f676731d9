#pragma once

#include <cstdint>

namespace Tr {

// Sees every outgoing message per target port; clearing pass ends the whole
// send. Changes to data and length stay in force for the remaining targets.
class MidiOutDeviceFilter {
public:
    virtual void filterMidiOutput(int32_t outputIndex, const uint8_t*& data, uint32_t& length, bool& pass) = 0;

protected:
    ~MidiOutDeviceFilter() = default;
};

} // namespace Tr
