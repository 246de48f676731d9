// Controller discovery: lifetime, requests for a pass, the thread's loop
// between passes, the input filter and the names of units.

#include "app/core/VNX7DeviceDiscovery.h"

#include "app/core/PortOpenRequests.h"
#include "app/core/TCXMaster.h"
#include "foundation/ErrorMessageCallback.h"
#include "midi/MMDevIn.h"
#include "midi/MidiManager.h"

#include <algorithm>
#include <exception>

namespace Tr {

namespace {

constexpr int kIdentityReplyLength = 17;

void reportSafely(const char* what)
{
    try {
        reportGlobalError(TString("VNX7_DeviceDiscovery: ") + what);
    } catch (...) {
        // Nothing may leave the discovery thread.
    }
}

} // namespace

VNX7DeviceDiscovery::VNX7DeviceDiscovery(const Timing& timing_)
    : ZThread("VNX7_DeviceDiscovery"),
      timing(timing_),
      openRequests(PortOpenRequests::watch(*MidiManager::getInstance()))
{
    MidiManager::getInstance()->addDeviceListListener(this);
}

VNX7DeviceDiscovery::~VNX7DeviceDiscovery()
{
    {
        // The flag is set under startLock: a wake() that got the lock first has finished its start
        // and is stopped below, and a later one sees the flag and starts nothing.
        std::lock_guard<std::mutex> guard(startLock);
        destroying = true;
    }
    if (MidiManager::hasInstance())
        MidiManager::getInstance()->removeDeviceListListener(this);
    setAutoDelete(false);
    signalStop();
    stop();
    // A pass that was stopped may have left the filter registered; removing it
    // waits for every call of it in progress.
    removeOwnFilter();
}

// ---------------------------------------------------------------------------
// Requests

void VNX7DeviceDiscovery::setEnabled(bool enable)
{
    // The exchange lets only a call that really changes the value go on, so disabling twice stops
    // the thread once. After enabling, the next wake() starts it.
    if (enabled.exchange(enable) == enable)
        return;
    if (!enable)
        signalStop();
}

void VNX7DeviceDiscovery::requestScan()
{
    // The flag falls in runPass(), after the listeners heard of the start. Until then repeated
    // calls only ask for the same pass again; afterwards requestPass() and device list changes are
    // the ways to get one.
    if (!firstPassPending.load())
        return;
    // The flag must be up before wake() sets the event. The other way round, the thread could
    // wake, find no request and go back to waiting.
    newPassWanted.store(true);
    wake();
}

void VNX7DeviceDiscovery::requestPass()
{
    newPassWanted.store(true);
    wake();
}

void VNX7DeviceDiscovery::midiDeviceListChanged()
{
    newPassWanted.store(true);
    wake();
}

void VNX7DeviceDiscovery::wake()
{
    // While disabled, a request stays noted in newPassWanted; the pass is made when a wake() after
    // enabling starts the thread.
    if (!enabled.load())
        return;
    replyEvent.set();
    // A rescan that the thread itself ran: the flag is enough (and starting
    // from inside the body would withdraw a stop request).
    if (isCurrentThread())
        return;
    std::lock_guard<std::mutex> guard(startLock);
    if (!destroying)
        start(); // nothing when it runs and was not asked to stop
}

void VNX7DeviceDiscovery::signalStop()
{
    // The stop request comes before the event, so a thread waiting on replyEvent wakes to find
    // threadShouldExit() true.
    ZThread::signalStop();
    replyEvent.set();
}

void VNX7DeviceDiscovery::removeOwnFilter()
{
    if (MidiManager::hasInstance())
        MidiManager::getInstance()->removeInputFilter(this);
}

// ---------------------------------------------------------------------------
// Listeners and records

void VNX7DeviceDiscovery::addListener(TVNX7DeviceDiscoveryListener* listener)
{
    std::lock_guard<std::mutex> guard(lock);
    // Null and a listener already in the list are ignored, so each listener is told once per
    // event.
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void VNX7DeviceDiscovery::removeListener(TVNX7DeviceDiscoveryListener* listener)
{
    std::lock_guard<std::mutex> guard(lock);
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

std::vector<TVNX7DeviceDiscoveryListener*> VNX7DeviceDiscovery::listenersLastFirst() const
{
    std::lock_guard<std::mutex> guard(lock);
    // The copy lets the callbacks run without the lock, so a listener may add or remove listeners
    // from inside its call. One removed after the copy was made is still called this time.
    return std::vector<TVNX7DeviceDiscoveryListener*>(listeners.rbegin(), listeners.rend());
}

std::vector<VNX7_DiscoveryData> VNX7DeviceDiscovery::copyUnitRecords() const
{
    std::lock_guard<std::mutex> guard(lock);
    std::vector<VNX7_DiscoveryData> copies;
    copies.reserve(unitRecords.size());
    for (const auto& record : unitRecords)
        copies.push_back(*record);
    return copies;
}

int32_t VNX7DeviceDiscovery::countCompleteUnits() const
{
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<int32_t>(std::count_if(unitRecords.begin(), unitRecords.end(),
                                              [](const auto& record) { return record->isUsable(); }));
}

VNX7DeviceDiscovery::ProbeRecord* VNX7DeviceDiscovery::findRecordByInput(int32_t inputIndex) const
{
    // The caller holds the lock. The filter gets only a port index, so records are matched by the
    // index of their input; a record without input never matches.
    for (const auto& probe : probeRecords)
        if (probe->data.input != nullptr && probe->data.input->getIndex() == inputIndex)
            return probe.get();
    return nullptr;
}

VNX7_DiscoveryData* VNX7DeviceDiscovery::findRecordByPath(const TString& path) const
{
    for (const auto& record : unitRecords)
        if (record->interfacePath.equals(path))
            return record.get();
    return nullptr;
}

// ---------------------------------------------------------------------------
// Names

bool VNX7DeviceDiscovery::isUnitPortName(const TString& name)
{
    return name.contains("VNX.7d", true) || name.contains("VNX.7m", true);
}

TString VNX7DeviceDiscovery::typeName(const VNX7_DiscoveryData& record)
{
    switch (record.type) {
    case VNX7_DiscoveryData::kDeck:
        return "VNX.7d";
    case VNX7_DiscoveryData::kMixer:
        return "VNX.7m";
    default:
        return "unknown";
    }
}

TString VNX7DeviceDiscovery::identifierText(const VNX7_DiscoveryData& record)
{
    switch (record.type) {
    case VNX7_DiscoveryData::kDeck:
        return TString("QPRW") + record.serial;
    case VNX7_DiscoveryData::kMixer:
        return TString("QPKV") + record.serial;
    default:
        return TString("unknown ") + record.serial;
    }
}

TString VNX7DeviceDiscovery::modelName(int32_t type)
{
    switch (type) {
    case VNX7_DiscoveryData::kDeck:
        return "VNX.7d";
    case VNX7_DiscoveryData::kMixer:
        return "VNX.7m";
    default:
        return "Unknown";
    }
}

bool VNX7DeviceDiscovery::isIdentityReply(const uint8_t* data)
{
    // The caller must have checked the length of 17, as positions up to 16 are read. Positions 2,
    // 10 and 12 to 15 are left out because they vary: the device ID, the model and the version, of
    // which filterMidiInput() reads the last two.
    struct Fixed {
        int position;
        uint8_t value;
    };
    static const Fixed fixed[] = {{0, 0xF0}, {1, 0x7E}, {3, 0x06}, {4, 0x02}, {5, 0x00}, {6, 0x01},
                                  {7, 0x60}, {8, 0x2C}, {9, 0x01}, {11, 0x00}, {16, 0xF7}};
    for (const Fixed& f : fixed)
        if (data[f.position] != f.value)
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Input filter (MIDI input threads)

void VNX7DeviceDiscovery::filterMidiInput(int32_t inputIndex, uint32_t&, const uint8_t*& data, uint32_t& length,
                                          bool& pass)
{
    if (data == nullptr)
        return;
    if (length >= 1 && length <= 3) {
        uint32_t value = 0;
        // The bytes are packed with the first one lowest: 90 7F 35 becomes 0x00357F90, the form
        // that the masks in addSerialDigit() expect.
        for (uint32_t i = 0; i < length; ++i)
            value |= static_cast<uint32_t>(data[i]) << (8 * i);
        addSerialDigit(value, inputIndex);
        return;
    }
    if (length != kIdentityReplyLength || !isIdentityReply(data))
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        ProbeRecord* probe = findRecordByInput(inputIndex);
        // A reply from a port that is not being probed returns here with pass untouched, so it
        // reaches the other receivers of that port.
        if (probe == nullptr)
            return;
        VNX7_DiscoveryData& record = probe->data;
        // Any other value leaves the unit unidentified, even though the rest of the reply fits.
        record.type = data[10] == 0x01   ? VNX7_DiscoveryData::kDeck
                      : data[10] == 0x02 ? VNX7_DiscoveryData::kMixer
                                         : VNX7_DiscoveryData::kUnidentified;
        record.version[0] = data[12];
        record.version[1] = data[13] + 2008;
        record.version[2] = data[14];
        record.version[3] = data[15];
    }
    // The record is filled before the count goes up, so a waiter that sees the new count also
    // finds the type in place.
    replyCount.fetch_add(1);
    replyEvent.set();
    pass = false;
}

void VNX7DeviceDiscovery::addSerialDigit(uint32_t value, int32_t inputIndex)
{
    int digit = 0;
    // The mask drops the channel and the low half of the velocity: 0x00357F90 gives 0x00307F90,
    // and the digit is 5. In the second form FF 3A arrives as 0x00003AFF and gives the digit A.
    if ((value & 0xFFF0FFF0u) == 0x00307F90u)
        digit = static_cast<int>((value >> 16) & 0x0F); // note-on, note 7F, velocity 3X
    else if ((value & 0xFFFFF0FFu) == 0x000030FFu)
        digit = static_cast<int>((value >> 8) & 0x0F);  // FF 3X
    else
        return;
    replyCount.fetch_add(1);
    {
        std::lock_guard<std::mutex> guard(lock);
        ProbeRecord* probe = findRecordByInput(inputIndex);
        // Digits are appended in the order they arrive, and only for a record whose serial is
        // being asked for. A serial read from the USB key must not grow by stray notes.
        if (probe == nullptr || !probe->data.needsSerial)
            return;
        probe->data.serial.append(TString::fromHex(digit, 1, 1));
    }
    replyEvent.set();
}

// ---------------------------------------------------------------------------
// The thread

void VNX7DeviceDiscovery::run()
{
    // 1 after a pass that left more unit-named ports than units: one more
    // pass follows after the repeat time.
    int repeatState = 0;
    // newPassWanted is true from construction on, so the first round goes straight into a pass
    // without waiting.
    for (;;) {
        if (threadShouldExit())
            return;
        if (!newPassWanted.load()) {
            // With a repeat due, the wait ends by itself after repeatMillis, 7000 by default.
            // Otherwise the thread is idle and takes its filter out of the MIDI input path first.
            if (repeatState == 1) {
                replyEvent.wait(timing.repeatMillis);
            } else {
                removeOwnFilter();
                replyEvent.wait(0);
            }
            if (threadShouldExit())
                return;
            // A request starts the repeat count afresh. Without one, a due repeat goes on to its
            // pass, and any other wake returns to the wait.
            if (newPassWanted.load())
                repeatState = 0;
            else if (repeatState != 1)
                continue;
        }
        Pass pass;
        PassEnd end = PassEnd::Finished;
        try {
            end = runPass(pass);
        } catch (const std::exception& e) {
            reportSafely(e.what());
            removeOwnFilter();
            // The pass did not reach the line that clears this. The loop goes on, but not at once
            // into the same pass again: runPass() took the request down as its first step.
            passRunning.store(false);
            continue;
        } catch (...) {
            reportSafely("unknown error");
            removeOwnFilter();
            passRunning.store(false);
            continue;
        }
        if (end == PassEnd::Stopped)
            return;
        // The request that cut the pass is still set, so the next round skips the wait and begins
        // a new pass.
        if (end == PassEnd::StartOver)
            continue;
        int units = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            units = static_cast<int>(unitRecords.size());
        }
        // With three named ports and two units the state goes from 0 to 1 and one repeat follows.
        // If that finds no more, it goes to 2 and the thread stays idle until a request ends the
        // wait and resets it.
        if (pass.candidates > units)
            ++repeatState;
        else if (pass.candidates == units)
            repeatState = 0;
    }
}

void VNX7DeviceDiscovery::log(const TString& text)
{
    // Without a living master the line is dropped.
    if (TCXMaster::isAlive())
        TCXMaster::getInstance()->log(text, 0);
}

} // namespace Tr
