#pragma once

#include "foundation/TString.h"
#include "foundation/ZOwnedList.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/TMidiDeviceListListener.h"
#include "midi/ref_PZMIDI_PORT_INFO.h"
#include "platform/win/ZMidiLib.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Tr {

using ZMidiPortRecordList = ZOwnedList<ref_PZMIDI_PORT_INFO*>;

// The ports of the virtual MIDI bus: an input for every bus port with a To
// side, an output for every one with a From side, of this application (port
// ids beginning with its name) when it has a name. Keeps the aliases
// "Zelvar Virtual Port 1", "... 2" pointed at its ports, and adds and removes
// the application's own ports on the bus.
class ZMIDIFactory : public MidiDeviceFactory, public TMidiDeviceListListener {
public:
    static constexpr uint32_t kLowestUsableVersion = 0x1001;

    // Made on first use; once destroyed it cannot be made again (Exception).
    static ZMIDIFactory* getInstance();
    static bool hasInstance();

    ~ZMIDIFactory() override;

    void enumerateDevices(bool isInput, MidiDescriptorList& list) override;
    // The number of ports on the bus, of every application and either side.
    int getDeviceCount(bool isInput) override;
    uint32_t getTypeTag() const override;
    TString getTypeName(bool isInput) const override;
    TMidiDeviceBase* createDevice(const MidiDeviceDescriptor* descriptor) override;

    // TMidiDeviceListListener
    void midiDeviceListChanged() override;

    // Stored cleaned of the characters a port id cannot have.
    void setApplicationName(const TString& name);
    TString getApplicationName() const;
    std::u16string getApplicationNameW() const;
    const TString& getAliasPrefix() const { return aliasPrefix; }
    bool getAliasUpkeep() const { return aliasUpkeep.load(); }
    void setAliasUpkeep(bool on) { aliasUpkeep.store(on); }

    // Whether the record offers a usable port of that direction to this application.
    bool isUsablePort(bool isInput, const Platform::ZMIDI_PORT_INFO* info) const;
    static bool isUsablePort(bool isInput, const Platform::ZMIDI_PORT_INFO* info,
                             const std::u16string& applicationName);
    // The side name of a usable port (with its id and key when asked for), else empty.
    TString readPortInfo(uint32_t portNumber, bool isInput, TString* portId = nullptr, TString* portKey = nullptr);
    // A new descriptor of the port, or null when it offers no usable side.
    MidiDeviceDescriptor* makePortDescriptor(uint32_t portNumber, bool isInput);
    // Points "Zelvar Virtual Port n" of each kind at the n-th port of that direction.
    void updatePortAliases(bool upkeep);

    // The record of the descriptor's bus port, found by its number and checked
    // by its port id: when the bus has renumbered, the port of that id wherever
    // it is now. A result code of the library, ZMIDI_ERR_NO_SUCH_PORT when the
    // port has gone.
    static uint32_t fetchPortRecord(const MidiDeviceDescriptor* descriptor, ref_PZMIDI_PORT_INFO& record);

    // ---- the application's own ports on the bus --------------------------
    // Makes sure the application has count ports (pairs of one-sided bus ports)
    // named after the display name; true unless something failed or the user
    // cancelled.
    bool setupPorts(const TString& displayName, int count, bool ask, bool numbered);
    // The bus ports of the application in bus order (into the list when given);
    // returns the number of virtual ports (pairs) they make.
    int findOwnPorts(ZMidiPortRecordList* list, const TString& idBase, const TString& nameFilter);
    // The id base followed by the first free four-digit number from 0100 on.
    TString makeUniquePortId(const TString& idBase);

private:
    ZMIDIFactory();

    bool removeSurplusPorts(ZMidiPortRecordList& own, int wanted, bool ask);
    bool addMissingPorts(const TString& displayName, ZMidiPortRecordList& own, int wanted, bool ask, bool numbered);
    void closeManagerPort(const TString& portId, bool isInput);

    mutable std::mutex nameMutex;
    std::u16string applicationName;
    TString aliasPrefix;
    std::atomic<bool> aliasUpkeep;
};

// Adds the virtual port layer to the MIDI manager's initializers (once).
void registerVirtualMidiPorts();

} // namespace Tr
