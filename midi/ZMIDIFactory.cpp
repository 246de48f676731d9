/*
 * Presents the ports of the virtual MIDI bus as MIDI devices. Enumeration walks the bus port
 * numbers, isUsablePort decides which sides this application may use, and each usable side becomes
 * a descriptor from which createDevice builds an input or output. Because bus numbers can shift
 * after that, fetchPortRecord finds a descriptor's port again by its id. A change of the device
 * list leads to the numbered aliases being rewritten. The application name, which steers the
 * filter, is read and written under its own mutex.
 */
#include "midi/ZMIDIFactory.h"

#include "foundation/ZSingleton.h"
#include "midi/MidiDeviceDescriptor.h"
#include "midi/MidiManager.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasManager.h"
#include "midi/TVMidiInput.h"
#include "midi/TVMidiOutput.h"
#include "midi/ZMIDI_MMInit.h"
#include "midi/ZMidiLibrary.h"
#include "midi/ZMidiPortNames.h"

#include <mutex>

namespace Tr {

namespace {

ZSingleton<ZMIDIFactory>& slot()
{
    // Allocated and never deleted, so the slot still exists when the factory's destructor releases
    // itself from it, however late in the program that happens.
    static auto* s = new ZSingleton<ZMIDIFactory>("Cannot re-instanciate ZMIDIFactory!");
    return *s;
}

bool isEmptyText(const char16_t* text)
{
    return text == nullptr || text[0] == u'\0';
}

} // namespace

ZMIDIFactory* ZMIDIFactory::getInstance()
{
    return slot().get([] { return new ZMIDIFactory(); });
}

bool ZMIDIFactory::hasInstance()
{
    return slot().exists();
}

ZMIDIFactory::ZMIDIFactory() : aliasPrefix("Zelvar Virtual Port"), aliasUpkeep(true)
{
}

ZMIDIFactory::~ZMIDIFactory()
{
    slot().release(this);
    // Only a manager that exists can still hold pointers to this factory, and those must go before
    // the object does.
    if (MidiManager::hasInstance()) {
        MidiManager* manager = MidiManager::getInstance();
        manager->removeFactory(this);
        manager->removeDeviceListListener(this);
    }
}

void ZMIDIFactory::setApplicationName(const TString& name)
{
    std::lock_guard<std::mutex> hold(nameMutex);
    applicationName = cleanPortNameW(toPortText(name));
}

TString ZMIDIFactory::getApplicationName() const
{
    std::lock_guard<std::mutex> hold(nameMutex);
    return TString::fromWString(applicationName);
}

std::u16string ZMIDIFactory::getApplicationNameW() const
{
    std::lock_guard<std::mutex> hold(nameMutex);
    return applicationName;
}

uint32_t ZMIDIFactory::getTypeTag() const
{
    return makeTypeTag("ZMID");
}

TString ZMIDIFactory::getTypeName(bool isInput) const
{
    return isInput ? "ZMIDI Input" : "ZMIDI Output";
}

int ZMIDIFactory::getDeviceCount(bool)
{
    if (!isDriverLibraryAvailable())
        return 0;
    return static_cast<int>(Platform::ZMIDI_GetPortCount());
}

bool ZMIDIFactory::isUsablePort(bool isInput, const Platform::ZMIDI_PORT_INFO* info) const
{
    return isUsablePort(isInput, info, getApplicationNameW());
}

bool ZMIDIFactory::isUsablePort(bool isInput, const Platform::ZMIDI_PORT_INFO* info,
                                const std::u16string& application)
{
    // The order matters: the library's version can only be asked for once the library is known to
    // be available.
    if (info == nullptr || !isDriverLibraryAvailable() || Platform::ZMIDI_GetVersion() < kLowestUsableVersion)
        return false;
    const uint32_t mask = info->directionMask;
    if (isInput) {
        // The mask must be exactly the wanted side or both sides; any other value is refused, and
        // so is a side without a name.
        if ((mask != Platform::ZMIDI_SIDE_TO && mask != Platform::ZMIDI_SIDE_BOTH) || isEmptyText(info->toName))
            return false;
    } else {
        if ((mask != Platform::ZMIDI_SIDE_FROM && mask != Platform::ZMIDI_SIDE_BOTH) || isEmptyText(info->fromName))
            return false;
    }
    // A port without an id, or an application without a name, cannot be filtered by owner and is
    // accepted.
    if (isEmptyText(info->portId) || application.empty())
        return true;
    // An id shorter than the name fails, as compare stops at the end of the id. A matching
    // beginning is enough here, whereas hasNumberedName also wants nothing but digits after it.
    return std::u16string(info->portId).compare(0, application.size(), application) == 0;
}

TString ZMIDIFactory::readPortInfo(uint32_t portNumber, bool isInput, TString* portId, TString* portKey)
{
    if (!isDriverLibraryAvailable())
        return TString();
    ref_PZMIDI_PORT_INFO record;
    if (Platform::ZMIDI_GetPortInfo(portNumber, record.receive()) != Platform::ZMIDI_OK || !record ||
        !isUsablePort(isInput, record.get()))
        return TString();
    if (portId != nullptr)
        *portId = fromPortText(record->portId);
    if (portKey != nullptr)
        *portKey = TString::fromHex(static_cast<int>(record->portKey), 8, 8).toUpperCase();
    return fromPortText(isInput ? record->toName : record->fromName);
}

MidiDeviceDescriptor* ZMIDIFactory::makePortDescriptor(uint32_t portNumber, bool isInput)
{
    TString portId;
    TString portKey;
    const TString sideName = readPortInfo(portNumber, isInput, &portId, &portKey);
    if (sideName.isEmpty())
        return nullptr;
    // The caller owns the result. The port number and id stored here are what fetchPortRecord
    // later uses to find the port again.
    return new MidiDeviceDescriptor(this, isInput, static_cast<int>(portNumber),
                                    makePortDisplayName(sideName, isInput), portKey, portId, sideName);
}

void ZMIDIFactory::enumerateDevices(bool isInput, MidiDescriptorList& list)
{
    list.clear();
    if (!isDriverLibraryAvailable())
        return;
    const uint32_t count = Platform::ZMIDI_GetPortCount();
    for (uint32_t n = 0; n < count; ++n) {
        MidiDeviceDescriptor* descriptor = makePortDescriptor(n, isInput);
        // Ports without a usable side are left out, so an item's position in the list can differ
        // from its bus number.
        if (descriptor != nullptr)
            list.add(descriptor);
    }
}

TMidiDeviceBase* ZMIDIFactory::createDevice(const MidiDeviceDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return nullptr;
    // The device takes ownership of its descriptor, so it gets a clone and the caller keeps the
    // one passed in.
    MidiDeviceDescriptor* copy = descriptor->clone();
    if (descriptor->isInput())
        return new TVMidiInput(copy);
    return new TVMidiOutput(copy);
}

void ZMIDIFactory::midiDeviceListChanged()
{
    updatePortAliases(aliasUpkeep.load());
}

void ZMIDIFactory::updatePortAliases(bool upkeep)
{
    // Handles outputs in the first pass and inputs in the second. The whole rewrite is bracketed
    // as one update, and the catch block ends that update before it passes an exception on.
    TMidiAliasManager* aliases = TMidiAliasManager::getInstance();
    aliases->beginUpdate();
    try {
        for (int pass = 0; pass < 2; ++pass) {
            const bool isInput = pass == 1;
            const int32_t kind = isInput ? TMidiAlias::MidiIn : TMidiAlias::MidiOut;
            const int count = upkeep ? getDeviceCount(isInput) : 0;
            // Copies: the lists may be refreshed on another thread meanwhile.
            MidiDescriptorList ports;
            if (count > 0)
                copyDescriptors(isInput, ports);
            for (int n = 1; n <= count; ++n) {
                // The count covers all ports on the bus, while the list may be shorter, so numbers
                // beyond its end are passed over.
                if (n - 1 >= ports.count || ports.items[n - 1] == nullptr)
                    continue;
                const TString name = aliasPrefix + " " + TString::fromInt(n);
                aliases->updateAlias(name, kind, name, ports.items[n - 1]->getDisplayName());
            }
            // Clears the aliases numbered above the count until a number has none. With upkeep off
            // the count is 0, so this starts at 1 and clears the whole unbroken run.
            for (int n = count + 1;; ++n) {
                const int index = aliases->findAlias(aliasPrefix + " " + TString::fromInt(n), kind);
                if (index < 0)
                    break;
                aliases->setAliasNone(index);
            }
        }
    } catch (...) {
        aliases->endUpdate();
        throw;
    }
    aliases->endUpdate();
}

// Calls the library without testing for it, so the caller must have checked
// isDriverLibraryAvailable first, as TVMidiOutput::openPort does.
uint32_t ZMIDIFactory::fetchPortRecord(const MidiDeviceDescriptor* descriptor, ref_PZMIDI_PORT_INFO& record)
{
    const uint32_t number = static_cast<uint32_t>(descriptor->getIndex());
    const uint32_t code = Platform::ZMIDI_GetPortInfo(number, record.receive());
    const std::u16string wantedId = toPortText(descriptor->getInterfacePath());
    // Without a stored id the number cannot be checked, so the library's answer for it is returned
    // as it stands.
    if (wantedId.empty())
        return code;
    if (code == Platform::ZMIDI_OK && record && record->portId != nullptr && wantedId == record->portId)
        return Platform::ZMIDI_OK;
    // The bus renumbered since the device was listed: look for the port's id.
    const uint32_t count = Platform::ZMIDI_GetPortCount();
    for (uint32_t n = 0; n < count; ++n) {
        if (n == number)
            continue;
        ref_PZMIDI_PORT_INFO candidate;
        if (Platform::ZMIDI_GetPortInfo(n, candidate.receive()) == Platform::ZMIDI_OK && candidate &&
            candidate->portId != nullptr && wantedId == candidate->portId) {
            // Ownership moves from the candidate to the caller's record, which keeps it after the
            // candidate goes out of scope.
            record.reset(candidate.release());
            return Platform::ZMIDI_OK;
        }
    }
    // No port has the wanted id. The record is emptied so that the caller cannot connect to
    // whatever port now has the old number, and an OK from the first query is turned into an
    // error.
    record.reset();
    return code != Platform::ZMIDI_OK ? code : Platform::ZMIDI_ERR_NO_SUCH_PORT;
}

void registerVirtualMidiPorts()
{
    MidiManager::addInitializer(new ZMIDI_MMInit());
}

} // namespace Tr
