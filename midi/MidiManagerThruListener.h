#pragma once

namespace Tr {

class TMidiAliasList;

// Told after an unhandled message went out along the routes of its input and
// at least one port took it.
class MidiManagerThruListener {
public:
    virtual void onMidiThru(const TMidiAliasList& targets) = 0;

protected:
    ~MidiManagerThruListener() = default;
};

} // namespace Tr
