/*
 * Owns the MIDI aliases of the process and fills them from the MIDI manager's device list, a
 * settings section and the alias chunks of projects. A change looks the alias up by name and kind
 * under the lock, alters or makes it, lets the lock go and then notifies the listeners. Entries
 * are appended or set to kind None but not taken out before the destructor, so an index keeps
 * meaning the same alias, and formerKinds runs parallel to the list. Device sync and settings
 * loading bracket themselves with beginUpdate and endUpdate, which folds their notifications into
 * one.
 */
#include "midi/TMidiAliasManager.h"

#include "foundation/Exception.h"
#include "foundation/ZSingleton.h"
#include "foundation/TIniFile.h"
#include "midi/MidiManager.h"
#include "midi/TMidiAliasChangeListener.h"
#include "midi/TMidiAliasList.h"

#include <memory>
#include <mutex>

namespace Tr {

namespace {

const char* const kSection = "MIDI.alias";

ZSingleton<TMidiAliasManager>& slot()
{
    // The holder is allocated once and not deleted, so the manager's destructor can still call
    // release on it however late in the shutdown it runs.
    static auto* s = new ZSingleton<TMidiAliasManager>("Cannot re-instantiate TMidiAliasManager!");
    return *s;
}

TString fourHexDigits(int value)
{
    // Callers refuse values above 0xFFFF first, since four digits hold no more; a count of 18
    // becomes 0012.
    return TString::fromHex(value, 4, 4);
}

// The count of an alias chunk: four hexadecimal digits after the tag, -1
// when they are not.
int readChunkCount(const TString& text)
{
    return text.hexAtOrMinusOne(5, 4);
}

// A stored "Device" value: the kind as one decimal number from 0 to 3, ':',
// then the device name. Anything else gives kind None and no device.
void parseDeviceValue(const TString& value, int32_t& kind, TString& deviceName)
{
    // Both results get their failure values first, so each early return below leaves a consistent
    // pair.
    kind = TMidiAlias::None;
    deviceName = TString();
    const int colon = value.indexOfChar(':');
    // A colon at position 0 has no number before it and is refused like a missing colon.
    if (colon <= 0)
        return;
    int number = 0;
    for (int i = 0; i < colon; ++i) {
        const char c = value.charAt(i);
        if (c < '0' || c > '9')
            return;
        number = number * 10 + (c - '0');
        // Testing after each digit stops a long run of digits before the number can overflow.
        if (number > TMidiAlias::SerialPort)
            return;
    }
    kind = number;
    // Only the first colon separates, so the device name may contain colons itself: "1:Port:A"
    // gives kind 1 and the device "Port:A".
    deviceName = value.substring(colon + 1);
}


// The values of one alias, copied under the lock so that saveSettings can ask the MIDI manager and
// write the settings after letting it go.
struct AliasSnapshot {
    TString name;
    TString deviceName;
    int32_t kind;
};

} // namespace

// ---------------------------------------------------------------------------
// Lifetime

TMidiAliasManager* TMidiAliasManager::getInstance()
{
    return slot().get([] { return new TMidiAliasManager(); });
}

bool TMidiAliasManager::hasInstance()
{
    return slot().exists();
}

TMidiAliasManager::TMidiAliasManager()
    : suspendCounter(0), notificationPending(false), settingsEnabled(true), deviceAliases(false)
{
    // Made under the creation lock: making it makes the MIDI manager, whose
    // start-up code may ask for the alias manager again on this thread.
    slot().adoptEarly(this);
    try {
        // Registered before the MIDI manager is made, so that it finds us as
        // the owner of the aliases when it starts.
        MidiManager::setAliasProvider(this);
        enableDeviceAliases();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the registrations made so far are
        // taken back by hand. The provider is reset only if it is still this object.
        if (MidiManager::getAliasProvider() == this)
            MidiManager::setAliasProvider(nullptr);
        if (MidiManager::hasInstance())
            MidiManager::getInstance()->removeDeviceListListener(this);
        throw;
    }
}

// The order matters: first no more device list changes come in, then the MIDI manager loses its
// provider and is told to look again, and only then are the aliases deleted. The slot is released
// last, once nothing of this object is in use.
TMidiAliasManager::~TMidiAliasManager()
{
    if (MidiManager::hasInstance())
        MidiManager::getInstance()->removeDeviceListListener(this);
    if (MidiManager::getAliasProvider() == this)
        MidiManager::setAliasProvider(nullptr);
    // The MIDI manager lets go of the aliases before they are deleted.
    if (MidiManager::hasInstance())
        MidiManager::getInstance()->aliasesChanged();
    {
        ZLockGuard guard(lock);
        for (int i = 0; i < aliases.count; ++i)
            delete aliases.items[i];
        aliases.clear();
        formerKinds.clear();
        listeners.clear();
    }
    slot().release(this);
}

// ---------------------------------------------------------------------------
// Lookups and changes

int TMidiAliasManager::findUnlocked(const TString& name, int32_t kind) const
{
    // Asking for kind None finds an alias that is out of use, because such entries stay in the
    // list under that kind.
    for (int i = 0; i < aliases.count; ++i) {
        const TMidiAlias* alias = aliases.items[i];
        if (alias->getKind() == kind && alias->hasName(name))
            return i;
    }
    return -1;
}

int TMidiAliasManager::appendUnlocked(TMidiAlias* alias)
{
    // Both containers grow together, because entry i of formerKinds belongs to alias i.
    aliases.add(alias);
    formerKinds.push_back(TMidiAlias::None);
    return aliases.count - 1;
}

int TMidiAliasManager::makeUnlocked(const TString& name, const TString& deviceName, int32_t kind)
{
    // Callers have already searched for (name, kind) without success, which keeps that pair
    // unique. Example: "Keys" was an input alias and was taken out of use, so its kind is None and
    // its former kind MidiIn. A request for "Keys" as MidiIn revives it at its old index, while
    // one for MidiOut appends a new alias. Kind None skips the search, since None in formerKinds
    // marks entries that have no kind to return to.
    if (kind != TMidiAlias::None) {
        for (int i = 0; i < aliases.count; ++i) {
            TMidiAlias* alias = aliases.items[i];
            if (formerKinds[static_cast<size_t>(i)] == kind && alias->getKind() == TMidiAlias::None &&
                alias->hasName(name)) {
                formerKinds[static_cast<size_t>(i)] = TMidiAlias::None;
                alias->setDeviceName(deviceName);
                // The resolution left from the earlier use need not fit the new device name, so it
                // is reset before the kind puts the alias back in use.
                alias->setResolution(-1, 0);
                alias->setKind(kind);
                return i;
            }
        }
    }
    std::unique_ptr<TMidiAlias> alias(new TMidiAlias(name, deviceName, kind));
    const int index = appendUnlocked(alias.get());
    alias.release();
    return index;
}

int TMidiAliasManager::findAlias(const TString& name, int32_t kind)
{
    ZLockGuard guard(lock);
    return findUnlocked(name, kind);
}

int TMidiAliasManager::addAlias(const TString& name, const TString& deviceName, int32_t kind)
{
    int index;
    bool changed = true;
    {
        ZLockGuard guard(lock);
        index = findUnlocked(name, kind);
        if (index >= 0) {
            // One alias per name and kind: the existing one is repointed.
            TMidiAlias* alias = aliases.items[index];
            // Repointing an alias at the device it already names counts as no change and sends no
            // notification.
            changed = !alias->getDeviceName().equals(deviceName);
            if (changed)
                alias->setDeviceName(deviceName);
        } else {
            index = makeUnlocked(name, deviceName, kind);
        }
    }
    if (changed)
        notifyListeners();
    return index;
}

TMidiAlias* TMidiAliasManager::getAlias(const TString& name, int32_t kind, bool create)
{
    TMidiAlias* alias;
    bool made = false;
    {
        // Search and creation share one hold of the lock, so two threads asking for the same
        // missing alias get the same object.
        ZLockGuard guard(lock);
        int index = findUnlocked(name, kind);
        if (index < 0) {
            if (!create)
                return nullptr;
            index = makeUnlocked(name, TString(), kind);
            made = true;
        }
        alias = aliases.items[index];
        // Bit 0 is set on existing aliases as well as new ones and stays until clearUsedFlags; the
        // other bits are kept.
        if (create)
            alias->setUsedFlag(alias->getUsedFlag() | 1u);
    }
    if (made)
        notifyListeners();
    return alias;
}

int TMidiAliasManager::setAliasDevice(const TString& name, int32_t kind, const TString& deviceName)
{
    return addAlias(name, deviceName, kind);
}

bool TMidiAliasManager::updateAlias(const TString& currentName, int32_t kind, const TString& newName,
                                    const TString& deviceName)
{
    {
        ZLockGuard guard(lock);
        const int index = findUnlocked(currentName, kind);
        if (index < 0) {
            // With no alias under currentName, newName is made, or repointed if it exists. The
            // result is true even when it already names the device, but then no listener is
            // called.
            const int existing = findUnlocked(newName, kind);
            if (existing >= 0) {
                TMidiAlias* alias = aliases.items[existing];
                if (alias->getDeviceName().equals(deviceName))
                    return true;
                alias->setDeviceName(deviceName);
            } else {
                makeUnlocked(newName, deviceName, kind);
            }
        } else {
            TMidiAlias* alias = aliases.items[index];
            const bool sameName = alias->hasName(newName);
            if (sameName && alias->getDeviceName().equals(deviceName))
                return false;
            // Refused as a whole: if A is to become B and B exists in that kind, A keeps its
            // device name too. This keeps (name, kind) unique.
            if (!sameName && findUnlocked(newName, kind) >= 0)
                return false;
            alias->setName(newName);
            alias->setDeviceName(deviceName);
        }
    }
    notifyListeners();
    return true;
}

bool TMidiAliasManager::setAliasNone(int index)
{
    {
        ZLockGuard guard(lock);
        if (index < 0 || index >= aliases.count)
            return false;
        TMidiAlias* alias = aliases.items[index];
        const int32_t kind = alias->getKind();
        if (kind == TMidiAlias::None)
            return false;
        // The kind has to be saved before it is overwritten, since makeUnlocked finds the alias
        // again by it. The entry stays in place, so no other index shifts.
        formerKinds[static_cast<size_t>(index)] = kind;
        alias->setKind(TMidiAlias::None);
    }
    notifyListeners();
    return true;
}

int TMidiAliasManager::getAliasCount()
{
    ZLockGuard guard(lock);
    return aliases.count;
}

TMidiAlias* TMidiAliasManager::getAliasAt(int index)
{
    // Count and access lock separately, yet an index below a count read earlier still yields an
    // alias, because the list does not shrink before destruction.
    ZLockGuard guard(lock);
    if (index < 0 || index >= aliases.count)
        return nullptr;
    return aliases.items[index];
}

void TMidiAliasManager::collectAliasesForDevice(const TString& deviceName, int32_t kind, TMidiAliasList& out)
{
    // Emptied up front, so a device without aliases leaves an empty list and not the result of an
    // earlier call.
    out.removeAll();
    ZLockGuard guard(lock);
    for (int i = 0; i < aliases.count; ++i) {
        TMidiAlias* alias = aliases.items[i];
        if (alias->getKind() == kind && alias->getDeviceName().equals(deviceName))
            out.addUnique(alias);
    }
}

int TMidiAliasManager::clearUsedFlags()
{
    ZLockGuard guard(lock);
    // Covers aliases out of use too, and clears all bits and not just the one getAlias sets.
    // Listeners are not told.
    for (int i = 0; i < aliases.count; ++i)
        aliases.items[i]->setUsedFlag(0);
    return aliases.count;
}

// ---------------------------------------------------------------------------
// Notification

void TMidiAliasManager::addListener(TMidiAliasChangeListener* listener)
{
    if (listener == nullptr)
        return;
    ZLockGuard guard(lock);
    // A listener added twice is stored once, and so is called once per round.
    listeners.addIfAbsent(listener);
}

void TMidiAliasManager::removeListener(TMidiAliasChangeListener* listener)
{
    ZLockGuard guard(lock);
    listeners.removeAt(listeners.indexOf(listener));
}

void TMidiAliasManager::notifyListeners()
{
    {
        ZLockGuard guard(lock);
        // The counter is tested and the mark set under one hold of the lock, so a change cannot
        // slip in unseen between the test in endUpdate and the clearing of the mark.
        if (suspendCounter > 0) {
            notificationPending = true;
            return;
        }
    }
    callListeners();
}

void TMidiAliasManager::callListeners()
{
    // Called with a copy and without the lock: a listener re-reads the
    // aliases, and the MIDI manager takes its own lock first.
    std::vector<TMidiAliasChangeListener*> copy;
    {
        ZLockGuard guard(lock);
        // The copy fixes who is called in this round; adding or removing a listener meanwhile
        // counts from the next round on.
        copy.assign(listeners.items, listeners.items + listeners.count);
    }
    for (TMidiAliasChangeListener* listener : copy)
        listener->aliasesChanged();
}

void TMidiAliasManager::beginUpdate()
{
    ZLockGuard guard(lock);
    // Calls nest, and each needs its own endUpdate, also when an exception passes through.
    ++suspendCounter;
}

void TMidiAliasManager::endUpdate()
{
    {
        ZLockGuard guard(lock);
        // An end without a begin is ignored, which keeps the counter from going below zero.
        if (suspendCounter <= 0)
            return;
        --suspendCounter;
        // After two nested begins the first end lowers the counter from 2 to 1 and returns; the
        // second brings it to 0 and notifies if a change was marked.
        if (suspendCounter > 0 || !notificationPending)
            return;
        // Cleared before the listeners run, so a change that one of them makes is notified in its
        // own right.
        notificationPending = false;
    }
    callListeners();
}

// ---------------------------------------------------------------------------
// Device aliases

void TMidiAliasManager::enableDeviceAliases()
{
    // The exchange lets only the first caller go on, so the sync and the registration below are
    // not repeated.
    if (deviceAliases.exchange(true))
        return;
    syncDeviceAliases();
    MidiManager::getInstance()->addDeviceListListener(this);
}

void TMidiAliasManager::midiDeviceListChanged()
{
    if (deviceAliases.load())
        syncDeviceAliases();
}

// Gives each listed device an alias of its own name. Aliases of devices that have gone are left as
// they are, so they still name the device when it comes back.
void TMidiAliasManager::syncDeviceAliases()
{
    MidiManager* manager = MidiManager::getInstance();
    beginUpdate();
    try {
        for (int pass = 0; pass < 2; ++pass) {
            const bool isInput = pass == 1;
            const int32_t kind = isInput ? TMidiAlias::MidiIn : TMidiAlias::MidiOut;
            // The names are taken first: the MIDI manager is never called
            // with our lock held.
            std::vector<TString> names;
            const int count = manager->getDeviceCount(isInput);
            // A negative count would turn into a huge size in the cast, so it reserves nothing.
            names.reserve(static_cast<size_t>(count > 0 ? count : 0));
            for (int i = 0; i < count; ++i) {
                MidiManagerDev* entry = isInput ? static_cast<MidiManagerDev*>(manager->getInput(i))
                                                : static_cast<MidiManagerDev*>(manager->getOutput(i));
                if (entry != nullptr)
                    names.push_back(entry->getName());
            }
            for (const TString& name : names) {
                // With create set this does not return null. A new alias starts with an empty
                // device name, which the block below fills in; an existing alias of this name that
                // points at another device is pointed back at its own.
                TMidiAlias* alias = getAlias(name, kind, true);
                bool changed = false;
                {
                    ZLockGuard guard(lock);
                    if (!alias->getDeviceName().equals(name)) {
                        alias->setDeviceName(name);
                        changed = true;
                    }
                }
                if (changed)
                    notifyListeners();
            }
        }
    } catch (...) {
        // Balances beginUpdate before the exception goes on; otherwise the counter would stay up
        // and listeners would hear of no further change.
        endUpdate();
        throw;
    }
    endUpdate();
}

// ---------------------------------------------------------------------------
// Settings

void TMidiAliasManager::loadSettings(const TIniFile& settings)
{
    if (!settingsEnabled.load())
        return;
    beginUpdate();
    try {
        // Entries count up from 0, and the first missing or empty name ends the list: with Name0,
        // Name1 and Name3 stored, only the first two are loaded.
        for (int n = 0;; ++n) {
            const TString nameKey = "Name" + TString::fromInt(n);
            if (!settings.valueExists(kSection, nameKey))
                break;
            const TString name = settings.readString(kSection, nameKey, TString());
            if (name.isEmpty())
                break;
            int32_t kind;
            TString deviceName;
            parseDeviceValue(settings.readString(kSection, "Device" + TString::fromInt(n), TString()), kind,
                             deviceName);
            bool exists;
            {
                ZLockGuard guard(lock);
                // A malformed device value still makes an alias here, of kind None, which
                // saveSettings leaves out.
                exists = findUnlocked(name, kind) >= 0;
                if (!exists)
                    makeUnlocked(name, deviceName, kind);
            }
            // The current name is passed as the new name too, so this can only change the device
            // name.
            if (exists)
                updateAlias(name, kind, name, deviceName);
        }
        // makeUnlocked notifies nobody itself, so one notification is requested for the whole
        // load. It is held back until endUpdate, and comes even if no entry was found.
        notifyListeners();
    } catch (...) {
        endUpdate();
        throw;
    }
    endUpdate();
}

// Numbers the written entries from 0 without gaps, because loadSettings stops at the first missing
// name; an alias that is skipped uses up no number.
void TMidiAliasManager::saveSettings(TIniFile& settings)
{
    if (!settingsEnabled.load())
        return;
    std::vector<AliasSnapshot> snapshot;
    {
        ZLockGuard guard(lock);
        snapshot.reserve(static_cast<size_t>(aliases.count));
        for (int i = 0; i < aliases.count; ++i) {
            const TMidiAlias* alias = aliases.items[i];
            if (alias->getKind() != TMidiAlias::None)
                snapshot.push_back(AliasSnapshot{alias->getName(), alias->getDeviceName(), alias->getKind()});
        }
    }
    MidiManager* manager = nullptr;
    int n = 0;
    for (const AliasSnapshot& alias : snapshot) {
        // Such an alias is left out entirely and not shortened, as a changed name would identify a
        // different alias.
        if (!TIniFile::fitsOnOneLine(alias.name) || !TIniFile::fitsOnOneLine(alias.deviceName))
            continue;
        // Aliases whose name differs from the device are written whether or not the device is
        // present.
        if (alias.name.equals(alias.deviceName)) {
            // An alias of a device's own name is made again from the device
            // list; it is kept only for ports that are in use.
            if (manager == nullptr)
                manager = MidiManager::getInstance();
            // Every kind but MidiOut is looked up among the inputs.
            const bool isInput = alias.kind != TMidiAlias::MidiOut;
            manager->getDeviceCount(isInput);
            const int index =
                isInput ? manager->findInputByName(alias.deviceName) : manager->findOutputByName(alias.deviceName);
            MidiManagerDev* entry = isInput ? static_cast<MidiManagerDev*>(manager->getInput(index))
                                            : static_cast<MidiManagerDev*>(manager->getOutput(index));
            if (entry == nullptr || !(entry->isOpen() || entry->getWantOpen()))
                continue;
        }
        settings.writeString(kSection, "Name" + TString::fromInt(n), alias.name);
        // The form parseDeviceValue reads back: kind 1 and device "Synth" give "1:Synth".
        settings.writeString(kSection, "Device" + TString::fromInt(n),
                             TString::fromInt(alias.kind) + ":" + alias.deviceName);
        ++n;
    }
    // Removes what a longer earlier list left behind. If five entries were stored and three are
    // written now, numbers 3 and 4 go; left in place, they would be loaded again.
    for (;; ++n) {
        const TString nameKey = "Name" + TString::fromInt(n);
        if (!settings.valueExists(kSection, nameKey))
            break;
        settings.deleteKey(kSection, nameKey);
        settings.deleteKey(kSection, "Device" + TString::fromInt(n));
    }
}

// ---------------------------------------------------------------------------
// Project alias chunks

int TMidiAliasManager::loadProjectAliases(TMidiAliasList& list, const TString& text, int32_t kind)
{
    list.removeAll();
    if (!text.startsWith("MIDA"))
        return 0;
    const int length = text.length();
    const int count = readChunkCount(text);
    // The tag is there but no valid count: the header counts as used, though never more than the
    // text has, so a six-character text returns 6.
    if (count < 0)
        return length < 8 ? length : 8;
    // Each name takes at least its four-digit length, so a count above what
    // the text can hold reserves no more than the text can give.
    const int room = (length - 8) / 4;
    // For a text of 28 characters the room is (28 - 8) / 4 = 5, so a claimed count of 65535
    // reserves only 5.
    list.setCapacity(count < room ? count : room, false);
    int position = 8;
    // Ends at the count or at the end of the text, whichever comes first, so a text that stops
    // after a whole name keeps the aliases read so far.
    for (int i = 0; i < count && position < length; ++i) {
        TString name;
        position += parseLengthPrefixedText(text, position, name);
        // A name that occurs twice gives one list entry, so the list can be shorter than the
        // count. Each alias made here notifies by itself unless the caller holds an update open.
        list.addUnique(getAlias(name, kind, true));
    }
    return position;
}

TString TMidiAliasManager::projectAliasesToText(const TMidiAliasList& list)
{
    if (list.count > 0xFFFF)
        throw Exception("Too many aliases in one list");
    TString text("MIDA");
    text.append(fourHexDigits(list.count));
    // Entries must not be null here. Two aliases "Out" and "Pad" give MIDA00020003Out0003Pad.
    for (int i = 0; i < list.count; ++i) {
        const TString name = list.at(i)->getName();
        if (name.length() > 0xFFFF)
            throw Exception("Alias name too long");
        text.append(fourHexDigits(name.length()));
        text.append(name);
    }
    return text;
}

} // namespace Tr
