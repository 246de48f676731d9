/*
 * Opens a WinMM output port and sends short messages directly and long ones in heap-allocated
 * headers. sendLong prepares a header, hands it to the driver and then registers it in
 * pendingHeaders; the driver's MOM_DONE reaches handleCallback, which unprepares it. Either thread
 * can get to the header first, so its state, guarded by headerLock, decides which of them frees
 * it. pendingCount tracks long messages under way for sendLongChunked and closePort. Headers still
 * listed after a close are dealt with by waitForPendingHeaders, at the next open or in the
 * destructor.
 */
#include "midi/MidiWinOutput.h"

#include "foundation/Clock.h"
#include "foundation/ErrorMessageCallback.h"
#include "foundation/Translate.h"
#include "midi/EMidiError.h"
#include "midi/MidiDeviceDescriptor.h"
#include "midi/MidiSendProgressCallback.h"
#include "midi/MidiWinErrors.h"
#include "midi/MidiWinFactory.h"
#include "midi/MidiWinHeaders.h"
#include "midi/OpenDeviceNames.h"
#include "platform/win/WinMM.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace Tr {

namespace {

const TString& cannotOpenFormat()
{
    static const TString text = translate("Cannot open MIDI output device \"%s\":");
    return text;
}

void reportCallbackFailure(const char* text)
{
    try {
        reportGlobalError(TString("Error in MIDI output: ") + text);
    } catch (...) {
        // Nothing may leave the driver's thread.
    }
}

} // namespace

TMidiOutputWin::TMidiOutputWin(MidiDeviceDescriptor* descriptor_)
    : TMidiOutputBase(descriptor_), pendingCount(0), driverClosed(false), driverKeptHeaders(false)
{
}

TMidiOutputWin::~TMidiOutputWin()
{
    try {
        close();
    } catch (...) {
        // A destructor has no caller to tell.
    }
    // Comes after close, whose reset makes the driver hand messages back, so few or no headers
    // should be left to wait for.
    waitForPendingHeaders();
}

uint32_t TMidiOutputWin::systemIndex() const
{
    int index = descriptor->getIndex();
    // With the mapper in the list, entry 0 becomes -1 and so MIDI_MAPPER, and entry 1 becomes
    // system device 0. Without it the index is used as it stands.
    MidiWinFactory* factory = dynamic_cast<MidiWinFactory*>(descriptor->getFactory());
    if (factory != nullptr && factory->hasMapper())
        --index; // index 0 is the mapper, device -1
    return index < 0 ? Platform::MIDI_MAPPER : static_cast<uint32_t>(index);
}

void TMidiOutputWin::waitForPendingHeaders()
{
    if (driverKeptHeaders)
        return; // freeing them now could hand the driver freed memory
    bool anyRegistered = false;
    {
        ZLockGuard guard(headerLock);
        for (int i = 0; i < pendingHeaders.count; ++i)
            anyRegistered = anyRegistered || pendingHeaders[i] != nullptr;
    }
    // The wait is outside the lock, so a completion arriving now can still
    // free its own header.
    if (anyRegistered)
        sleepMillis(200);
    ZLockGuard guard(headerLock);
    for (int i = 0; i < pendingHeaders.count; ++i) {
        try {
            // Slots of headers already returned are null, and deleting null does nothing.
            delete pendingHeaders[i];
        } catch (...) {
        }
    }
    pendingHeaders.clear();
}

void TMidiOutputWin::openPort()
{
    driverClosed = false;
    // Runs before midiOutOpen so that headers of an earlier opening do not mix with those of the
    // new one.
    waitForPendingHeaders();
    pendingCount = 0;
    Platform::MidiOutHandle opened = 0;
    const Platform::MMResult result =
        Platform::midiOutOpen(&opened, systemIndex(), &TMidiOutputWin::midiOutCallback,
                              reinterpret_cast<std::uintptr_t>(this), Platform::CALLBACK_FUNCTION);
    // An error result is passed over when a handle came back and a zero short message sent to it
    // is not answered with MMSYSERR_INVALHANDLE.
    if (result != Platform::MMSYSERR_NOERROR) {
        // Some drivers report an error and still open the port.
        if (opened == 0 || Platform::midiOutShortMsg(opened, 0) == Platform::MMSYSERR_INVALHANDLE)
            throw EMidiError(winmmErrorText(result, false, TString::format(cannotOpenFormat().c_str(), getName())));
    }
    setHandle(opened);
    registerOpenDeviceName(false, getName());
}

bool TMidiOutputWin::closePort(TMidiHandle oldHandle)
{
    if (oldHandle != 0) {
        // The driver refuses to close while it holds messages: take them back first.
        if (pendingCount > 0)
            Platform::midiOutReset(oldHandle);
        Platform::MMResult result = Platform::midiOutClose(oldHandle);
        // A send that was under way when the handle was cleared may have
        // queued one more message after the reset.
        for (int attempt = 0; attempt < 3 && result == Platform::MIDIERR_STILLPLAYING; ++attempt) {
            Platform::midiOutReset(oldHandle);
            result = Platform::midiOutClose(oldHandle);
        }
        // The port still counts as closed, but from now on waitForPendingHeaders leaves the listed
        // headers alone, since the driver may yet use them.
        if (result == Platform::MIDIERR_STILLPLAYING)
            driverKeptHeaders = true;
    }
    pendingCount = 0;
    return true;
}

void TMidiOutputWin::closeIfLost()
{
    if (isOpen() && driverClosed)
        close();
}

bool TMidiOutputWin::isLost() const
{
    const TMidiHandle current = getHandle();
    return current != 0 && (driverClosed || !driverKnowsHandle(current, false));
}

int TMidiOutputWin::currentListIndex() const
{
    return driverListIndex(getHandle(), /*isInput*/ false);
}

bool TMidiOutputWin::sendShortPacked(uint32_t packed)
{
    return Platform::midiOutShortMsg(getHandle(), packed) == Platform::MMSYSERR_NOERROR;
}

bool TMidiOutputWin::sendShort(uint8_t status, uint8_t data1, uint8_t data2)
{
    // Status goes into the lowest byte: 0x90, 0x3C, 0x40 become 0x00403C90.
    const uint32_t packed = static_cast<uint32_t>(status) | (static_cast<uint32_t>(data1) << 8) |
                            (static_cast<uint32_t>(data2) << 16);
    return Platform::midiOutShortMsg(getHandle(), packed) == Platform::MMSYSERR_NOERROR;
}

bool TMidiOutputWin::sendLong(const uint8_t* data, uint32_t length)
{
    const TMidiHandle current = getHandle();
    if (current == 0 || length == 0 || data == nullptr || driverClosed)
        return false;
    TMidiOutHdr* header = new TMidiOutHdr(length);
    // The data is copied, so the caller may reuse its own buffer as soon as this method returns.
    std::memcpy(header->header.lpData, data, length);
    try {
        header->prepare(current);
    } catch (...) {
        delete header;
        // Closed by another thread while this send was under way: the port
        // is simply no longer open.
        if (getHandle() != current)
            return false;
        throw;
    }
    // After a successful call MOM_DONE may arrive on the driver's thread before the next line
    // runs. After a failed one the header still belongs to this thread, which unprepares and frees
    // it.
    if (Platform::midiOutLongMsg(current, &header->header, sizeof(header->header)) != Platform::MMSYSERR_NOERROR) {
        header->unprepare(current);
        delete header;
        return false;
    }
    bool finishedEarly = false;
    {
        ZLockGuard guard(headerLock);
        // handleCallback may already have counted this message down; from 0 the count then goes to
        // -1 and back to 0 here.
        ++pendingCount;
        if (header->state == -1) {
            // A null slot left by a finished header is reused. Entries are not shifted, because
            // each header's state stores its position.
            int position = pendingHeaders.indexOf(nullptr);
            if (position < 0) {
                pendingHeaders.add(header);
                position = pendingHeaders.count - 1;
            } else {
                pendingHeaders.set(position, header);
            }
            header->state = position;
        } else {
            finishedEarly = true; // the driver was quicker than this thread
        }
    }
    if (finishedEarly)
        delete header;
    // True means that the driver accepted the message, not that it has finished playing it.
    return true;
}

uint32_t TMidiOutputWin::sendLongChunked(const uint8_t* data, uint32_t length, MidiSendProgressCallback* callback)
{
    uint32_t sent = 0;
    bool goOn = true;
    while (length > 0) {
        if (driverClosed)
            break;
        if (callback != nullptr) {
            // With a callback, more than 10 pending messages hold the next piece back:
            // sendProgress is called over and over until the count falls to 10 or goOn turns
            // false. Without a callback there is no such wait.
            while (getPendingCount() > 10) {
                callback->sendProgress(this, goOn);
                if (!goOn)
                    return sent;
            }
        }
        // 2500 bytes go out as 1024, 1024 and 452, with a sendProgress call after each of the
        // first two pieces but none after the last.
        const uint32_t piece = std::min(kChunkSize, length);
        if (!sendLong(data, piece))
            break;
        data += piece;
        sent += piece;
        length -= piece;
        if (callback != nullptr) {
            if (length == 0)
                break;
            callback->sendProgress(this, goOn);
            if (!goOn)
                break;
        }
    }
    // Counts only bytes in pieces that sendLong accepted, so a result below the requested length
    // means an early stop.
    return sent;
}

int TMidiOutputWin::getPendingCount()
{
    return pendingCount;
}

int TMidiOutputWin::getRegisteredHeaderCount()
{
    ZLockGuard guard(headerLock);
    int registered = 0;
    for (int i = 0; i < pendingHeaders.count; ++i)
        if (pendingHeaders[i] != nullptr)
            ++registered;
    return registered;
}

void TMidiOutputWin::midiOutCallback(std::uintptr_t handle, uint32_t message, std::uintptr_t instance,
                                     std::uintptr_t param1, std::uintptr_t)
{
    TMidiOutputWin* port = reinterpret_cast<TMidiOutputWin*>(instance);
    if (port == nullptr)
        return;
    try {
        port->handleCallback(handle, message, param1);
    } catch (const std::exception& e) {
        reportCallbackFailure(e.what());
    } catch (...) {
        reportCallbackFailure("unknown error");
    }
}

void TMidiOutputWin::handleCallback(std::uintptr_t handle, uint32_t message, std::uintptr_t param1)
{
    if (message == Platform::MOM_CLOSE) {
        driverClosed = true;
        return;
    }
    if (message != Platform::MOM_DONE)
        return;
    --pendingCount;
    Platform::MidiHdr* returned = reinterpret_cast<Platform::MidiHdr*>(param1);
    TMidiOutHdr* header = returned != nullptr ? reinterpret_cast<TMidiOutHdr*>(returned->dwUser) : nullptr;
    if (header == nullptr)
        return;
    // Must come before the state changes: once the sender sees -2 it may delete the header at any
    // moment.
    header->unprepare(handle);
    bool owned = false;
    {
        ZLockGuard guard(headerLock);
        if (header->state >= 0) {
            // With the slot emptied, waitForPendingHeaders no longer finds this header and
            // sendLong can reuse the position.
            pendingHeaders.set(header->state, nullptr);
            owned = true;
        } else if (header->state == -1) {
            header->state = -2; // the sender frees it once it sees this
        }
    }
    if (owned)
        delete header;
}

} // namespace Tr
