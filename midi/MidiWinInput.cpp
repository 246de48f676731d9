/*
 * Opens a WinMM input port, keeps 16 buffers queued for system-exclusive data, and delivers what
 * arrives on the driver's callback thread. openPort opens the port, queues the buffers and only
 * then sets the handle; start lets data flow. Incoming data runs from midiInCallback to
 * handleCallback, which delivers it and queues a long buffer again. closePort raises driverClosed
 * first, so that new callbacks neither deliver nor requeue while the buffers are taken back. That
 * atomic flag is shared by the callback thread and the threads that open and close the port.
 */
#include "midi/MidiWinInput.h"

#include "foundation/Clock.h"
#include "foundation/ErrorMessageCallback.h"
#include "foundation/Translate.h"
#include "midi/EMidiError.h"
#include "midi/MidiDeviceDescriptor.h"
#include "midi/MidiWinErrors.h"
#include "midi/MidiWinHeaders.h"
#include "midi/OpenDeviceNames.h"
#include "platform/win/WinMM.h"

#include <exception>

namespace Tr {

namespace {

const TString& cannotOpenFormat()
{
    static const TString text = translate("Cannot open MIDI input device \"%s\":");
    return text;
}

void reportCallbackFailure(const char* text)
{
    try {
        reportGlobalError(TString("Error in MIDI input: ") + text);
    } catch (...) {
        // Nothing may leave the driver's thread.
    }
}

} // namespace

TMidiInputWin::TMidiInputWin(MidiDeviceDescriptor* descriptor_)
    : TMidiInputBase(descriptor_),
      started(false),
      driverClosed(false),
      bufferSize(kBufferSize),
      bufferCount(kBufferCount)
{
}

TMidiInputWin::~TMidiInputWin()
{
    // Closing belongs here: once the base destructor runs, virtual calls no longer reach this
    // class's closePort.
    try {
        close();
    } catch (...) {
        // A destructor has no caller to tell.
    }
    deleteBuffers();
}

void TMidiInputWin::openPort()
{
    // Cleared before midiInOpen, since handleCallback drops every message while it is set.
    driverClosed = false;
    Platform::MidiInHandle opened = 0;
    const Platform::MMResult result =
        Platform::midiInOpen(&opened, static_cast<uint32_t>(descriptor->getIndex()), &TMidiInputWin::midiInCallback,
                             reinterpret_cast<std::uintptr_t>(this),
                             Platform::CALLBACK_FUNCTION | Platform::MIDI_IO_STATUS);
    if (result != Platform::MMSYSERR_NOERROR) {
        // Some drivers report an error and still open the port.
        std::uint32_t id = 0;
        // The error stands only if no handle came back or the driver disowns it; any other answer
        // keeps the port open.
        if (opened == 0 || Platform::midiInGetID(opened, &id) == Platform::MMSYSERR_INVALHANDLE)
            throw EMidiError(winmmErrorText(result, true, TString::format(cannotOpenFormat().c_str(), getName())));
    }
    try {
        addBuffers(opened);
    } catch (...) {
        // Without its buffers the port is no use: leave it closed rather than
        // half open behind a reported failure.
        driverClosed = true;
        closeSystemPort(opened, true);
        deleteBuffers();
        throw;
    }
    setHandle(opened);
    registerOpenDeviceName(true, getName());
}

void TMidiInputWin::addBuffers(Platform::MidiInHandle handle)
{
    deleteBuffers();
    for (int i = 0; i < bufferCount; ++i) {
        TMidiInHdr* header = new TMidiInHdr(static_cast<uint32_t>(bufferSize));
        // Listed before prepare, which may throw: the cleanup in openPort then finds this header
        // too and can unprepare and free it.
        headers.add(header);
        header->prepare(handle);
    }
}

void TMidiInputWin::unprepareBuffers(Platform::MidiInHandle handle)
{
    for (int i = 0; i < headers.count; ++i)
        if (headers[i] != nullptr)
            headers[i]->unprepare(handle);
}

void TMidiInputWin::deleteBuffers()
{
    for (int i = 0; i < headers.count; ++i) {
        try {
            delete headers[i];
        } catch (...) {
        }
    }
    headers.clear();
}

bool TMidiInputWin::closeSystemPort(Platform::MidiInHandle handle, bool resetFirst)
{
    if (handle == 0)
        return true;
    if (resetFirst)
        Platform::midiInReset(handle);
    // Buffers are unprepared while the handle is still open; a reset before this makes the driver
    // return the ones it holds.
    unprepareBuffers(handle);
    Platform::MMResult result = Platform::midiInClose(handle);
    // A buffer still queued keeps the driver from closing (a port that is not
    // reset, or a callback that queued its buffer again just before the
    // reset): take the buffers back and close again.
    for (int attempt = 0; attempt < 3 && result == Platform::MIDIERR_STILLPLAYING; ++attempt) {
        Platform::midiInReset(handle);
        unprepareBuffers(handle);
        result = Platform::midiInClose(handle);
    }
    // Any result but MIDIERR_STILLPLAYING counts as closed, even another error. False tells
    // closePort that the driver may still use the buffers.
    return result != Platform::MIDIERR_STILLPLAYING;
}

bool TMidiInputWin::closePort(TMidiHandle oldHandle)
{
    const TString name = getName();
    try {
        // The exchange both makes new callbacks return at once and tells whether the driver had
        // closed the port before this call.
        const bool closedByDriver = driverClosed.exchange(true);
        started = false;
        // A port the driver closed itself, or one whose name contains "yoke", is closed without a
        // first reset; closeSystemPort still resets it if the driver answers that buffers are
        // queued.
        const bool reset = !closedByDriver && !name.contains("yoke", true);
        if (closeSystemPort(oldHandle, reset)) {
            // A callback that passed its driverClosed check earlier may still be reading a buffer;
            // this gives it a moment to finish before the buffers are freed.
            sleepMillis(1);
            deleteBuffers();
        } else {
            // The driver kept the port and its buffers: they must outlive it,
            // so they are given up rather than freed.
            headers.clear();
        }
    } catch (...) {
        unregisterOpenDeviceName(true, name);
        throw;
    }
    unregisterOpenDeviceName(true, name);
    return true;
}

void TMidiInputWin::closeIfLost()
{
    // Goes by the driverClosed flag alone, while isLost also asks whether the driver still knows
    // the handle.
    if (isOpen() && driverClosed)
        close();
}

bool TMidiInputWin::isLost() const
{
    const TMidiHandle current = getHandle();
    return current != 0 && (driverClosed || !driverKnowsHandle(current, true));
}

int TMidiInputWin::currentListIndex() const
{
    return driverListIndex(getHandle(), /*isInput*/ true);
}

void TMidiInputWin::start()
{
    const TMidiHandle current = getHandle();
    if (current == 0)
        return;
    const Platform::MMResult result = Platform::midiInStart(current);
    if (result != Platform::MMSYSERR_NOERROR)
        throw EMidiError(winmmErrorText(result, true, TString()));
    started = true;
}

void TMidiInputWin::stop()
{
    const TMidiHandle current = getHandle();
    if (current == 0 || driverClosed)
        return;
    Platform::midiInStop(current);
    started = false;
}

bool TMidiInputWin::isStarted() const
{
    return started;
}

void TMidiInputWin::midiInCallback(std::uintptr_t handle, uint32_t message, std::uintptr_t instance,
                                   std::uintptr_t param1, std::uintptr_t param2)
{
    // The instance value is the object pointer that openPort passed to midiInOpen.
    TMidiInputWin* port = reinterpret_cast<TMidiInputWin*>(instance);
    if (port == nullptr)
        return;
    try {
        port->handleCallback(handle, message, param1, param2);
    } catch (const std::exception& e) {
        reportCallbackFailure(e.what());
    } catch (...) {
        reportCallbackFailure("unknown error");
    }
}

void TMidiInputWin::handleCallback(std::uintptr_t handle, uint32_t message, std::uintptr_t param1,
                                   std::uintptr_t param2)
{
    if (driverClosed)
        return;
    switch (message) {
    case Platform::MIM_CLOSE:
        driverClosed = true;
        break;
    case Platform::MIM_DATA:
    case Platform::MIM_ERROR:
    case Platform::MIM_MOREDATA:
        // For these messages param1 holds the packed MIDI bytes and param2 the time in
        // milliseconds since midiInStart.
        deliverShortMessage(static_cast<uint32_t>(param2), static_cast<uint32_t>(param1));
        break;
    case Platform::MIM_LONGDATA:
    case Platform::MIM_LONGERROR: {
        Platform::MidiHdr* header = reinterpret_cast<Platform::MidiHdr*>(param1);
        if (header == nullptr)
            break;
        deliverLongData(static_cast<uint32_t>(param2), header->lpData, header->dwBytesRecorded);
        // Checked again because closing may have begun during the delivery; a buffer queued now
        // would keep midiInClose from succeeding.
        if (!driverClosed) {
            header->dwBytesRecorded = 0;
            Platform::midiInAddBuffer(handle, header, sizeof(*header));
        }
        break;
    }
    default:
        break;
    }
}

} // namespace Tr
