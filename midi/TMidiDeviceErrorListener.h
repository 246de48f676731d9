#pragma once

#include "foundation/TString.h"

namespace Tr {

class TMidiDeviceBase;

// Told about a failure of a port of a factory (the MIDI manager, once the
// factory is registered with it).
class TMidiDeviceErrorListener {
public:
    virtual void onDeviceError(TMidiDeviceBase* port, const TString& text) = 0;

protected:
    ~TMidiDeviceErrorListener() = default;
};

} // namespace Tr
