/*
 * Hands incoming MIDI to the single registered listener on the calling thread, after dropping the
 * two real-time bytes that are switched off. The listener pointer and both switches are atomics,
 * so other threads may change them while deliveries run. What a listener throws is caught here and
 * turned into a global error report.
 */
#include "midi/TMidiInputBase.h"

#include "foundation/ErrorMessageCallback.h"
#include "foundation/Exception.h"
#include "foundation/MidiMessageLength.h"
#include "midi/TMidiDeviceDataListener.h"

#include <exception>

namespace Tr {

TMidiInputBase::TMidiInputBase(MidiDeviceDescriptor* descriptor_)
    : TMidiDeviceBase(descriptor_), dataListener(nullptr), passActiveSensing(true), passClock(true)
{
}

TMidiInputBase::~TMidiInputBase() = default;

bool TMidiInputBase::getPassActiveSensing() const
{
    // Relaxed order is enough because the flag guards no other data.
    return passActiveSensing.load(std::memory_order_relaxed);
}

void TMidiInputBase::setPassActiveSensing(bool pass)
{
    passActiveSensing.store(pass, std::memory_order_relaxed);
}

bool TMidiInputBase::getPassClock() const
{
    return passClock.load(std::memory_order_relaxed);
}

void TMidiInputBase::setPassClock(bool pass)
{
    passClock.store(pass, std::memory_order_relaxed);
}

void TMidiInputBase::setDataListener(TMidiDeviceDataListener* listener)
{
    // Pairs with the acquire load in getDataListener. A delivery that has already loaded the old
    // pointer may still call that listener after this returns.
    dataListener.store(listener, std::memory_order_release);
}

namespace {

void reportDeliveryFailure(const char* text)
{
    // Building the text or reporting it may itself throw.
    try {
        reportGlobalError(TString("Error in MIDI input: ") + text);
    } catch (...) {
        // Nothing may leave a delivery thread.
    }
}

} // namespace

void TMidiInputBase::deliverShortMessage(uint32_t time, uint32_t packed)
{
    if (packed == 0xFE && !getPassActiveSensing())
        return;
    if (packed == 0xF8 && !getPassClock())
        return;
    // Loaded once, so the null check and the call use the same pointer even if the listener is
    // replaced in between.
    TMidiDeviceDataListener* listener = getDataListener();
    if (listener == nullptr)
        return;
    // 0x00643C90 unpacks to 90 3C 64 00; the status 0x90 then decides how many of these count.
    const uint8_t bytes[4] = {static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                              static_cast<uint8_t>(packed >> 16), static_cast<uint8_t>(packed >> 24)};
    const int32_t length = midiMessageLength(bytes[0]);
    try {
        listener->onMidiData(this, time, 0, bytes, static_cast<uint32_t>(length));
    } catch (const std::exception& e) {
        reportDeliveryFailure(e.what());
    } catch (...) {
        reportDeliveryFailure("unknown error");
    }
}

void TMidiInputBase::deliverLongData(uint32_t time, const uint8_t* data, uint32_t length)
{
    TMidiDeviceDataListener* listener = getDataListener();
    if (listener == nullptr)
        return;
    try {
        listener->onMidiData(this, time, 0, data, length);
    } catch (const std::exception& e) {
        reportDeliveryFailure(e.what());
    } catch (...) {
        reportDeliveryFailure("unknown error");
    }
}

} // namespace Tr
