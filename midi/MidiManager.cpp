// Lifetime and registries: making and taking apart the one manager, its
// initializers and providers, the factories and the listener lists.

#include "midi/MidiManager.h"

#include "foundation/ZSingleton.h"
#include "midi/MIDIDevChangeNotifier.h"
#include "midi/MidiDeviceDescriptor.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManagerInitializer.h"
#include "midi/TMidiAliasProvider.h"
#include "midi/TMidiDeviceListListener.h"
#include "midi/TMidiRouteProvider.h"

#include <algorithm>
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
    // Set in finishCreation just before the managerReady calls and cleared when the manager goes;
    // it tells addInitializer whether a newcomer must be run at once.
    bool ready = false;
    std::vector<MidiManagerInitializer*>* initializers = nullptr;
    // Read under the manager's lock, so never behind the creation lock.
    std::atomic<TMidiAliasProvider*> aliasProvider{nullptr};
    std::atomic<TMidiRouteProvider*> routeProvider{nullptr};
};

// Built on first use, so code registering during static initialization finds it whatever the order
// of the source files.
ManagerStatics& statics()
{
    static ManagerStatics* s = new ManagerStatics();
    return *s;
}

} // namespace

// Starts disabled and unscanned. The filter sets start as empty objects, not null.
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

// Creation runs in a fixed order: construct, make the object known to the slot, managerCreated for
// the initializers, then finishCreation with managerReady. In managerCreated an initializer cannot
// yet count on the change notifier or on the providers' notifications.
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
    // Providers set before the manager existed are subscribed to here; later ones in
    // setAliasProvider and setRouteProvider.
    if (TMidiAliasProvider* aliases = s.aliasProvider.load())
        aliases->addListener(this);
    if (TMidiRouteProvider* routes = s.routeProvider.load())
        routes->addListener(this);
    // Set before the loop, so an initializer registered by another's managerReady is run by
    // addInitializer itself. The copied list does not hold it, so it is not run twice.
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
            // All initializers are told before the first is deleted.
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
        // Drops the pointers only; the factories themselves are not deleted here.
        factories.clear();
        dataListener.store(nullptr);
        thruListener.store(nullptr);
    }
    delete inputFilters.exchange(nullptr);
    delete outputFilters.exchange(nullptr);
    std::lock_guard<std::recursive_mutex> guard(s.slot.creationLock());
    // Cleared under the same hold of the creation lock as the slot, so addInitializer sees both
    // change together.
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
        // Tested before the class: the same object also has the same class and would otherwise be
        // deleted while still registered.
        if (present == initializer)
            return;
        // Compares the objects' actual classes, so a derived class counts as a different
        // initializer. After this call the caller must not use its pointer again, as the object
        // may be gone.
        if (typeid(*present) == typeid(*initializer)) {
            delete initializer;
            return;
        }
    }
    s.initializers->push_back(initializer);
    // While the manager is still being made this is false, and finishCreation picks up the
    // newcomer from the registry.
    if (s.ready && s.slot.exists()) {
        initializer->managerCreated();
        initializer->managerReady();
    }
}

// The creation lock keeps a manager from being made halfway through the exchange, so the new
// provider is subscribed to either here or in finishCreation, not in both.
void MidiManager::setAliasProvider(TMidiAliasProvider* provider)
{
    ManagerStatics& s = statics();
    std::lock_guard<std::recursive_mutex> guard(s.slot.creationLock());
    TMidiAliasProvider* old = s.aliasProvider.load();
    // Setting the same provider again must not add the manager as its listener twice.
    if (provider == old)
        return;
    // Null when there is no manager; then only the pointer is stored, and none is made for this.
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

// Exchanges the router by the same steps as setAliasProvider: leave the old one, store the new
// one, then listen to it.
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
    // From here on the factory's reportError ends in the manager's onDeviceError.
    factory->setErrorListener(this);
    // Makes the next lookup that needs a scan take in the new factory's devices, provided the
    // manager is enabled.
    scannedOnce = false;
}

void MidiManager::removeFactory(MidiDeviceFactory* factory)
{
    ZLockGuard guard(lock);
    auto it = std::find(factories.begin(), factories.end(), factory);
    if (it != factories.end())
        factories.erase(it);
    // Entries are only marked absent, not taken out, so the indexes held elsewhere keep their
    // meaning. descriptorUnlocked relies on the lock held here.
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
    // Searched from the end, so of several factories with one tag the latest registered wins.
    for (int i = static_cast<int>(factories.size()) - 1; i >= 0; --i)
        if (factories[i]->getTypeTag() == tag)
            return i;
    return -1;
}

MidiDeviceFactory* MidiManager::getFactoryByTag(uint32_t tag)
{
    // Held across the search and the access, as the index would go stale if a factory were removed
    // in between. The inner call takes the same lock again, which works because it is recursive.
    ZLockGuard guard(lock);
    const int i = findFactoryByTag(tag);
    return i >= 0 ? factories[i] : nullptr;
}

void MidiManager::addDeviceControlListener(MidiManagerDeviceControlListener* listener)
{
    ZLockGuard guard(lock);
    // Null and repeated listeners are ignored, so one removal is enough however often a listener
    // was added.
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

// Takes the listener off the list first, so no new notification copies it, and then waits for
// notifications already running on other threads. The wait covers every such notification,
// whichever listeners it calls.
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
    // The manager's lock must not be held by the caller here: a notifying thread takes it before
    // each listener, so it could not finish and this wait would not end.
    std::unique_lock<std::mutex> calls(deviceListCallMutex);
    deviceListCallsEnded.wait(calls, [&] {
        return std::all_of(deviceListCallers.begin(), deviceListCallers.end(),
                           [&](std::thread::id caller) { return caller == self; });
    });
}

// Calls a copy of the list without holding the lock, so listeners may call back into the manager.
// One added during the round is not called until the next.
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
    // Unlists the thread on every way out, also when a listener throws; a leftover entry would
    // keep removals on other threads waiting.
    struct CallEnd {
        MidiManager& manager;
        std::thread::id caller;
        ~CallEnd()
        {
            {
                std::lock_guard<std::mutex> calls(manager.deviceListCallMutex);
                auto& callers = manager.deviceListCallers;
                // Takes out one entry only: a listener that notifies again lists this thread
                // twice, and each round removes its own.
                callers.erase(std::find(callers.begin(), callers.end(), caller));
            }
            // Wakes all waiters, since each tests the callers against its own thread.
            manager.deviceListCallsEnded.notify_all();
        }
    } end{*this, self};
    for (TMidiDeviceListListener* listener : listeners) {
        {
            // One removed by an earlier listener of this call may be gone.
            ZLockGuard guard(lock);
            // If A removes B during its call, the removal returns at once, because only this
            // thread is listed, and B may be deleted. The copy still holds B's pointer, which is
            // merely compared here and then skipped.
            if (std::find(deviceListListeners.begin(), deviceListListeners.end(), listener) ==
                deviceListListeners.end())
                continue;
        }
        // Another thread removing this listener after the check waits until this thread is
        // unlisted, so the listener stays alive through the call.
        listener->midiDeviceListChanged();
    }
}

void MidiManager::deleteChangeNotifier()
{
    // The exchange lets only one caller get the notifier; a later call, such as the destructor's
    // after a master shutdown, deletes null, which does nothing.
    delete changeNotifier.exchange(nullptr);
}

std::vector<MidiManagerDeviceControlListener*> MidiManager::controlListenersLastFirst()
{
    ZLockGuard guard(lock);
    // A copy, so the caller can go through it after the lock is released; the latest registered
    // listener comes first.
    return std::vector<MidiManagerDeviceControlListener*>(controlListeners.rbegin(), controlListeners.rend());
}

} // namespace Tr
