/*
 * Connects to one port of the virtual bus and sends MIDI data through that connection. openPort
 * looks the port up again, checks that this application may use it and stores the new connection
 * with setHandle. A send reads the handle, returns false while it is 0, and passes the library's
 * result code to sent, which remembers a handle the bus has rejected. isLost compares that handle
 * with the current one.
 */
#include "midi/TVMidiOutput.h"

#include "foundation/Translate.h"
#include "midi/EZMIDIError.h"
#include "midi/MidiDeviceDescriptor.h"
#include "midi/ZMIDIFactory.h"
#include "midi/ZMidiLibrary.h"
#include "platform/win/ZMidiLib.h"

namespace Tr {

namespace {

const TString& textOpenOutputFailed()
{
    static const TString text = translate("Error opening virtual MIDI OUT device '%s':");
    return text;
}

std::u16string applicationNameOf(const MidiDeviceDescriptor* descriptor)
{
    auto* factory = dynamic_cast<ZMIDIFactory*>(descriptor->getFactory());
    return factory != nullptr ? factory->getApplicationNameW() : std::u16string();
}

} // namespace

TVMidiOutput::TVMidiOutput(MidiDeviceDescriptor* descriptor_) : TMidiOutputBase(descriptor_)
{
}

TVMidiOutput::~TVMidiOutput()
{
    // Once this destructor ends, virtual calls no longer reach this class's closePort, so closing
    // has to happen here.
    close();
}

void TVMidiOutput::openPort()
{
    if (!isDriverLibraryAvailable())
        return;
    ref_PZMIDI_PORT_INFO record;
    const uint32_t code = ZMIDIFactory::fetchPortRecord(descriptor, record);
    if (code != Platform::ZMIDI_OK)
        throw EZMIDIError(code, "getting info for virtual output port.");
    if (!ZMIDIFactory::isUsablePort(false, record.get(), applicationNameOf(descriptor)))
        return; // stays closed, as the port is not one this program may use
    Platform::ZMidiHandle connection = 0;
    const uint32_t connected = Platform::ZMIDI_Connect(record.get(), &connection);
    // A zero handle fails even with an OK code, because 0 means "not open" to the sends.
    if (connected != Platform::ZMIDI_OK || connection == 0)
        throw EZMIDIError(connected != Platform::ZMIDI_OK ? connected : Platform::ZMIDI_ERR_INVALID_HANDLE,
                          TString::format(textOpenOutputFailed().c_str(), getName()));
    setHandle(connection);
}

bool TVMidiOutput::closePort(TMidiHandle oldHandle)
{
    if (!isDriverLibraryAvailable())
        return false;
    return Platform::ZMIDI_Disconnect(oldHandle) == Platform::ZMIDI_OK;
}

bool TVMidiOutput::sendShortPacked(uint32_t packed)
{
    const TMidiHandle connection = getHandle();
    if (connection == 0 || !isDriverLibraryAvailable())
        return false;
    return sent(connection, Platform::ZMIDI_SendShort(connection, packed));
}

bool TVMidiOutput::sendShort(uint8_t status, uint8_t data1, uint8_t data2)
{
    // The status takes the low byte, then data1 and data2 with their top bits cleared: 0x90, 0x3C,
    // 0x64 become 0x00643C90.
    const uint32_t packed = static_cast<uint32_t>(status) | (static_cast<uint32_t>(data1 & 0x7F) << 8) |
                            (static_cast<uint32_t>(data2 & 0x7F) << 16);
    return sendShortPacked(packed);
}

bool TVMidiOutput::sendLong(const uint8_t* data, uint32_t length)
{
    const TMidiHandle connection = getHandle();
    if (connection == 0 || data == nullptr || length == 0 || !isDriverLibraryAvailable())
        return false;
    return sent(connection, Platform::ZMIDI_SendLong(connection, data, length));
}

bool TVMidiOutput::sent(TMidiHandle connection, uint32_t code)
{
    // The handle is kept instead of a flag, so reopening with a different handle makes isLost
    // false without a reset.
    if (code == Platform::ZMIDI_ERR_INVALID_HANDLE)
        lostConnection.store(connection);
    return code == Platform::ZMIDI_OK;
}

bool TVMidiOutput::isLost() const
{
    const TMidiHandle current = getHandle();
    return current != 0 && lostConnection.load() == current;
}

uint32_t TVMidiOutput::sendLongChunked(const uint8_t* data, uint32_t length, MidiSendProgressCallback*)
{
    return sendLong(data, length) ? length : 0;
}

} // namespace Tr
