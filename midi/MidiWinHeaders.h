#pragma once

#include "platform/winbase/WinMMTypes.h"

#include <cstdint>

namespace Tr {

// One driver buffer header with its own data buffer. dwUser points back to
// the object, so a completion callback finds it from the header alone.
class TMidiHdrBase {
public:
    explicit TMidiHdrBase(uint32_t size);
    virtual void prepare(Platform::MidiInHandle handle) = 0;
    virtual void unprepare(Platform::MidiInHandle handle) = 0;
    virtual ~TMidiHdrBase();

    TMidiHdrBase(const TMidiHdrBase&) = delete;
    TMidiHdrBase& operator=(const TMidiHdrBase&) = delete;

    Platform::MidiHdr header;
    // Input: prepared flag (0/1). Output: position in the port's pending list,
    // -1 not registered yet, -2 finished by the driver before it was registered.
    int32_t state;
};

// A system-exclusive input buffer. prepare queues it with the driver.
class TMidiInHdr : public TMidiHdrBase {
public:
    explicit TMidiInHdr(uint32_t size);
    // Prepares it once, then hands it to the driver; throws EMidiError.
    void prepare(Platform::MidiInHandle handle) override;
    void unprepare(Platform::MidiInHandle handle) override;
    bool isPrepared() const { return state != 0; }
};

// One long output message.
class TMidiOutHdr : public TMidiHdrBase {
public:
    explicit TMidiOutHdr(uint32_t size);
    // Throws EMidiError.
    void prepare(Platform::MidiOutHandle handle) override;
    void unprepare(Platform::MidiOutHandle handle) override;
};

} // namespace Tr
