#pragma once

// The records and result codes of the virtual MIDI bus library (win/ZMidiLib.h
// has its operations), shared with the bus that stands behind it here
// (midiworld/VirtualMidiBus.h).

#include <cstdint>

namespace Platform {

// Handle of one connection to a bus port; 0 is never a valid handle.
using ZMidiHandle = std::uintptr_t;

// Side mask of a bus port.
constexpr std::uint32_t ZMIDI_SIDE_FROM = 1; // written by its owner, read by other programs
constexpr std::uint32_t ZMIDI_SIDE_TO = 2;   // written by other programs, read by its owner
constexpr std::uint32_t ZMIDI_SIDE_BOTH = 3;

// The format value of records the program fills in.
constexpr std::uint32_t ZMIDI_RECORD_FORMAT = 0x1001;

// Kind of a received message.
constexpr std::uint32_t ZMIDI_RECEIVED_SHORT = 1;
constexpr std::uint32_t ZMIDI_RECEIVED_LONG = 2;

// Result codes.
enum : std::uint32_t {
    ZMIDI_OK = 0,
    ZMIDI_ERR_INVALID_PARAMETER = 1,
    ZMIDI_ERR_ALREADY_EXISTS = 2,
    ZMIDI_ERR_NO_SUCH_PORT = 3,
    ZMIDI_ERR_STILL_CONNECTED = 4,
    ZMIDI_ERR_INVALID_HANDLE = 5,
    ZMIDI_ERR_NOT_OUTPUT = 6,
    ZMIDI_ERR_NOT_INPUT = 7,
    ZMIDI_ERR_NO_RESOURCES = 8,
    ZMIDI_ERR_IO = 9,
    ZMIDI_ERR_NO_DATA = 10,
    ZMIDI_ERR_ALREADY_CONNECTED = 11,
    ZMIDI_ERR_NOT_CONNECTED = 12,
    ZMIDI_ERR_BUS_CONNECT = 13,
    ZMIDI_ERR_BUS_INSTALL = 14,
    ZMIDI_ERR_BUS_REMOVE = 15,
    ZMIDI_ERR_BUFFER_TOO_SMALL = 16,
    ZMIDI_ERR_VERSION_MISMATCH = 18,
};

// One bus port. Texts are NUL-terminated 16-bit strings owned by whoever made
// the record; the library's records stay valid until ZMIDI_DestroyInfo.
struct ZMIDI_PORT_INFO {
    std::uint32_t format;
    std::uint32_t directionMask;
    const char16_t* portId;
    const char16_t* fromName; // null when the port has no From side
    const char16_t* toName;   // null when the port has no To side
    std::uint32_t reserved;
    std::uint32_t portKey;    // given by the library; 0 in records the program fills
};
using PZMIDI_PORT_INFO = ZMIDI_PORT_INFO*;

// What ZMIDI_Receive fills in. buffer and capacity are set by the caller.
struct ZMIDIReceiveRecord {
    std::uint32_t kind;         // ZMIDI_RECEIVED_SHORT: shortMessage; otherwise the buffer
    std::uint32_t reserved;
    std::uint32_t shortMessage; // status in the low byte
    std::uint8_t* buffer;
    std::uint32_t byteCount;    // bytes the library stored in the buffer
    std::uint32_t capacity;
};

} // namespace Platform
