#pragma once

#include "foundation/ZList.h"
#include "midi/TMidiInputBase.h"
#include "platform/winbase/WinMMTypes.h"

#include <atomic>

namespace Tr {

class TMidiInHdr;

// A system MIDI input port. Short messages and filled system-exclusive
// buffers arrive on the driver's callback thread and go to the data listener;
// each buffer goes back to the driver after its delivery.
class TMidiInputWin : public TMidiInputBase {
public:
    static constexpr int kBufferSize = 1024;
    static constexpr int kBufferCount = 16;

    // Takes ownership of the descriptor.
    explicit TMidiInputWin(MidiDeviceDescriptor* descriptor);
    ~TMidiInputWin() override;

    void openPort() override;
    bool closePort(TMidiHandle oldHandle) override;
    void closeIfLost() override;
    // Closed by the driver, or a handle the driver no longer knows as a
    // device of its own (the device was unplugged).
    bool isLost() const override;
    int currentListIndex() const override;
    void start() override;
    void stop() override;
    bool isStarted() const override;

    bool isClosedByDriver() const { return driverClosed.load(); }

    static void midiInCallback(std::uintptr_t handle, uint32_t message, std::uintptr_t instance,
                               std::uintptr_t param1, std::uintptr_t param2);

private:
    void handleCallback(std::uintptr_t handle, uint32_t message, std::uintptr_t param1, std::uintptr_t param2);
    void addBuffers(Platform::MidiInHandle handle);
    void unprepareBuffers(Platform::MidiInHandle handle);
    void deleteBuffers();
    // Closes the system port; resets it first when asked or when buffers are
    // still queued. False when the driver kept the port.
    bool closeSystemPort(Platform::MidiInHandle handle, bool resetFirst);

    std::atomic<bool> started;
    std::atomic<bool> driverClosed;
    const int bufferSize;
    const int bufferCount;
    ZList<TMidiInHdr*> headers;
};

} // namespace Tr
