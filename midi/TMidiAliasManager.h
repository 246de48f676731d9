#pragma once

#include <cstddef>  // before ZList.h, which uses size_t

#include "foundation/AutoDelete.h"
#include "foundation/TString.h"
#include "foundation/ZList.h"
#include "foundation/ZLock.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasProvider.h"
#include "midi/TMidiDeviceListListener.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Tr {

class TIniFile;
class TMidiAliasChangeListener;
class TMidiAliasList;

// The process-wide owner of every alias. Keeps each device of the MIDI
// manager reachable through an alias named like the device, keeps aliases in
// the settings section "MIDI.alias", reads the alias chunks of projects, and
// tells its listeners after every change.
//
// An alias is identified by (name, kind) and is never deleted before the
// manager: others hold the alias objects. One taken out of use gets the kind
// None; asked for again under its former kind it comes back as the same
// object, so whatever still holds it sees it working again.
//
// Changes come from the message thread and from rescanning threads, so every
// operation takes the manager's lock. Listeners and the MIDI manager are
// always called outside that lock (the MIDI manager calls in here while it
// holds its own lock).
class TMidiAliasManager : public TMidiDeviceListListener, public AutoDelete, public TMidiAliasProvider {
public:
    static TMidiAliasManager* getInstance();
    static bool hasInstance();

    ~TMidiAliasManager() override;

    // Index of the alias of that kind whose name equals the text exactly, -1 if none.
    int findAlias(const TString& name, int32_t kind);
    // Makes the alias (name, kind) and returns its index. When it exists
    // already, only its device name is brought up to date.
    int addAlias(const TString& name, const TString& deviceName, int32_t kind);
    // The alias (name, kind); with create it is made when missing (empty
    // device name) and marked used. Null when missing and create is clear.
    TMidiAlias* getAlias(const TString& name, int32_t kind, bool create);
    // Makes the alias when missing, else points it at the device; its index.
    int setAliasDevice(const TString& name, int32_t kind, const TString& deviceName);
    // Makes (newName, kind) when (currentName, kind) is missing (true); else
    // renames and repoints it, true when anything changed. A rename onto a
    // name that another alias of the kind has is refused (false).
    bool updateAlias(const TString& currentName, int32_t kind, const TString& newName, const TString& deviceName);
    // Takes the alias out of use (kind None); false when out of range or already None.
    bool setAliasNone(int index);
    // Number of aliases whose used flag was cleared.
    int clearUsedFlags();

    // Holds back notifications; the last endUpdate sends one when anything changed.
    void beginUpdate();
    void endUpdate();

    // Device-alias mode: on from construction.
    void enableDeviceAliases();
    bool hasDeviceAliases() const { return deviceAliases.load(); }

    // Section "MIDI.alias" of the settings file; nothing while settings are disabled.
    void loadSettings(const TIniFile& settings);
    void saveSettings(TIniFile& settings);
    void setSettingsEnabled(bool enabled) { settingsEnabled.store(enabled); }
    bool isSettingsEnabled() const { return settingsEnabled.load(); }

    // Reads one alias chunk of a project ("MIDA", four hexadecimal digits of
    // count, then length-prefixed names) into the list, making the aliases of
    // the kind. Returns the number of characters used, 0 when the text is no
    // alias chunk. A malformed name throws Exception.
    int loadProjectAliases(TMidiAliasList& list, const TString& text, int32_t kind);
    // The alias chunk of a list, in list order, as loadProjectAliases reads
    // it. A list or name too long for four hexadecimal digits throws Exception.
    static TString projectAliasesToText(const TMidiAliasList& list);

    // TMidiAliasProvider
    int getAliasCount() override;
    TMidiAlias* getAliasAt(int index) override;
    void collectAliasesForDevice(const TString& deviceName, int32_t kind, TMidiAliasList& out) override;
    void addListener(TMidiAliasChangeListener* listener) override;
    void removeListener(TMidiAliasChangeListener* listener) override;

    // TMidiDeviceListListener
    void midiDeviceListChanged() override;

private:
    TMidiAliasManager();

    void syncDeviceAliases();
    // Sends aliasesChanged to every listener, or remembers it while held back.
    void notifyListeners();
    void callListeners();

    // All below: with the lock held.
    int findUnlocked(const TString& name, int32_t kind) const;
    // Makes (name, kind) with that device name: brings back an alias of that
    // name that was taken out of use from that kind, else appends a new one.
    int makeUnlocked(const TString& name, const TString& deviceName, int32_t kind);
    int appendUnlocked(TMidiAlias* alias);

    mutable ZLock lock;
    ZList<TMidiAlias*> aliases;
    // Per alias: the kind it had before it was taken out of use (None while in use).
    std::vector<int32_t> formerKinds;
    ZList<TMidiAliasChangeListener*> listeners;
    int32_t suspendCounter;
    bool notificationPending;
    std::atomic<bool> settingsEnabled;
    std::atomic<bool> deviceAliases;
};

} // namespace Tr
