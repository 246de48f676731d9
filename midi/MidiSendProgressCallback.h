#pragma once

namespace Tr {

class TMidiDeviceBase;

// Progress of a chunked long send: clearing the continue flag (true on entry)
// stops the transfer.
class MidiSendProgressCallback {
public:
    virtual void sendProgress(TMidiDeviceBase* port, bool& continueSending) = 0;

protected:
    ~MidiSendProgressCallback() = default;
};

} // namespace Tr
