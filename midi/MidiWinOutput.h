#pragma once

#include "foundation/ZList.h"
#include "foundation/ZLock.h"
#include "midi/TMidiOutputBase.h"
#include "platform/winbase/WinMMTypes.h"

#include <atomic>

namespace Tr {

class TMidiOutHdr;

// A system MIDI output port. Long messages go to the driver in headers that
// live until the driver hands them back (MOM_DONE).
class TMidiOutputWin : public TMidiOutputBase {
public:
    static constexpr uint32_t kChunkSize = 1024;

    // Takes ownership of the descriptor.
    explicit TMidiOutputWin(MidiDeviceDescriptor* descriptor);
    ~TMidiOutputWin() override;

    void openPort() override;
    bool closePort(TMidiHandle oldHandle) override;
    void closeIfLost() override;
    // Closed by the driver, or a handle the driver no longer knows as a
    // device of its own (the device was unplugged).
    bool isLost() const override;
    int currentListIndex() const override;
    bool sendShortPacked(uint32_t packed) override;
    bool sendShort(uint8_t status, uint8_t data1, uint8_t data2) override;
    bool sendLong(const uint8_t* data, uint32_t length) override;
    uint32_t sendLongChunked(const uint8_t* data, uint32_t length, MidiSendProgressCallback* callback) override;
    int getPendingCount() override;

    bool isClosedByDriver() const { return driverClosed.load(); }
    // Headers handed to the driver and not yet given back.
    int getRegisteredHeaderCount();

    static void midiOutCallback(std::uintptr_t handle, uint32_t message, std::uintptr_t instance,
                                std::uintptr_t param1, std::uintptr_t param2);

private:
    void handleCallback(std::uintptr_t handle, uint32_t message, std::uintptr_t param1);
    // Disposes of the headers of an earlier opening, giving the driver a
    // moment for those it has not handed back yet.
    void waitForPendingHeaders();
    uint32_t systemIndex() const;

    std::atomic<int> pendingCount;
    std::atomic<bool> driverClosed;
    // Set when the driver refused to close: it may still hold headers.
    std::atomic<bool> driverKeptHeaders;
    ZList<TMidiOutHdr*> pendingHeaders;
    ZLock headerLock;
};

} // namespace Tr
