#pragma once

namespace Tr {

// How a port layer hooks into the MIDI manager's life. The manager's
// initializer registry owns the registered objects and deletes them when the
// manager goes (through the virtual destructor).
class MidiManagerInitializer {
public:
    virtual void managerCreated() {}
    virtual void managerReady() {}
    virtual void managerDestroyed() {}
    virtual ~MidiManagerInitializer() = default;
};

} // namespace Tr
