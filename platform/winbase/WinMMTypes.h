#pragma once

// Types and codes of the multimedia MIDI and registry calls that the MIDI port
// layer and the master make (win/WinMM.h, win/Registry.h), shared with what
// stands under those calls here (the device world, the autostart entries).
// They are this program's own, not an operating-system library's.

#include <cstddef>
#include <cstdint>

namespace Platform {

// ---- MIDI ----------------------------------------------------------------

using MMResult = std::uint32_t;

// An open port. 0 means "no handle". Values are never reused within a process.
using MidiInHandle = std::uintptr_t;
using MidiOutHandle = std::uintptr_t;

constexpr MMResult MMSYSERR_NOERROR = 0;
constexpr MMResult MMSYSERR_ERROR = 1;
constexpr MMResult MMSYSERR_BADDEVICEID = 2;
constexpr MMResult MMSYSERR_NOTENABLED = 3;
constexpr MMResult MMSYSERR_ALLOCATED = 4;
constexpr MMResult MMSYSERR_INVALHANDLE = 5;
constexpr MMResult MMSYSERR_NODRIVER = 6;
constexpr MMResult MMSYSERR_NOMEM = 7;
constexpr MMResult MMSYSERR_NOTSUPPORTED = 8;
constexpr MMResult MMSYSERR_BADERRNUM = 9;
constexpr MMResult MMSYSERR_INVALFLAG = 10;
constexpr MMResult MMSYSERR_INVALPARAM = 11;
constexpr MMResult MIDIERR_UNPREPARED = 64;
constexpr MMResult MIDIERR_STILLPLAYING = 65;
constexpr MMResult MIDIERR_NOMAP = 66;
constexpr MMResult MIDIERR_NOTREADY = 67;
constexpr MMResult MIDIERR_NODEVICE = 68;
constexpr MMResult MIDIERR_INVALIDSETUP = 69;
constexpr MMResult MIDIERR_BADOPENMODE = 70;
constexpr MMResult MIDIERR_DONT_CONTINUE = 71;

// Device number of the output mapper (device -1).
constexpr std::uint32_t MIDI_MAPPER = 0xFFFFFFFFu;

// Open flags.
constexpr std::uint32_t CALLBACK_FUNCTION = 0x30000;
constexpr std::uint32_t MIDI_IO_STATUS = 0x20;

// Callback messages.
constexpr std::uint32_t MIM_OPEN = 0x3C1;
constexpr std::uint32_t MIM_CLOSE = 0x3C2;
constexpr std::uint32_t MIM_DATA = 0x3C3;
constexpr std::uint32_t MIM_LONGDATA = 0x3C4;
constexpr std::uint32_t MIM_ERROR = 0x3C5;
constexpr std::uint32_t MIM_LONGERROR = 0x3C6;
constexpr std::uint32_t MIM_MOREDATA = 0x3CC;
constexpr std::uint32_t MOM_OPEN = 0x3C7;
constexpr std::uint32_t MOM_CLOSE = 0x3C8;
constexpr std::uint32_t MOM_DONE = 0x3C9;

// Driver messages for the device interface path (sent with a device index in
// place of a handle). SIZE: param1 points to a uint32 that receives the size
// in bytes, terminator included. PATH: param1 points to a wchar_t buffer,
// param2 is its size in bytes.
constexpr std::uint32_t DRV_QUERYDEVICEINTERFACE = 0x80C;
constexpr std::uint32_t DRV_QUERYDEVICEINTERFACESIZE = 0x80D;

// Header flags.
constexpr std::uint32_t MHDR_DONE = 0x1;
constexpr std::uint32_t MHDR_PREPARED = 0x2;
constexpr std::uint32_t MHDR_INQUEUE = 0x4;

// One buffer handed to the driver: system-exclusive input, or one long output
// message. The driver writes dwBytesRecorded (input) and dwFlags.
struct MidiHdr {
    std::uint8_t* lpData = nullptr;
    std::uint32_t dwBufferLength = 0;
    std::uint32_t dwBytesRecorded = 0;
    std::uintptr_t dwUser = 0;
    std::uint32_t dwFlags = 0;
};

// Called by the driver for MIM_* / MOM_* messages. For MIM_DATA param1 is the
// packed short message and param2 the time in ms since the input was started;
// for MIM_LONGDATA and MOM_DONE param1 is the MidiHdr pointer.
using MidiCallback = void (*)(std::uintptr_t handle, std::uint32_t message, std::uintptr_t instance,
                              std::uintptr_t param1, std::uintptr_t param2);

constexpr std::size_t MAXPNAMELEN = 32;

struct MidiInCaps {
    std::uint16_t wMid = 0;
    std::uint16_t wPid = 0;
    std::uint32_t vDriverVersion = 0;
    char szPname[MAXPNAMELEN] = {};
    std::uint32_t dwSupport = 0;
};

struct MidiOutCaps {
    std::uint16_t wMid = 0;
    std::uint16_t wPid = 0;
    std::uint32_t vDriverVersion = 0;
    char szPname[MAXPNAMELEN] = {};
    std::uint16_t wTechnology = 0;
    std::uint16_t wVoices = 0;
    std::uint16_t wNotes = 0;
    std::uint16_t wChannelMask = 0;
    std::uint32_t dwSupport = 0;
};

// ---- Registry ------------------------------------------------------------

using RegKey = std::uintptr_t;
using RegResult = long;

constexpr RegKey HKEY_CURRENT_USER = 0x80000001u;
constexpr RegKey HKEY_LOCAL_MACHINE = 0x80000002u;

constexpr RegResult ERROR_SUCCESS = 0;
constexpr RegResult ERROR_FILE_NOT_FOUND = 2;
constexpr RegResult ERROR_ACCESS_DENIED = 5;
constexpr RegResult ERROR_INVALID_HANDLE = 6;
constexpr RegResult ERROR_WRITE_FAULT = 29;
constexpr RegResult ERROR_INVALID_PARAMETER = 87;
constexpr RegResult ERROR_MORE_DATA = 234;
constexpr RegResult ERROR_NO_MORE_ITEMS = 259;

constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr std::uint32_t KEY_READ = 0x20019;
constexpr std::uint32_t KEY_WRITE = 0x20006;
constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

constexpr std::uint32_t REG_SZ = 1;

constexpr std::uint32_t REG_OPTION_NON_VOLATILE = 0;
constexpr std::uint32_t REG_CREATED_NEW_KEY = 1;
constexpr std::uint32_t REG_OPENED_EXISTING_KEY = 2;

} // namespace Platform
