/*
 * Opens a virtual MIDI port, owns its receive thread and turns received records into listener
 * calls. The state mutex guards the port record and the thread pointer; the started flag is atomic
 * and can be cleared without it. Closing asks the thread to stop, disconnects to wake it, and then
 * ends it with the mutex released.
 */
#include "midi/TVMidiInput.h"

#include "foundation/Translate.h"
#include "midi/EZMIDIError.h"
#include "midi/MidiDeviceDescriptor.h"
#include "foundation/MidiMessageLength.h"
#include "midi/TMidiDeviceDataListener.h"
#include "midi/TVMidiInputThread.h"
#include "midi/ZMIDIFactory.h"
#include "midi/ZMidiLibrary.h"
#include "midi/ZMidiPortNames.h"

namespace Tr {

namespace {

const TString& textNotUsable()
{
    // Translated on first use, then kept for later calls.
    static const TString text = translate("Cannot open virtual MIDI port '%s'.");
    return text;
}

const TString& textOpenInputFailed()
{
    static const TString text = translate("Error opening virtual MIDI IN device '%s':");
    return text;
}

const TString& textStartUnopened()
{
    static const TString text = translate("Cannot start virtual MIDI IN if port not opened.");
    return text;
}

std::u16string applicationNameOf(const MidiDeviceDescriptor* descriptor)
{
    // A descriptor from another kind of factory gives an empty name.
    auto* factory = dynamic_cast<ZMIDIFactory*>(descriptor->getFactory());
    return factory != nullptr ? factory->getApplicationNameW() : std::u16string();
}

} // namespace

TVMidiInput::TVMidiInput(MidiDeviceDescriptor* descriptor_) : TMidiInputBase(descriptor_), started(false)
{
}

TVMidiInput::~TVMidiInput()
{
    // Done here because the base destructor runs after this class's mutex, thread and port record
    // are gone.
    close();
    // Whatever thread is left must end before the members it reads go.
    endThread();
}

void TVMidiInput::openPort()
{
    std::unique_lock<std::mutex> hold(stateMutex);
    portInfo.reset();
    // Returns without an error but with no port record, so a later start() throws.
    if (!isDriverLibraryAvailable())
        return;
    uint32_t code = ZMIDIFactory::fetchPortRecord(descriptor, portInfo);
    if (code != Platform::ZMIDI_OK) {
        portInfo.reset();
        throw EZMIDIError(code, "getting info about virtual input port");
    }
    if (!ZMIDIFactory::isUsablePort(true, portInfo.get(), applicationNameOf(descriptor))) {
        // Copied out first, since the reset frees the record that holds the name.
        const TString sideName = fromPortText(portInfo->toName);
        portInfo.reset();
        throw EMidiError(TString::format(textNotUsable().c_str(), sideName));
    }
    Platform::ZMidiHandle connection = 0;
    code = Platform::ZMIDI_Connect(portInfo.get(), &connection);
    if (code != Platform::ZMIDI_OK || connection == 0) {
        portInfo.reset();
        // A zero handle with an OK code is reported as an invalid handle, so the exception does
        // not carry a success code.
        throw EZMIDIError(code != Platform::ZMIDI_OK ? code : Platform::ZMIDI_ERR_INVALID_HANDLE,
                          TString::format(textOpenInputFailed().c_str(), getName()));
    }
    setHandle(connection);
    // startThread locks the same mutex, which is not recursive.
    hold.unlock();
    if (!startThread()) {
        // Without its thread the port cannot receive: it stays closed.
        setHandle(0);
        // The handle was cleared first, so getHandle no longer gives out a connection that is
        // being closed.
        Platform::ZMIDI_Disconnect(connection);
        hold.lock();
        portInfo.reset();
        throw EZMIDIError(Platform::ZMIDI_ERR_NO_RESOURCES, TString::format(textOpenInputFailed().c_str(), getName()));
    }
}

bool TVMidiInput::startThread()
{
    std::lock_guard<std::mutex> hold(stateMutex);
    if (!thread)
        thread = std::make_unique<TVMidiInputThread>(this);
    if (!thread->start()) {
        // With the object dropped, hasReceiveThread() gives false and the next open makes a new
        // thread.
        thread.reset();
        return false;
    }
    return true;
}

void TVMidiInput::endThread()
{
    std::unique_ptr<TVMidiInputThread> ending;
    {
        std::lock_guard<std::mutex> hold(stateMutex);
        // Moved out under the mutex but ended outside it: a delivery still running may call
        // start() or hasReceiveThread(), which need the mutex.
        ending = std::move(thread);
    }
    if (!ending)
        return;
    if (ending->isCurrentThread()) {
        // Closed from its own delivery: the thread sees the stop request when
        // the delivery returns, touches the port no more and deletes itself.
        ending->signalStop();
        // On true the thread object deletes itself, so ownership is given up; on false it is
        // deleted here on return.
        if (ending->setAutoDelete(true))
            ending.release();
        return;
    }
    ending->stop();
}

bool TVMidiInput::closePort(TMidiHandle oldHandle)
{
    stop();
    {
        // Requested before the disconnect, so the woken thread already finds the stop request.
        std::lock_guard<std::mutex> hold(stateMutex);
        if (thread)
            thread->signalStop();
    }
    // Disconnecting wakes a receive that is waiting for data.
    if (isDriverLibraryAvailable())
        Platform::ZMIDI_Disconnect(oldHandle);
    endThread();
    std::lock_guard<std::mutex> hold(stateMutex);
    // Freed last: the thread has ended by now or, when closing from its own delivery, touches the
    // port no more.
    portInfo.reset();
    return true;
}

void TVMidiInput::start()
{
    std::lock_guard<std::mutex> hold(stateMutex);
    if (getHandle() == 0 || !portInfo)
        throw EMidiError(textStartUnopened());
    started.store(true);
}

void TVMidiInput::stop()
{
    // The connection and the thread stay, so start() can follow without reopening.
    started.store(false);
}

bool TVMidiInput::isLost() const
{
    const TMidiHandle current = getHandle();
    // Compares handles, so a loss noted for connection 5 no longer counts once the port is open as
    // 7.
    return current != 0 && lostConnection.load() == current;
}

bool TVMidiInput::hasReceiveThread() const
{
    std::lock_guard<std::mutex> hold(stateMutex);
    return thread != nullptr;
}

// Applies the same listener and real-time byte rules as the base class, always with time 0.
// Nothing is caught here, so whatever the listener throws reaches the caller.
void dispatchVirtualMidiIn(const Platform::ZMIDIReceiveRecord& record, TVMidiInput* port)
{
    TMidiDeviceDataListener* listener = port->getDataListener();
    if (listener == nullptr)
        return;
    if (record.kind == Platform::ZMIDI_RECEIVED_SHORT) {
        const uint32_t packed = record.shortMessage;
        const uint8_t status = static_cast<uint8_t>(packed);
        if (status == 0xFE && !port->getPassActiveSensing())
            return;
        if (status == 0xF8 && !port->getPassClock())
            return;
        const uint8_t bytes[4] = {status, static_cast<uint8_t>(packed >> 8), static_cast<uint8_t>(packed >> 16),
                                  static_cast<uint8_t>(packed >> 24)};
        listener->onMidiData(port, 0, 0, bytes, static_cast<uint32_t>(midiMessageLength(status)));
        return;
    }
    // A count beyond the buffer would make the listener read past it.
    if (record.byteCount > record.capacity || (record.byteCount != 0 && record.buffer == nullptr))
        throw EZMIDIError(Platform::ZMIDI_ERR_BUFFER_TOO_SMALL, TString());
    // With a count of 0 the buffer may be null, so the listener must go by the count.
    listener->onMidiData(port, 0, 0, record.buffer, record.byteCount);
}

} // namespace Tr
