#include "midi/TVMidiInputThread.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "midi/TVMidiInput.h"

#include <exception>

namespace Tr {

namespace {

constexpr int kTimeCriticalPriority = 2;

} // namespace

TVMidiInputThread::TVMidiInputThread(TVMidiInput* inputPort)
    : ZThread("ZMIDI Input"), port(inputPort), buffer(new uint8_t[kBufferSize])
{
    setPriority(kTimeCriticalPriority);
}

TVMidiInputThread::~TVMidiInputThread()
{
    // The body reads the buffer: it has ended before the buffer goes.
    signalStop();
    if (!isCurrentThread())
        ZThread::stop();
}

bool TVMidiInputThread::stop()
{
    if (isCurrentThread()) {
        signalStop();
        return true;
    }
    signalStop();
    ZThread::stop();
    return true;
}

bool TVMidiInputThread::receiveOnce(Platform::ZMIDIReceiveRecord& record)
{
    record.buffer = buffer.get();
    record.capacity = kBufferSize;
    const TMidiHandle connection = port->getHandle();
    if (connection == 0) {
        // The port is closing; its stop request is on the way.
        sleepMillis(1);
        return true;
    }
    const uint32_t code = Platform::ZMIDI_Receive(connection, &record);
    if (code == Platform::ZMIDI_ERR_INVALID_HANDLE) {
        // The bus dropped the connection (its port went): nothing will come
        // until the port is opened again.
        port->noteLostConnection(connection);
        sleepMillis(1);
        return true;
    }
    if (code != Platform::ZMIDI_OK)
        return false;
    // Received while not started (or while stopping): dropped.
    if (!threadShouldExit() && port->isStarted())
        dispatchVirtualMidiIn(record, port);
    return true;
}

void TVMidiInputThread::run()
{
    Platform::ZMIDIReceiveRecord record{};
    while (!threadShouldExit()) {
        bool received = false;
        TString failure;
        bool failed = false;
        try {
            received = receiveOnce(record);
        } catch (const Exception& e) {
            failed = true;
            failure = e.getMessage();
        } catch (const std::exception& e) {
            failed = true;
            failure = e.what();
        } catch (...) {
            failed = true;
            failure = Exception().getMessage();
        }
        // After a stop request the port may be gone: it is not touched again.
        if (failed && !threadShouldExit()) {
            try {
                port->reportError(TString("Error in virtual MIDI input: ") + failure);
            } catch (...) {
                // Nothing may end the receive loop.
            }
            received = true;
        }
        if (!received)
            sleepMillis(0);
    }
}

} // namespace Tr
