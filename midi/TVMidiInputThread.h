#pragma once

#include "foundation/ZThread.h"
#include "platform/win/ZMidiLib.h"

#include <cstdint>
#include <memory>

namespace Tr {

class TVMidiInput;

// The thread "ZMIDI Input" of one open virtual input: receives from the bus in
// a loop and delivers to the port's data listener. The port owns it and stops
// it before it lets go of the connection; the thread never touches its port
// once it has been asked to stop.
class TVMidiInputThread : public ZThread {
public:
    static constexpr uint32_t kBufferSize = 15360;

    explicit TVMidiInputThread(TVMidiInput* port);
    // Stops the thread (waits for its body) unless that was done already.
    ~TVMidiInputThread() override;

    // Signals and waits; true. Called on the thread itself it only signals.
    bool stop() override;

protected:
    void run() override;

private:
    // One pass of the loop; false when no message came.
    bool receiveOnce(Platform::ZMIDIReceiveRecord& record);

    TVMidiInput* port;
    // The receive buffer. Kept off the thread's stack: the data listener runs
    // the whole input path on this thread.
    std::unique_ptr<uint8_t[]> buffer;
};

} // namespace Tr
