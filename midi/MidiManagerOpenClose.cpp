// Opening and closing: one entry's port opened or closed with its listeners
// told, errors reported to the device-control listeners.

#include "midi/MidiManager.h"

#include "foundation/Translate.h"
#include "midi/MidiManagerDeviceControlListener.h"
#include "midi/TMidiInputBase.h"

#include <exception>
#include <memory>

namespace Tr {

namespace {

// What the device-control listeners are told.
const TString& textCouldNotOpen(bool isInput)
{
    // Translated once, on first use, and kept for the life of the program; a later language change
    // does not reach it.
    static const TString in = translate("MIDI IN device \"%s\" could not be opened.");
    static const TString out = translate("MIDI OUT device \"%s\" could not be opened.");
    return isInput ? in : out;
}
const TString& textIllegalIn()
{
    static const TString t = translate("Internal error: illegal MIDI In device ID: %d");
    return t;
}
const TString& textIllegalOut()
{
    static const TString t = translate("Internal error: illegal MIDI Out device ID: %d");
    return t;
}
const TString& textOpened(bool isInput)
{
    static const TString in = translate("Opened MIDI IN: %s");
    static const TString out = translate("Opened MIDI OUT: %s");
    return isInput ? in : out;
}
const TString& textClosed(bool isInput)
{
    static const TString in = translate("Closed MIDI IN: %s");
    static const TString out = translate("Closed MIDI OUT: %s");
    return isInput ? in : out;
}

} // namespace

void MidiManager::reportDeviceError(int index, bool isInput, const TString& text)
{
    for (MidiManagerDeviceControlListener* listener : controlListenersLastFirst())
        listener->deviceError(index, isInput, text);
}

void MidiManager::onDeviceError(TMidiDeviceBase* port, const TString& text)
{
    // Without a port there is no index or direction to report, so the error is dropped.
    if (port == nullptr)
        return;
    // The list index is the one adoptPort stored, so it names the entry the port was given to.
    reportDeviceError(port->getListIndex(), port->isInput(), text);
}

void MidiManager::openEntry(int index, bool isInput)
{
    // Held through the whole open, listener calls included: a listener may call back into the
    // manager on this thread, while other threads wait.
    ZLockGuard guard(lock);
    MidiManagerDev* entry = entryAt(index, isInput);
    if (entry == nullptr) {
        // Listeners get -1 as the index and the bad number only in the text: for 99 the message
        // ends in 99.
        reportDeviceError(-1, isInput, TString::format(isInput ? textIllegalIn() : textIllegalOut(), index));
        return;
    }
    if (isDisabled() || !entry->isPresent()) {
        // Only the wish to open is stored; no listener is told and no error is raised.
        entry->setWantOpen(true);
        return;
    }
    if (!entry->hasPort())
        entry->createDevice();
    // The factory may give no port. That is treated like an absent device, not as a failure.
    if (!entry->hasPort()) {
        entry->setWantOpen(true);
        return;
    }
    try {
        // Clears the text of an earlier attempt. Only an exception fills it again; a port that
        // merely stays closed is reported without setting it.
        entry->setLastError(TString());
        for (MidiManagerDeviceControlListener* listener : controlListenersLastFirst())
            listener->beforeOpen(index, isInput);
        // A listener may have dropped the port meanwhile.
        if (!entry->hasPort())
            entry->createDevice();
        // A closed port opens the device the entry stands for now.
        entry->updateDescriptor(entry->descriptorUnlocked());
        // This shared copy keeps the port alive through open and start, even if the entry lets go
        // of it.
        std::shared_ptr<TMidiDeviceBase> port = entry->getPort();
        if (port)
            port->open();
        if (!port || !port->isOpen()) {
            reportDeviceError(index, isInput, TString::format(textCouldNotOpen(isInput), entry->getName()));
            return;
        }
        // The cast relies on input entries holding only input ports. Input starts after the port
        // is known to be open.
        if (isInput)
            static_cast<TMidiInputBase*>(port.get())->start();
        // The wish is fulfilled, so it is cleared before the listeners hear of the opening.
        entry->setWantOpen(false);
        const TString text = TString::format(textOpened(isInput), entry->getName());
        for (MidiManagerDeviceControlListener* listener : controlListenersLastFirst()) {
            listener->deviceMessage(index, isInput, text);
            listener->deviceStateChanged(index, isInput);
        }
    } catch (const std::exception& e) {
        const TString text(e.what());
        entry->setLastError(text);
        // The exception may have come after open succeeded, from start or from a listener, so the
        // port is closed again before the error is reported.
        std::shared_ptr<TMidiDeviceBase> port = entry->getPort();
        if (port)
            port->close();
        reportDeviceError(index, isInput, text);
    }
}

void MidiManager::closeEntry(int index, bool isInput, bool force)
{
    ZLockGuard guard(lock);
    MidiManagerDev* entry = entryAt(index, isInput);
    if (entry == nullptr) {
        reportDeviceError(-1, isInput, TString::format(isInput ? textIllegalIn() : textIllegalOut(), index));
        return;
    }
    try {
        std::shared_ptr<TMidiDeviceBase> port = entry->getPort();
        // Force matters only while the manager is disabled: disabled without force leaves an open
        // port alone, disabled with force closes it, and an enabled manager closes it either way.
        if (!(isDisabled() && !force) && port && port->isOpen()) {
            // Told while the port is still open, so a listener can still use it. Input is then
            // stopped before the port closes.
            for (MidiManagerDeviceControlListener* listener : controlListenersLastFirst())
                listener->beforeClose(index, isInput);
            if (isInput)
                static_cast<TMidiInputBase*>(port.get())->stop();
            port->close();
            const TString text = TString::format(textClosed(isInput), entry->getName());
            for (MidiManagerDeviceControlListener* listener : controlListenersLastFirst()) {
                listener->deviceMessage(index, isInput, text);
                listener->deviceStateChanged(index, isInput);
            }
        }
        // Also reached when nothing was open, so closing cancels a stored wish to open. An
        // exception above skips this and leaves the wish as it was.
        entry->setWantOpen(false);
    } catch (const std::exception& e) {
        reportDeviceError(index, isInput, TString(e.what()));
    }
}

void MidiManager::openInput(int index)
{
    openEntry(index, true);
}

void MidiManager::openOutput(int index)
{
    openEntry(index, false);
}

void MidiManager::closeInput(int index, bool force)
{
    closeEntry(index, true, force);
}

void MidiManager::closeOutput(int index, bool force)
{
    closeEntry(index, false, force);
}

void MidiManager::openDevice(int index, bool isInput)
{
    openEntry(index, isInput);
}

void MidiManager::closeDevice(int index, bool isInput, bool force)
{
    closeEntry(index, isInput, force);
}

void MidiManager::closeAll(bool isInput)
{
    // With no manager there are no ports to close, so none is fetched just for this.
    if (!hasInstance())
        return;
    MidiManager* manager = getInstance();
    // Force is passed so that ports close even while the manager is disabled.
    for (int i = manager->entryCount(isInput) - 1; i >= 0; --i)
        manager->closeEntry(i, isInput, true);
}

void MidiManager::closeAllDevices()
{
    if (!hasInstance())
        return;
    // Outputs close first, then inputs, each list from its end.
    closeAll(false);
    closeAll(true);
}

} // namespace Tr
