#pragma once

#include "foundation/TString.h"

namespace Tr {

// Told about opening, closing and failures of the manager's ports.
class MidiManagerDeviceControlListener {
public:
    virtual void beforeOpen(int deviceIndex, bool isInput);
    virtual void deviceStateChanged(int deviceIndex, bool isInput);
    virtual void beforeClose(int deviceIndex, bool isInput);
    virtual void deviceChanged(int deviceIndex, bool isInput);
    virtual void deviceMessage(int deviceIndex, bool isInput, const TString& text);
    // deviceIndex is -1 for an invalid index.
    virtual void deviceError(int deviceIndex, bool isInput, const TString& text);

protected:
    ~MidiManagerDeviceControlListener() = default;
};

} // namespace Tr
