#pragma once

#include <cstdint>

namespace Tr {

// The one consumer of MIDI input (the translation engine). Sets handled when
// it consumed the message; an unhandled message goes on along the routes.
class MidiManagerDataListener {
public:
    virtual void onMidiIn(int32_t inputIndex, uint32_t time, uint32_t reserved, const uint8_t* data,
                          uint32_t length, bool& handled) = 0;

protected:
    ~MidiManagerDataListener() = default;
};

} // namespace Tr
