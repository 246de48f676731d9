#pragma once

namespace Tr {

// Told after the set of MIDI-thru routes changed.
class TMidiRouteChangeListener {
public:
    virtual void routesChanged() = 0;

protected:
    ~TMidiRouteChangeListener() = default;
};

} // namespace Tr
