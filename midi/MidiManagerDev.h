#pragma once

#include "foundation/TString.h"
#include "midi/TMidiAliasList.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Tr {

class MidiDeviceDescriptor;
class MidiManager;
class TMidiDeviceBase;

// One device of the MIDI manager as the user knows it, by name. Entries are
// never removed; the index is the position in the manager's list for the
// life of the program. The entry owns its descriptor and, while needed, a
// port object, which it shares with senders that are using it at the moment.
//
// Everything is changed under the manager's lock. The MIDI paths read only
// the present flag and the port, without a lock.
class MidiManagerDev {
public:
    MidiManagerDev(MidiManager& manager, int32_t index, bool isInput, MidiDeviceDescriptor* descriptor);
    virtual ~MidiManagerDev();

    MidiManagerDev(const MidiManagerDev&) = delete;
    MidiManagerDev& operator=(const MidiManagerDev&) = delete;

    // Fills the aliases of this direction that name this entry's device and
    // resolves them to this entry (present entries only).
    virtual void resolveAliases();
    // Closes and drops the current port, then asks the descriptor's factory
    // for a new one (which may give none).
    virtual void createDevice() = 0;
    virtual void assign(const MidiManagerDev& other);

    bool isInput() const { return input; }
    int32_t getIndex() const { return index; }
    // The descriptor's display name.
    TString getName() const;
    // A copy of the descriptor.
    std::unique_ptr<MidiDeviceDescriptor> copyDescriptor() const;
    uint32_t getFactoryTag() const;
    bool hasInterfacePath(const TString& path) const;

    // The port object, created first when there is none (may still be null).
    std::shared_ptr<TMidiDeviceBase> getDevice();
    // The port object as it is now (null when there is none); any thread.
    std::shared_ptr<TMidiDeviceBase> getPort() const;
    // The same without sharing it, for the MIDI paths: valid while the caller
    // stays inside a read scope of the manager's path reclaimer.
    TMidiDeviceBase* getPortInScope() const { return portInScope.load(std::memory_order_acquire); }
    bool hasPort() const;
    // A port exists and is open; any thread.
    bool isOpen() const;

    bool isPresent() const { return present.load(std::memory_order_acquire); }
    bool getWantOpen() const { return wantOpen.load(); }
    TString getLastError() const;
    TString getStoredText() const;
    void setStoredText(const TString& text);
    TMidiAliasList getAliases() const;

    // Replaces the descriptor by a clone of d when it differs, and keeps the
    // port's descriptor in step (a port of another kind of factory is dropped).
    void updateDescriptor(const MidiDeviceDescriptor* d);

    // The building blocks below are used by the manager under its lock.
    MidiDeviceDescriptor* descriptorUnlocked() const { return descriptor; }
    void setPresent(bool value) { present.store(value, std::memory_order_release); }
    void setWantOpen(bool value) { wantOpen.store(value); }
    bool isSeen() const { return seen; }
    void setSeen(bool value) { seen = value; }
    void setLastError(const TString& text);
    // Publishes a new port object (or none); senders holding the old one keep it alive.
    void setPort(std::shared_ptr<TMidiDeviceBase> port);
    // Takes the port away from this entry without closing it.
    std::shared_ptr<TMidiDeviceBase> takePort();
    // Closes the port (if any) and lets go of it.
    void dropPort();

protected:
    // Gives the port to this entry: owner, list index.
    void adoptPort(const std::shared_ptr<TMidiDeviceBase>& port);

    MidiManager& manager;
    const int32_t index;
    const bool input;
    MidiDeviceDescriptor* descriptor;
    std::atomic<bool> wantOpen;
    std::atomic<bool> present;
    // The port of the current slot, next to the present flag that the output
    // path reads first; the slot keeps it alive for readers inside a scope.
    std::atomic<TMidiDeviceBase*> portInScope{nullptr};
    bool seen;
    TMidiAliasList aliases;
    TString lastError;
    TString storedText;

private:
    struct PortSlot {
        std::shared_ptr<TMidiDeviceBase> port;
    };
    std::atomic<PortSlot*> portSlot;

    friend class MidiManager;
};

} // namespace Tr
