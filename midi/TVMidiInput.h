#pragma once

#include "midi/TMidiInputBase.h"
#include "midi/ref_PZMIDI_PORT_INFO.h"
#include "platform/win/ZMidiLib.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Tr {

class TVMidiInputThread;

// An input on the virtual MIDI bus: what other programs write to the To side
// of its bus port. While open, its own thread "ZMIDI Input" receives and
// delivers to the data listener (once started).
class TVMidiInput : public TMidiInputBase {
public:
    // Takes ownership of the descriptor.
    explicit TVMidiInput(MidiDeviceDescriptor* descriptor);
    ~TVMidiInput() override;

    void openPort() override;
    // Stops delivery, wakes and ends the receive thread, disconnects.
    bool closePort(TMidiHandle oldHandle) override;

    void start() override;
    void stop() override;
    bool isStarted() const override { return started.load(); }

    bool hasReceiveThread() const;

    // The bus no longer knows the connection (its port was removed).
    bool isLost() const override;
    void noteLostConnection(TMidiHandle connection) { lostConnection.store(connection); }

protected:
    // Creates and starts the receive thread; false when it cannot run.
    virtual bool startThread();

private:
    void endThread();

    mutable std::mutex stateMutex; // the thread pointer and the held record
    std::unique_ptr<TVMidiInputThread> thread;
    ref_PZMIDI_PORT_INFO portInfo;
    std::atomic<bool> started;
    std::atomic<TMidiHandle> lostConnection{0};
};

// Hands one received message to the port's data listener (time 0): a short
// message with the length its status gives (active sensing and clock dropped
// unless the port passes them), or the buffer's bytes. Throws EMidiError when
// the library claims more bytes than the buffer holds.
void dispatchVirtualMidiIn(const Platform::ZMIDIReceiveRecord& record, TVMidiInput* port);

} // namespace Tr
