// Preset switching and the preset commands of preset-change actions. These
// run on the dispatcher thread (which already holds the read side) and on the
// message thread; every walk of the list holds the read side so the presets
// stay where they are until the walk ends.

#include "engine/TPresetHandler.h"

#include "engine/TGlobalTranslateParams.h"
#include "engine/TTransList.h"

namespace Tr {

namespace {

enum PresetCommand : int32_t {
    kCommandNext = 0,
    kCommandPrevious = 1,
    kCommandSwitchByName = 2,
    kCommandSwitchByNumber = 3,
    kCommandActivateByName = 4,
    kCommandActivateByNumber = 5,
    kCommandDeactivateByName = 6,
    kCommandDeactivateByNumber = 7,
};

} // namespace

bool TPresetHandler::findPresetByName(const TString& name, int& index)
{
    {
        ZRWLockGuard guard(translationLock, false);
        for (int i = 0; i < presets.count; ++i) {
            if (presets.items[i]->name == name) {
                index = i;
                return true;
            }
        }
    }
    index = -1;
    if (params != nullptr) {
        TString line("Cannot find preset named '");
        line.append(name);
        line.append("'");
        params->logError(line);
    }
    return false;
}

bool TPresetHandler::findPresetByIndex(int index)
{
    {
        ZRWLockGuard guard(translationLock, false);
        if (index >= 0 && index < presets.count)
            return true;
    }
    if (params != nullptr)
        params->logError(TString::format("Cannot find preset with index %d", index));
    return false;
}

bool TPresetHandler::switchToPreset(int index)
{
    ZRWLockGuard guard(translationLock, false);
    bool found = false;
    // The count is read again for every step: a translated change may not
    // alter the list (it holds the read side), but nothing is assumed.
    for (int i = 0; i < presets.count; ++i) {
        TTransList* preset = presets.items[i];
        if (i == index) {
            found = true;
            setPresetActive(true, preset);
            if (preset->presetSwitchIgnore != 0)
                sendPresetChanged(preset);
        } else if (preset->presetSwitchIgnore == 0) {
            setPresetActive(false, preset);
        }
    }
    return found;
}

// Call with the read side held. -1 when there is no candidate.
int TPresetHandler::nextOrPreviousTarget(bool next)
{
    const int n = presets.count;
    int current = -1;
    int firstCandidate = -1;
    int lastCandidate = -1;
    for (int k = 0; k < 2 * n; ++k) {
        const int i = next ? k % n : n - 1 - (k % n);
        const TTransList* preset = presets.items[i];
        if (preset->presetSwitchIgnore != 0)
            continue;
        if (k < n) {
            if (firstCandidate < 0 || i < firstCandidate)
                firstCandidate = i;
            if (i > lastCandidate)
                lastCandidate = i;
        }
        if (current >= 0)
            return i;
        if (preset->isActive())
            current = i;
    }
    if (current >= 0)
        return current;
    return next ? firstCandidate : lastCandidate;
}

void TPresetHandler::switchToNextPreset()
{
    ZRWLockGuard guard(translationLock, false);
    const int target = nextOrPreviousTarget(true);
    if (target >= 0)
        switchToPreset(target);
}

void TPresetHandler::switchToPreviousPreset()
{
    ZRWLockGuard guard(translationLock, false);
    const int target = nextOrPreviousTarget(false);
    if (target >= 0)
        switchToPreset(target);
}

bool TPresetHandler::executePresetCommand(TTransAction*, int32_t command, const TString& presetName,
                                          int32_t presetNumber)
{
    // One read hold for the whole command: a found index stays valid.
    ZRWLockGuard guard(translationLock, false);
    int index = -1;
    switch (command) {
    case kCommandNext:
        switchToNextPreset();
        return true;
    case kCommandPrevious:
        switchToPreviousPreset();
        return true;
    case kCommandSwitchByName:
        return findPresetByName(presetName, index) && switchToPreset(index);
    case kCommandSwitchByNumber:
        return findPresetByIndex(presetNumber) && switchToPreset(presetNumber);
    case kCommandActivateByName:
    case kCommandDeactivateByName:
        if (!findPresetByName(presetName, index))
            return false;
        setPresetActive(command == kCommandActivateByName, presets.items[index]);
        return true;
    case kCommandActivateByNumber:
    case kCommandDeactivateByNumber:
        if (!findPresetByIndex(presetNumber))
            return false;
        setPresetActive(command == kCommandActivateByNumber, presets.items[presetNumber]);
        return true;
    default:
        return false;
    }
}

} // namespace Tr
