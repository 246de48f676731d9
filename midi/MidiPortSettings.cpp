/*
 * Moves the list of wanted ports between the MIDI manager and the settings file. Saving walks the
 * manager's entries until it gets null and writes the wanted or open ones under consecutive
 * numbers, then deletes what a longer earlier list left behind. Loading counts up from 0 and stops
 * at the first missing name, so the numbering must have no gaps. Inputs and outputs share the
 * code: isInput picks the section, the manager's list and whether pass flags are stored.
 */
#include "midi/MidiPortSettings.h"

#include "foundation/TIniFile.h"
#include "foundation/ZLock.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManager.h"

namespace Tr {

namespace {

const char* sectionOf(bool isInput)
{
    return isInput ? "MIDI.in" : "MIDI.out";
}

uint32_t tagOf(const char* fourChars)
{
    return MidiDeviceFactory::makeTypeTag(fourChars);
}

// Eight hexadecimal digits from position (0-based), or all bits set when they
// are not (a tag that no factory has).
uint32_t readTag(const TString& text, int position)
{
    int value = 0;
    if (!text.parseHexAt(position + 1, 8, value))
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(value);
}

// Upper-case digits, no leading zeros, at least one.
TString formatTag(uint32_t tag)
{
    return TString::fromHex(static_cast<int>(tag), 1, 8);
}

MidiManagerDev* entryOf(MidiManager& manager, bool isInput, int index)
{
    if (isInput)
        return manager.getInput(index);
    return manager.getOutput(index);
}

void saveSection(MidiManager& manager, TIniFile& settings, bool isInput)
{
    const char* section = sectionOf(isInput);
    int n = 0;
    for (int i = 0;; ++i) {
        MidiManagerDev* entry = entryOf(manager, isInput, i);
        if (entry == nullptr)
            break;
        // A name with a line break cannot be stored (nor found again).
        if ((!entry->getWantOpen() && !entry->isOpen()) || !TIniFile::fitsOnOneLine(entry->getName()))
            continue;
        bool passActiveSensing = false;
        bool passClock = false;
        if (isInput) {
            // The cast relies on getInput handing out MMDevIn objects, so it must stay behind the
            // isInput test.
            const MMDevIn* in = static_cast<const MMDevIn*>(entry);
            passActiveSensing = in->getPassActiveSensing();
            passClock = in->getPassClock();
        }
        // n counts stored ports while i counts entries: if the second of three entries is skipped,
        // the others become Name0 and Name1.
        const TString digits = TString::fromInt(n);
        settings.writeString(section, "Name" + digits, entry->getName());
        settings.writeString(section, "Options" + digits,
                             MidiPortSettings::formatOptions(isInput, entry->getFactoryTag(), passActiveSensing,
                                                             passClock));
        ++n;
    }
    // With five ports stored before and three now, this removes numbers 3 and 4; otherwise the
    // next load would bring them back.
    for (;; ++n) {
        const TString digits = TString::fromInt(n);
        if (!settings.valueExists(section, "Name" + digits))
            break;
        settings.deleteKey(section, "Name" + digits);
        settings.deleteKey(section, "Options" + digits);
    }
}

void loadSection(MidiManager& manager, const TIniFile& settings, bool isInput)
{
    const char* section = sectionOf(isInput);
    for (int n = 0; settings.valueExists(section, "Name" + TString::fromInt(n)); ++n) {
        // A new record for each port, so options too short to hold the pass flags leave both at
        // their default of true, not at the previous port's values.
        MidiPortSettings::StoredPort port;
        MidiPortSettings::readStoredPort(settings, isInput, n, port);
        // A nameless port can never be matched by a device; it is not
        // turned into an entry.
        if (port.name.isEmpty())
            continue;
        // Held from the search until the entry is filled in, because the index is good just as
        // long as the list does not change.
        ZLockGuard guard(manager.getLock());
        const int index = isInput ? manager.findOrAddInput(port.name, port.tag, true)
                                  : manager.findOrAddOutput(port.name, port.tag, true);
        MidiManagerDev* entry = entryOf(manager, isInput, index);
        if (entry == nullptr)
            continue;
        entry->setWantOpen(true);
        if (isInput) {
            MMDevIn* in = static_cast<MMDevIn*>(entry);
            in->setPassActiveSensing(port.passActiveSensing);
            in->setPassClock(port.passClock);
        }
    }
}

} // namespace

// An input with the "ZMID" tag that passes active sensing but not clock gives "TFTF" plus the tag
// digits. An output with neither special tag gives "FF" plus its digits.
TString MidiPortSettings::formatOptions(bool isInput, uint32_t tag, bool passActiveSensing, bool passClock)
{
    TString options;
    if (isInput) {
        options.appendChar(passActiveSensing ? 'T' : 'F');
        options.appendChar(passClock ? 'T' : 'F');
    }
    options.appendChar(tag == tagOf("ZMID") ? 'T' : 'F');
    options.appendChar(tag == tagOf("IntM") ? 'T' : 'F');
    options.append(formatTag(tag));
    return options;
}

void MidiPortSettings::readStoredPort(const TIniFile& settings, bool isInput, int n, StoredPort& port)
{
    const char* section = sectionOf(isInput);
    const TString digits = TString::fromInt(n);
    port.name = settings.readString(section, "Name" + digits, TString());
    const TString options = settings.readString(section, "Options" + digits, TString());
    const int length = options.length();
    int flags = 0;
    if (isInput) {
        if (length >= 1)
            port.passActiveSensing = options.charAt(0) == 'T';
        if (length >= 2)
            port.passClock = options.charAt(1) == 'T';
        // Offset of the first tag flag: 2 behind an input's pass flags, 0 for an output.
        flags = 2;
    }
    // Later sources override earlier ones: the "MIDI" default, the "ZMID" flag, the "IntM" flag,
    // then the digits.
    port.tag = tagOf("MIDI");
    if (length >= flags + 1 && options.charAt(flags) == 'T')
        port.tag = tagOf("ZMID");
    if (length >= flags + 2 && options.charAt(flags + 1) == 'T')
        port.tag = tagOf("IntM");
    // The digits count from a total length of 12 for inputs and 10 for outputs; a shorter text
    // keeps the tag the flags chose. Eight characters that are not hexadecimal still replace it,
    // with the all-bits-set tag.
    if (length >= flags + 10)
        port.tag = readTag(options, flags + 2);
}

void MidiPortSettings::load(MidiManager& manager, const TIniFile& settings)
{
    if (!manager.isPortSettingsEnabled())
        return;
    loadSection(manager, settings, true);
    loadSection(manager, settings, false);
}

void MidiPortSettings::save(MidiManager& manager, TIniFile& settings)
{
    if (!manager.isPortSettingsEnabled())
        return;
    saveSection(manager, settings, true);
    saveSection(manager, settings, false);
}

} // namespace Tr
