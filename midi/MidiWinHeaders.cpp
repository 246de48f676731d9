/*
 * Wraps WinMM buffer headers: the constructor allocates the data buffer, prepare readies it with
 * the driver, unprepare undoes that, and the destructor frees it. Unprepare has to come before
 * destruction, because the destructor does not contact the driver.
 */
#include "midi/MidiWinHeaders.h"

#include "midi/EMidiError.h"
#include "midi/MidiWinErrors.h"
#include "platform/win/WinMM.h"

namespace Tr {

TMidiHdrBase::TMidiHdrBase(uint32_t size) : header(), state(0)
{
    // Size 0 leaves lpData null, and delete[] on null does nothing.
    if (size > 0) {
        header.lpData = new uint8_t[size]();
        header.dwBufferLength = size;
    }
    header.dwUser = reinterpret_cast<std::uintptr_t>(this);
}

TMidiHdrBase::~TMidiHdrBase()
{
    delete[] header.lpData;
}

TMidiInHdr::TMidiInHdr(uint32_t size) : TMidiHdrBase(size) {}

void TMidiInHdr::prepare(Platform::MidiInHandle handle)
{
    // Only a header in state 0 is prepared; a call on one already prepared just queues it again.
    if (state == 0) {
        header.dwFlags = 0;
        const Platform::MMResult result = Platform::midiInPrepareHeader(handle, &header, sizeof(header));
        if (result != Platform::MMSYSERR_NOERROR)
            throw EMidiError(winmmErrorText(result, true, TString()));
        // Set before queueing: if midiInAddBuffer fails, the header still counts as prepared and
        // needs unprepare.
        state = 1;
    }
    header.dwBytesRecorded = 0;
    const Platform::MMResult result = Platform::midiInAddBuffer(handle, &header, sizeof(header));
    if (result != Platform::MMSYSERR_NOERROR)
        throw EMidiError(winmmErrorText(result, true, TString()));
}

void TMidiInHdr::unprepare(Platform::MidiInHandle handle)
{
    Platform::midiInUnprepareHeader(handle, &header, sizeof(header));
    state = 0;
}

TMidiOutHdr::TMidiOutHdr(uint32_t size) : TMidiHdrBase(size)
{
    // Position 0 is a valid list slot, so the base class's 0 cannot stand for an unregistered
    // header here.
    state = -1;
}

void TMidiOutHdr::prepare(Platform::MidiOutHandle handle)
{
    const Platform::MMResult result = Platform::midiOutPrepareHeader(handle, &header, sizeof(header));
    if (result != Platform::MMSYSERR_NOERROR)
        throw EMidiError(winmmErrorText(result, false, TString()));
}

void TMidiOutHdr::unprepare(Platform::MidiOutHandle handle)
{
    Platform::midiOutUnprepareHeader(handle, &header, sizeof(header));
}

} // namespace Tr
