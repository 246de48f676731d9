#pragma once

#include "platform/win/ZMidiLib.h"

namespace Tr {

// Holds one port record of the virtual MIDI bus library and destroys it with
// the library when the holder goes or takes another record.
class ref_PZMIDI_PORT_INFO {
public:
    explicit ref_PZMIDI_PORT_INFO(Platform::PZMIDI_PORT_INFO record = nullptr) : info(record) {}
    ~ref_PZMIDI_PORT_INFO() { reset(); }

    ref_PZMIDI_PORT_INFO(const ref_PZMIDI_PORT_INFO&) = delete;
    ref_PZMIDI_PORT_INFO& operator=(const ref_PZMIDI_PORT_INFO&) = delete;

    Platform::PZMIDI_PORT_INFO get() const { return info; }
    Platform::PZMIDI_PORT_INFO operator->() const { return info; }
    explicit operator bool() const { return info != nullptr; }
    // For the library's out parameter; destroys the record held so far.
    Platform::PZMIDI_PORT_INFO* receive()
    {
        reset();
        return &info;
    }
    // Hands the record over without destroying it.
    Platform::PZMIDI_PORT_INFO release()
    {
        Platform::PZMIDI_PORT_INFO old = info;
        info = nullptr;
        return old;
    }
    // Destroys the held record (if any) and holds this one.
    void reset(Platform::PZMIDI_PORT_INFO record = nullptr);

private:
    Platform::PZMIDI_PORT_INFO info;
};

} // namespace Tr
