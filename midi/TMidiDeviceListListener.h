#pragma once

namespace Tr {

// Told after a rescan that changed the device lists, on the rescanning
// thread, outside the manager's lock.
class TMidiDeviceListListener {
public:
    virtual void midiDeviceListChanged() = 0;

protected:
    ~TMidiDeviceListListener() = default;
};

} // namespace Tr
