#include "midi/MidiManager.h"

#include "foundation/ErrorMessageCallback.h"
#include "foundation/Exception.h"
#include "foundation/Translate.h"
#include "foundation/ZSingleton.h"
#include "midi/MIDIDevChangeNotifier.h"
#include "midi/MidiDeviceDescriptor.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManagerDeviceControlListener.h"
#include "midi/MidiManagerInitializer.h"
#include "midi/TMidiAliasProvider.h"
#include "midi/TMidiDeviceListListener.h"
#include "midi/TMidiInputBase.h"
#include "midi/TMidiRouteProvider.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <typeinfo>

namespace Tr {

namespace {

// Process-wide state of the singleton and its registries. Never destroyed,
// so late users during static destruction find it intact. The initializer
// registry and the ready flag are guarded by the singleton's creation lock,
// so no initializer is added or run twice while the manager is being made.
struct ManagerStatics {
    ZSingleton<MidiManager> slot{"Cannot re-instanciate MidiManager!"};
    bool ready = false;
    std::vector<MidiManagerInitializer*>* initializers = nullptr;
    // Read under the manager's lock, so never behind the creation lock.
    std::atomic<TMidiAliasProvider*> aliasProvider{nullptr};
    std::atomic<TMidiRouteProvider*> routeProvider{nullptr};
};

ManagerStatics& statics()
{
    static ManagerStatics* s = new ManagerStatics();
    return *s;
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
const TString& textCouldNotOpen(bool isInput)
{
    static const TString in = translate("MIDI IN device \"%s\" could not be opened.");
    static const TString out = translate("MIDI OUT device \"%s\" could not be opened.");
    return isInput ? in : out;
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

// ---------------------------------------------------------------------------
// Lifetime and registries

MidiManager::MidiManager()
    : changeNotifier(nullptr),
      rescanBusy(false),
      rescanRepeat(false),
      disabled(true),
      scannedOnce(false),
      portSettingsEnabled(true),
      dataListener(nullptr),
      thruListener(nullptr),
      inputFilters(new PublishedSet<MidiInDeviceFilter>()),
      outputFilters(new PublishedSet<MidiOutDeviceFilter>())
{
}

MidiManager* MidiManager::getInstance()
{
    ManagerStatics& s = statics();
    return s.slot.get([&s] {
        MidiManager* manager = new MidiManager();
        // The initializers ask for the manager again on this thread.
        s.slot.adoptEarly(manager);
        if (s.initializers != nullptr)
            for (MidiManagerInitializer* init : *s.initializers)
                init->managerCreated();
        manager->finishCreation();
        return manager;
    });
}

bool MidiManager::hasInstance()
{
    return statics().slot.exists();
}

void MidiManager::finishCreation()
{
    // On the creating thread: the notifier's window belongs to it.
    auto* notifier = new MIDIDevChangeNotifier();
    changeNotifier.store(notifier);
    notifier->start();
    ManagerStatics& s = statics();
    if (TMidiAliasProvider* aliases = s.aliasProvider.load())
        aliases->addListener(this);
    if (TMidiRouteProvider* routes = s.routeProvider.load())
        routes->addListener(this);
    s.ready = true;
    if (s.initializers != nullptr) {
        // Copied: an initializer may register another one.
        const std::vector<MidiManagerInitializer*> list = *s.initializers;
        for (MidiManagerInitializer* init : list)
            init->managerReady();
    }
}

MidiManager::~MidiManager()
{
    // First: its rescans must not run into a manager being taken apart.
    deleteChangeNotifier();
    ManagerStatics& s = statics();
    {
        std::lock_guard<std::recursive_mutex> guard(s.slot.creationLock());
        if (s.initializers != nullptr) {
            for (MidiManagerInitializer* init : *s.initializers)
                init->managerDestroyed();
            for (MidiManagerInitializer* init : *s.initializers)
                delete init;
            delete s.initializers;
            s.initializers = nullptr;
        }
        if (TMidiAliasProvider* aliases = s.aliasProvider.load())
            aliases->removeListener(this);
        if (TMidiRouteProvider* routes = s.routeProvider.load())
            routes->removeListener(this);
    }
    {
        ZLockGuard guard(lock);
        // Each entry closes and lets go of its port; entries go before the
        // reclaimers their ports are published through.
        outputs.deleteAll();
        inputs.deleteAll();
        controlListeners.clear();
        deviceListListeners.clear();
        factories.clear();
        dataListener.store(nullptr);
        thruListener.store(nullptr);
    }
    delete inputFilters.exchange(nullptr);
    delete outputFilters.exchange(nullptr);
    std::lock_guard<std::recursive_mutex> guard(s.slot.creationLock());
    s.ready = false;
    s.slot.release(this);
}

void MidiManager::addInitializer(MidiManagerInitializer* initializer)
{
    if (initializer == nullptr)
        return;
    ManagerStatics& s = statics();
    std::lock_guard<std::recursive_mutex> guard(s.slot.creationLock());
    if (s.initializers == nullptr)
        s.initializers = new std::vector<MidiManagerInitializer*>();
    for (MidiManagerInitializer* present : *s.initializers) {
        if (present == initializer)
            return;
        if (typeid(*present) == typeid(*initializer)) {
            delete initializer;
            return;
        }
    }
    s.initializers->push_back(initializer);
    if (s.ready && s.slot.exists()) {
        initializer->managerCreated();
        initializer->managerReady();
    }
}

void MidiManager::setAliasProvider(TMidiAliasProvider* provider)
{
    ManagerStatics& s = statics();
    std::lock_guard<std::recursive_mutex> guard(s.slot.creationLock());
    TMidiAliasProvider* old = s.aliasProvider.load();
    if (provider == old)
        return;
    MidiManager* manager = s.slot.peek();
    if (manager != nullptr && old != nullptr)
        old->removeListener(manager);
    s.aliasProvider.store(provider);
    if (manager != nullptr && provider != nullptr)
        provider->addListener(manager);
}

TMidiAliasProvider* MidiManager::getAliasProvider()
{
    return statics().aliasProvider.load();
}

void MidiManager::setRouteProvider(TMidiRouteProvider* provider)
{
    ManagerStatics& s = statics();
    std::lock_guard<std::recursive_mutex> guard(s.slot.creationLock());
    TMidiRouteProvider* old = s.routeProvider.load();
    if (provider == old)
        return;
    MidiManager* manager = s.slot.peek();
    if (manager != nullptr && old != nullptr)
        old->removeListener(manager);
    s.routeProvider.store(provider);
    if (manager != nullptr && provider != nullptr)
        provider->addListener(manager);
}

TMidiRouteProvider* MidiManager::getRouteProvider()
{
    return statics().routeProvider.load();
}

void MidiManager::addFactory(MidiDeviceFactory* factory)
{
    if (factory == nullptr)
        return;
    ZLockGuard guard(lock);
    if (std::find(factories.begin(), factories.end(), factory) != factories.end())
        return;
    factories.push_back(factory);
    factory->setErrorListener(this);
    scannedOnce = false;
}

void MidiManager::removeFactory(MidiDeviceFactory* factory)
{
    ZLockGuard guard(lock);
    auto it = std::find(factories.begin(), factories.end(), factory);
    if (it != factories.end())
        factories.erase(it);
    for (int i = 0; i < inputs.count(); ++i)
        if (inputs.get(i)->descriptorUnlocked()->getFactory() == factory)
            inputs.get(i)->setPresent(false);
    for (int i = 0; i < outputs.count(); ++i)
        if (outputs.get(i)->descriptorUnlocked()->getFactory() == factory)
            outputs.get(i)->setPresent(false);
}

int MidiManager::findFactoryByTag(uint32_t tag)
{
    ZLockGuard guard(lock);
    for (int i = static_cast<int>(factories.size()) - 1; i >= 0; --i)
        if (factories[i]->getTypeTag() == tag)
            return i;
    return -1;
}

MidiDeviceFactory* MidiManager::getFactoryByTag(uint32_t tag)
{
    ZLockGuard guard(lock);
    const int i = findFactoryByTag(tag);
    return i >= 0 ? factories[i] : nullptr;
}

void MidiManager::addDeviceControlListener(MidiManagerDeviceControlListener* listener)
{
    ZLockGuard guard(lock);
    if (listener != nullptr &&
        std::find(controlListeners.begin(), controlListeners.end(), listener) == controlListeners.end())
        controlListeners.push_back(listener);
}

void MidiManager::removeDeviceControlListener(MidiManagerDeviceControlListener* listener)
{
    ZLockGuard guard(lock);
    controlListeners.erase(std::remove(controlListeners.begin(), controlListeners.end(), listener),
                           controlListeners.end());
}

void MidiManager::addDeviceListListener(TMidiDeviceListListener* listener)
{
    ZLockGuard guard(lock);
    if (listener != nullptr &&
        std::find(deviceListListeners.begin(), deviceListListeners.end(), listener) == deviceListListeners.end())
        deviceListListeners.push_back(listener);
}

void MidiManager::removeDeviceListListener(TMidiDeviceListListener* listener)
{
    {
        ZLockGuard guard(lock);
        deviceListListeners.erase(std::remove(deviceListListeners.begin(), deviceListListeners.end(), listener),
                                  deviceListListeners.end());
    }
    // A notification of this thread is the caller's own: waiting for it would
    // never end.
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> calls(deviceListCallMutex);
    deviceListCallsEnded.wait(calls, [&] {
        return std::all_of(deviceListCallers.begin(), deviceListCallers.end(),
                           [&](std::thread::id caller) { return caller == self; });
    });
}

void MidiManager::notifyDeviceListListeners()
{
    const std::thread::id self = std::this_thread::get_id();
    std::vector<TMidiDeviceListListener*> listeners;
    {
        // Listed as a caller with the same lock as the copy is taken, so no
        // removal can slip in between and miss this call.
        ZLockGuard guard(lock);
        listeners = deviceListListeners;
        std::lock_guard<std::mutex> calls(deviceListCallMutex);
        deviceListCallers.push_back(self);
    }
    struct CallEnd {
        MidiManager& manager;
        std::thread::id caller;
        ~CallEnd()
        {
            {
                std::lock_guard<std::mutex> calls(manager.deviceListCallMutex);
                auto& callers = manager.deviceListCallers;
                callers.erase(std::find(callers.begin(), callers.end(), caller));
            }
            manager.deviceListCallsEnded.notify_all();
        }
    } end{*this, self};
    for (TMidiDeviceListListener* listener : listeners) {
        {
            // One removed by an earlier listener of this call may be gone.
            ZLockGuard guard(lock);
            if (std::find(deviceListListeners.begin(), deviceListListeners.end(), listener) ==
                deviceListListeners.end())
                continue;
        }
        listener->midiDeviceListChanged();
    }
}

void MidiManager::deleteChangeNotifier()
{
    delete changeNotifier.exchange(nullptr);
}

std::vector<MidiManagerDeviceControlListener*> MidiManager::controlListenersLastFirst()
{
    ZLockGuard guard(lock);
    return std::vector<MidiManagerDeviceControlListener*>(controlListeners.rbegin(), controlListeners.rend());
}

// ---------------------------------------------------------------------------
// State and lookups

void MidiManager::setDisabled(bool value)
{
    if (disabled.load() == value)
        return;
    {
        ZLockGuard guard(lock);
        disabled.store(value, std::memory_order_release);
    }
    if (!value)
        rescanDevices(false, true);
}

bool MidiManager::hasScanned()
{
    ZLockGuard guard(lock);
    return scannedOnce;
}

void MidiManager::ensureScanned()
{
    bool needed;
    {
        ZLockGuard guard(lock);
        needed = !scannedOnce && !isDisabled();
    }
    if (needed)
        rescanDevices(true, true);
}

MidiManagerDev* MidiManager::entryAt(int index, bool isInput) const
{
    if (isInput)
        return inputs.get(index);
    return outputs.get(index);
}

int MidiManager::entryCount(bool isInput) const
{
    return isInput ? inputs.count() : outputs.count();
}

int MidiManager::getDeviceCount(bool isInput)
{
    ensureScanned();
    return entryCount(isInput);
}

MidiManagerDev* MidiManager::getDeviceEntry(int index, bool isInput)
{
    ensureScanned();
    return entryAt(index, isInput);
}

bool MidiManager::lookupDeviceEntry(int index, bool isInput, MidiManagerDev*& entry)
{
    entry = getDeviceEntry(index, isInput);
    return entry != nullptr;
}

int MidiManager::findByNameUnlocked(bool isInput, const TString& name)
{
    for (int i = entryCount(isInput) - 1; i >= 0; --i)
        if (entryAt(i, isInput)->descriptorUnlocked()->getDisplayName().equals(name))
            return i;
    return -1;
}

int MidiManager::findInputByName(const TString& name)
{
    ZLockGuard guard(lock);
    return findByNameUnlocked(true, name);
}

int MidiManager::findOutputByName(const TString& name)
{
    ZLockGuard guard(lock);
    return findByNameUnlocked(false, name);
}

int MidiManager::findDeviceByName(const TString& name, bool isInput)
{
    ensureScanned();
    return isInput ? findInputByName(name) : findOutputByName(name);
}

int MidiManager::findByDescriptorUnlocked(bool isInput, const MidiDeviceDescriptor* descriptor)
{
    for (int i = entryCount(isInput) - 1; i >= 0; --i)
        if (entryAt(i, isInput)->descriptorUnlocked()->matches(descriptor))
            return i;
    return -1;
}

int MidiManager::findDeviceByDescriptor(bool isInput, const MidiDeviceDescriptor* descriptor)
{
    ensureScanned();
    ZLockGuard guard(lock);
    return findByDescriptorUnlocked(isInput, descriptor);
}

int MidiManager::findDeviceByInterfacePath(const TString& path, bool isInput)
{
    ensureScanned();
    ZLockGuard guard(lock);
    for (int i = entryCount(isInput) - 1; i >= 0; --i)
        if (entryAt(i, isInput)->descriptorUnlocked()->getInterfacePath().equals(path))
            return i;
    return -1;
}

MidiDeviceDescriptor* MidiManager::makeAbsentDescriptor(uint32_t tag, bool isInput, const TString& name)
{
    MidiDeviceFactory* factory = nullptr;
    if (hasInstance())
        factory = getInstance()->getFactoryByTag(tag);
    return new MidiDeviceDescriptor(factory, isInput, -1, name, TString(), TString(), TString());
}

int MidiManager::appendEntry(bool isInput, const MidiDeviceDescriptor* descriptor)
{
    ZLockGuard guard(lock);
    MidiDeviceDescriptor* copy = descriptor->clone();
    copy->setInput(isInput);
    const int index = entryCount(isInput);
    if (isInput)
        return inputs.append(new MMDevIn(*this, index, copy));
    return outputs.append(new MMDevOut(*this, index, copy));
}

int MidiManager::findOrAdd(const TString& name, bool isInput, uint32_t tag, bool create)
{
    static const uint32_t virtualTag = MidiDeviceFactory::makeTypeTag("ZMID");
    ZLockGuard guard(lock);
    for (int i = entryCount(isInput) - 1; i >= 0; --i) {
        MidiManagerDev* entry = entryAt(i, isInput);
        const MidiDeviceDescriptor* d = entry->descriptorUnlocked();
        if (d->getFactoryTag() != tag)
            continue;
        if (d->getDisplayName().equals(name))
            return i;
        if (tag == virtualTag) {
            std::shared_ptr<TMidiDeviceBase> port = entry->getPort();
            if (port && port->getName().equals(name))
                return i;
        }
    }
    if (!create || name.isEmpty())
        return -1;
    std::unique_ptr<MidiDeviceDescriptor> absent(makeAbsentDescriptor(tag, isInput, name));
    return appendEntry(isInput, absent.get());
}

int MidiManager::findOrAddInput(const TString& name, uint32_t tag, bool create)
{
    return findOrAdd(name, true, tag, create);
}

int MidiManager::findOrAddOutput(const TString& name, uint32_t tag, bool create)
{
    return findOrAdd(name, false, tag, create);
}

int MidiManager::findOrAddDevice(const TString& name, bool isInput, uint32_t tag, bool create)
{
    ensureScanned();
    return findOrAdd(name, isInput, tag, create);
}

int MidiManager::countOpenDevices()
{
    ensureScanned();
    ZLockGuard guard(lock);
    int n = 0;
    for (int i = 0; i < inputs.count(); ++i)
        if (inputs.get(i)->isPresent() && inputs.get(i)->isOpen())
            ++n;
    for (int i = 0; i < outputs.count(); ++i)
        if (outputs.get(i)->isPresent() && outputs.get(i)->isOpen())
            ++n;
    return n;
}

// ---------------------------------------------------------------------------
// Opening and closing

void MidiManager::reportDeviceError(int index, bool isInput, const TString& text)
{
    for (MidiManagerDeviceControlListener* listener : controlListenersLastFirst())
        listener->deviceError(index, isInput, text);
}

void MidiManager::onDeviceError(TMidiDeviceBase* port, const TString& text)
{
    if (port == nullptr)
        return;
    reportDeviceError(port->getListIndex(), port->isInput(), text);
}

void MidiManager::openEntry(int index, bool isInput)
{
    ZLockGuard guard(lock);
    MidiManagerDev* entry = entryAt(index, isInput);
    if (entry == nullptr) {
        reportDeviceError(-1, isInput, TString::format(isInput ? textIllegalIn() : textIllegalOut(), index));
        return;
    }
    if (isDisabled() || !entry->isPresent()) {
        entry->setWantOpen(true);
        return;
    }
    if (!entry->hasPort())
        entry->createDevice();
    if (!entry->hasPort()) {
        entry->setWantOpen(true);
        return;
    }
    try {
        entry->setLastError(TString());
        for (MidiManagerDeviceControlListener* listener : controlListenersLastFirst())
            listener->beforeOpen(index, isInput);
        // A listener may have dropped the port meanwhile.
        if (!entry->hasPort())
            entry->createDevice();
        // A closed port opens the device the entry stands for now.
        entry->updateDescriptor(entry->descriptorUnlocked());
        std::shared_ptr<TMidiDeviceBase> port = entry->getPort();
        if (port)
            port->open();
        if (!port || !port->isOpen()) {
            reportDeviceError(index, isInput, TString::format(textCouldNotOpen(isInput), entry->getName()));
            return;
        }
        if (isInput)
            static_cast<TMidiInputBase*>(port.get())->start();
        entry->setWantOpen(false);
        const TString text = TString::format(textOpened(isInput), entry->getName());
        for (MidiManagerDeviceControlListener* listener : controlListenersLastFirst()) {
            listener->deviceMessage(index, isInput, text);
            listener->deviceStateChanged(index, isInput);
        }
    } catch (const std::exception& e) {
        const TString text(e.what());
        entry->setLastError(text);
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
        if (!(isDisabled() && !force) && port && port->isOpen()) {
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
    if (!hasInstance())
        return;
    MidiManager* manager = getInstance();
    for (int i = manager->entryCount(isInput) - 1; i >= 0; --i)
        manager->closeEntry(i, isInput, true);
}

void MidiManager::closeAllDevices()
{
    if (!hasInstance())
        return;
    closeAll(false);
    closeAll(true);
}

} // namespace Tr
