#pragma once

namespace Tr {

class TMidiAliasList;
class TMidiRouteChangeListener;

// What the MIDI manager needs of the MIDI-thru router: the target aliases of
// the routes whose source resolves to an input, and change notification.
class TMidiRouteProvider {
public:
    // Clears the list, then adds (once each, in route order) the targets of
    // the routes whose source alias resolves to this input index.
    virtual void collectTargets(int sourceDeviceIndex, TMidiAliasList& out) = 0;
    virtual void addListener(TMidiRouteChangeListener* listener) = 0;
    virtual void removeListener(TMidiRouteChangeListener* listener) = 0;

protected:
    ~TMidiRouteProvider() = default;
};

} // namespace Tr
