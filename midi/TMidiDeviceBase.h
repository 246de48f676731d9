#pragma once

#include "foundation/TString.h"
#include "foundation/ZLock.h"

#include <atomic>
#include <cstdint>

namespace Tr {

class MidiDeviceDescriptor;
class MidiManagerDev;

// The system's opaque handle of an open port; 0 while closed.
using TMidiHandle = std::uintptr_t;

// One MIDI port of some layer. Opening and closing are serialised by the
// port lock; the handle is cleared before the layer closes, so a concurrent
// sender sees the port closed at once.
class TMidiDeviceBase {
public:
    // Takes ownership of the descriptor.
    explicit TMidiDeviceBase(MidiDeviceDescriptor* descriptor);

    // Opens the system port and sets the handle; throws EMidiError on failure.
    virtual void openPort() = 0;
    // Closes the system port that had this handle.
    virtual bool closePort(TMidiHandle oldHandle) = 0;
    // Concrete ports call close() in their own destructor first.
    virtual ~TMidiDeviceBase();
    virtual void closeIfLost() {}
    // The port looks open but its system port is gone (the driver closed it
    // when the device went). False in the base.
    virtual bool isLost() const { return false; }
    // Where the device the port is open on stands in its factory's list now,
    // for a port that stays on its device while others come and go (and is
    // found lost when its device goes); -1 when the port cannot tell, as in
    // the base.
    virtual int currentListIndex() const { return -1; }

    TMidiDeviceBase(const TMidiDeviceBase&) = delete;
    TMidiDeviceBase& operator=(const TMidiDeviceBase&) = delete;

    void open();
    void close();

    bool isOpen() const { return handle.load() != 0; }
    TMidiHandle getHandle() const { return handle.load(); }
    void setHandle(TMidiHandle value) { handle.store(value); }

    // The descriptor's display name.
    TString getName() const;
    bool isInput() const;
    // The port's own descriptor. Replaced only by updateDescriptor, under the
    // port lock, on the thread that manages the port.
    const MidiDeviceDescriptor* getDescriptor() const { return descriptor; }
    // Replaces the descriptor by a clone of d when d differs from it.
    void updateDescriptor(const MidiDeviceDescriptor* d);
    // Hands the text to the error listener of the descriptor's factory.
    void reportError(const TString& text);

    // The index of the owning manager entry: the index that input carries.
    int getListIndex() const { return listIndex.load(std::memory_order_acquire); }
    void setListIndex(int value) { listIndex.store(value, std::memory_order_release); }
    MidiManagerDev* getOwner() const { return owner.load(); }
    void setOwner(MidiManagerDev* value) { owner.store(value); }

protected:
    mutable ZLock portLock;
    MidiDeviceDescriptor* descriptor;
    std::atomic<TMidiHandle> handle;
    std::atomic<int> listIndex;
    std::atomic<MidiManagerDev*> owner;
};

} // namespace Tr
