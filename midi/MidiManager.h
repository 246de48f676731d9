#pragma once

#include "foundation/AutoDelete.h"
#include "foundation/TString.h"
#include "foundation/ZLock.h"
#include "midi/MMDevIn.h"
#include "midi/MMDevOut.h"
#include "midi/TMidiAliasChangeListener.h"
#include "midi/TMidiDeviceDataListener.h"
#include "midi/TMidiDeviceErrorListener.h"
#include "midi/TMidiEntryList.h"
#include "midi/TMidiReclaimer.h"
#include "midi/TMidiRouteChangeListener.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace Tr {

class MIDIDevChangeNotifier;
class MidiDeviceDescriptor;
class MidiDeviceFactory;
class MidiInDeviceFilter;
class MidiManagerDataListener;
class MidiManagerDeviceControlListener;
class MidiManagerInitializer;
class MidiManagerThruListener;
class MidiOutDeviceFilter;
class TMidiAliasProvider;
class TMidiDeviceListListener;
class TMidiRouteProvider;
class TStringList;

// The one entry point of the system to MIDI ports. Keeps one list of input
// and one of output entries, merged from the registered device factories.
// Entries are never removed, so an index stays valid for the life of the
// program.
//
// Locking: one recursive lock guards every structural change (entry lists,
// entry flags, port objects, alias resolution, route targets, factories and
// listener lists). Device-list listeners are called after it is
// released. The input and output paths never take it: they read published
// state (filter sets, listeners, route targets, port objects) without locks
// or allocation. A caller that holds the preset translation write lock takes
// it before this lock; nothing done under this lock waits for a MIDI path.
class MidiManager : public TMidiDeviceDataListener,
                    public TMidiDeviceErrorListener,
                    public TMidiAliasChangeListener,
                    public TMidiRouteChangeListener,
                    public AutoDelete {
public:
    // Lifetime and registries.
    static MidiManager* getInstance();
    static bool hasInstance();
    // Takes ownership. An initializer already registered (the same object, or
    // one of the same class) is not added twice; the extra one is deleted.
    // Registered after the manager was made, it is run at once.
    static void addInitializer(MidiManagerInitializer* initializer);
    // The owner of all aliases and the MIDI-thru router, as the manager sees
    // them. Either may be set before or after the manager is made.
    static void setAliasProvider(TMidiAliasProvider* provider);
    static TMidiAliasProvider* getAliasProvider();
    static void setRouteProvider(TMidiRouteProvider* provider);
    static TMidiRouteProvider* getRouteProvider();

    ~MidiManager() override;

    void addFactory(MidiDeviceFactory* factory);
    void removeFactory(MidiDeviceFactory* factory);
    int findFactoryByTag(uint32_t tag);
    MidiDeviceFactory* getFactoryByTag(uint32_t tag);

    void addDeviceControlListener(MidiManagerDeviceControlListener* listener);
    void removeDeviceControlListener(MidiManagerDeviceControlListener* listener);
    void addDeviceListListener(TMidiDeviceListListener* listener);
    // Returns once no other thread is calling the listener; it may be called
    // from inside a notification.
    void removeDeviceListListener(TMidiDeviceListListener* listener);
    void notifyDeviceListListeners();
    // Stops following device arrival and removal (master shutdown).
    void deleteChangeNotifier();

    void setPortSettingsEnabled(bool enabled) { portSettingsEnabled.store(enabled); }
    bool isPortSettingsEnabled() const { return portSettingsEnabled.load(); }

    // State and lookups. Those marked * first rescan (force, notify) when the
    // manager is enabled and has not scanned since start or since a factory
    // was added.
    // False until the first rescan, and again after a factory was added.
    bool hasScanned();
    void setDisabled(bool disabled);
    bool isDisabled() const { return disabled.load(std::memory_order_acquire); }
    int getDeviceCount(bool isInput);                                                    // *
    MidiManagerDev* getDeviceEntry(int index, bool isInput);                             // *
    bool lookupDeviceEntry(int index, bool isInput, MidiManagerDev*& entry);             // *
    MMDevIn* getInput(int index) const { return inputs.get(index); }                     // no rescan
    MMDevOut* getOutput(int index) const { return outputs.get(index); }                  // no rescan
    int findInputByName(const TString& name);
    int findOutputByName(const TString& name);
    int findDeviceByName(const TString& name, bool isInput);                             // *
    int findDeviceByDescriptor(bool isInput, const MidiDeviceDescriptor* descriptor);    // *
    int findDeviceByInterfacePath(const TString& path, bool isInput);                    // *
    int findOrAddInput(const TString& name, uint32_t tag, bool create);
    int findOrAddOutput(const TString& name, uint32_t tag, bool create);
    int findOrAddDevice(const TString& name, bool isInput, uint32_t tag, bool create);   // *
    int countOpenDevices();                                                              // *

    // Ports. Failures reach the device-control listeners; nothing is thrown.
    void openInput(int index);
    void openOutput(int index);
    void closeInput(int index, bool force);
    void closeOutput(int index, bool force);
    void openDevice(int index, bool isInput);
    void closeDevice(int index, bool isInput, bool force);
    static void closeAll(bool isInput);
    static void closeAllDevices();

    void reportDeviceError(int index, bool isInput, const TString& text);

    // Rescan and merge: true when the lists changed. Asked for while another
    // rescan runs, it returns false at once: on the rescanning thread (a
    // listener, a lookup inside the merge) the running rescan covers it;
    // from another thread the running rescan makes one more pass for it after
    // telling its listeners. An open port moves with its device to the entry
    // of the device's name; one whose device went and came back between two
    // rescans is opened again.
    bool rescanDevices(bool force, bool notify);
    bool mergeFactoryDevices(MidiDeviceFactory* factory, int position, bool isInput, bool force,
                             const TStringList& excludedNames);

    // Input and output paths.
    //
    // Replacing or clearing a listener, and removing a filter, returns only
    // when no other thread can still be inside a call of the old one; called
    // from inside such a call, it returns at once. Clearing the data listener
    // waits for translations in progress, so it must not be called while
    // holding the preset translation write lock. Removing a filter waits only
    // for filter calls, which never wait for translation.
    void setDataListener(MidiManagerDataListener* listener);
    void setThruListener(MidiManagerThruListener* listener);
    void addInputFilter(MidiInDeviceFilter* filter);
    void removeInputFilter(MidiInDeviceFilter* filter);
    void addOutputFilter(MidiOutDeviceFilter* filter);
    void removeOutputFilter(MidiOutDeviceFilter* filter);
    // Sends to the present, open outputs of the MIDI OUT aliases, from the last
    // alias to the first; a complete short message goes out short, anything
    // else long. True when a port took the message (or a filter ended the send).
    // One port's failure is reported and does not keep the others from sending.
    bool sendToAliases(const TMidiAliasList& aliases, const uint8_t* data, uint32_t length);
    bool sendToAllOutputs(const uint8_t* data, uint32_t length);

    // TMidiDeviceDataListener: every input port the manager makes delivers here.
    void onMidiData(TMidiDeviceBase* port, uint32_t time, uint32_t reserved, const uint8_t* data,
                    uint32_t length) override;
    // TMidiDeviceErrorListener
    void onDeviceError(TMidiDeviceBase* port, const TString& text) override;
    // TMidiAliasChangeListener: resolves every alias afresh, then the routes.
    void aliasesChanged() override;
    // TMidiRouteChangeListener: refreshes every input's route targets.
    void routesChanged() override;

    ZLock& getLock() { return lock; }
    // The one read scope of the MIDI paths: a delivery enters it once and
    // reads the data listener, the thru listener, the route targets and the
    // port objects inside it. What replaces any of them retires the old one here.
    TMidiReclaimer& pathReclaimer() { return pathStage; }

    // An absent entry's descriptor: the factory of the tag (or none), index -1.
    static MidiDeviceDescriptor* makeAbsentDescriptor(uint32_t tag, bool isInput, const TString& name);

private:
    MidiManager();
    void finishCreation();

    template <typename T>
    struct PublishedSet {
        std::vector<T*> items;
    };
    // Publish a copy of the set with the item added / removed, and whether it
    // has any; callers hold filterMutex.
    template <typename T>
    void addToSet(std::atomic<const PublishedSet<T>*>& set, std::atomic<bool>& any, TMidiReclaimer& stage, T* item);
    template <typename T>
    bool removeFromSet(std::atomic<const PublishedSet<T>*>& set, std::atomic<bool>& any, TMidiReclaimer& stage,
                       T* item);

    void ensureScanned();
    int findByNameUnlocked(bool isInput, const TString& name);
    int findByDescriptorUnlocked(bool isInput, const MidiDeviceDescriptor* descriptor);
    int findOrAdd(const TString& name, bool isInput, uint32_t tag, bool create);
    MidiManagerDev* entryAt(int index, bool isInput) const;
    int entryCount(bool isInput) const;
    int appendEntry(bool isInput, const MidiDeviceDescriptor* descriptor);
    void openEntry(int index, bool isInput);
    void closeEntry(int index, bool isInput, bool force);
    std::vector<MidiManagerDeviceControlListener*> controlListenersLastFirst();
    void collectVirtualPortNames(TStringList& rawInputs, TStringList& rawOutputs);
    bool markAbsentAndReopen();
    // Clears the busy state of a rescan (and what others asked of it).
    void endRescan();
    // Inside a scope of the path reclaimer.
    bool sendToOutput(int32_t outputIndex, const uint8_t*& data, uint32_t& length, bool& result);
    bool filterOutput(int32_t outputIndex, const uint8_t*& data, uint32_t& length);

    ZLock lock;
    std::atomic<MIDIDevChangeNotifier*> changeNotifier;
    std::atomic<bool> rescanBusy;
    std::atomic<bool> rescanRepeat;
    // Under the lock: the thread of the running rescan, and whether another
    // thread asked for a rescan while it ran (and with which arguments).
    std::thread::id rescanThread;
    bool requestedElsewhere = false;
    bool requestedForce = false;
    bool requestedNotify = false;
    std::vector<MidiDeviceFactory*> factories;
    TMidiEntryList<MMDevIn> inputs;
    std::vector<int32_t> lastInputCounts;
    TMidiEntryList<MMDevOut> outputs;
    std::vector<int32_t> lastOutputCounts;
    std::atomic<bool> disabled;
    std::vector<MidiManagerDeviceControlListener*> controlListeners;
    std::vector<TMidiDeviceListListener*> deviceListListeners;
    // Device-list notifications call their listeners outside the lock; the
    // threads calling them are listed here, so that removing a listener can
    // wait for the calls of other threads and the listener may go then.
    std::mutex deviceListCallMutex;
    std::condition_variable deviceListCallsEnded;
    std::vector<std::thread::id> deviceListCallers;
    bool scannedOnce;
    std::atomic<bool> portSettingsEnabled;

    // Published state of the MIDI paths. Filters are registered under a lock
    // of their own, so a filter may (un)register from inside a delivery
    // without the manager's lock. The filter sets have reclaimers of their
    // own, entered only while a set has filters: removing a filter waits for
    // the filter calls alone, never for a translation in progress.
    std::mutex filterMutex;
    std::atomic<MidiManagerDataListener*> dataListener;
    std::atomic<MidiManagerThruListener*> thruListener;
    std::atomic<const PublishedSet<MidiInDeviceFilter>*> inputFilters;
    std::atomic<const PublishedSet<MidiOutDeviceFilter>*> outputFilters;
    std::atomic<bool> anyInputFilter{false};
    std::atomic<bool> anyOutputFilter{false};
    TMidiReclaimer pathStage;
    TMidiReclaimer inFilterStage;
    TMidiReclaimer outFilterStage;
};

} // namespace Tr
