#pragma once

#include <cstdint>

namespace Tr {

// Told by the controller discovery about its passes, on the discovery's
// thread. The next pass waits until a call returns.
class TVNX7DeviceDiscoveryListener {
public:
    // A pass ended; changed: units came, went or were (re)labelled.
    // unitCount: the usable unit records.
    virtual void discoveryFinished(bool changed, int32_t unitCount) = 0;
    virtual void discoveryStarted() = 0;

protected:
    ~TVNX7DeviceDiscoveryListener() = default;
};

} // namespace Tr
