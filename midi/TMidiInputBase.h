#pragma once

#include "midi/TMidiDeviceBase.h"

#include <atomic>
#include <cstdint>

namespace Tr {

class TMidiDeviceDataListener;

// An input port. Delivers to its one data listener on the layer's delivery
// thread; the two high-rate real-time bytes can be dropped at the port.
class TMidiInputBase : public TMidiDeviceBase {
public:
    explicit TMidiInputBase(MidiDeviceDescriptor* descriptor);
    ~TMidiInputBase() override;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isStarted() const = 0;
    virtual bool getPassActiveSensing() const;
    virtual void setPassActiveSensing(bool pass);
    virtual bool getPassClock() const;
    virtual void setPassClock(bool pass);
    virtual void setDataListener(TMidiDeviceDataListener* listener);

    TMidiDeviceDataListener* getDataListener() const { return dataListener.load(std::memory_order_acquire); }

    // The delivery rule every layer follows, for a short message in packed
    // form (status in the lowest byte): nothing without a listener; 0xFE and
    // 0xF8 dropped unless passed; otherwise the bytes with the length that
    // the status byte gives (0 included). Never throws: whatever the listener
    // throws is reported through the process-wide error callback.
    void deliverShortMessage(uint32_t time, uint32_t packed);
    // The same for long data: the buffer and its count, also a count of 0.
    void deliverLongData(uint32_t time, const uint8_t* data, uint32_t length);

protected:
    std::atomic<TMidiDeviceDataListener*> dataListener;
    std::atomic<bool> passActiveSensing;
    std::atomic<bool> passClock;
};

} // namespace Tr
