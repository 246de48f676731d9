#pragma once

// Buffer-header checks and flag changes shared by the files that make up
// MidiWorld; nothing outside them includes this.

#include "platform/winbase/WinMMTypes.h"

namespace Platform::MidiWorldInternal {

inline bool hasBuffer(const MidiHdr* header)
{
    return header != nullptr && header->lpData != nullptr && header->dwBufferLength != 0;
}

// Whether a header may be handed to the driver for sending or filling.
inline MMResult checkQueueable(const MidiHdr* header)
{
    if (!hasBuffer(header))
        return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & MHDR_PREPARED))
        return MIDIERR_UNPREPARED;
    if (header->dwFlags & MHDR_INQUEUE)
        return MIDIERR_STILLPLAYING;
    return MMSYSERR_NOERROR;
}

inline void markQueued(MidiHdr* header)
{
    header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
}

inline void markDone(MidiHdr* header)
{
    header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
}

} // namespace Platform::MidiWorldInternal
