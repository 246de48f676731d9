/*
 * Keeps the list of connected controller units and decides which unit sits in which numbered slot
 * of its model. Discovery records enter through takeRecords, which adds, refreshes and drops
 * units; assignSlots then spreads them over the slots, and bindUnitPorts points the MIDI aliases
 * of each slot at the unit's ports. The units vector owns the units, while the per-model lists and
 * the slots hold plain pointers that must be cleared before a unit is deleted. Because takeRecords
 * does not touch the aliases, they follow a change only once slots are bound again.
 */
#include "app/core/UnitBinding.h"

#include "app/core/TCXMaster.h"
#include "midi/MMDevIn.h"
#include "midi/MMDevOut.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasList.h"
#include "midi/TMidiAliasManager.h"

#include <algorithm>

namespace Tr {

// Each model gets its full number of slots at once, all empty, so later code can index by slot
// without growing the vectors.
UnitBinding::UnitBinding()
{
    for (int model = 0; model < kModelCount; ++model)
        slots[model].assign(static_cast<size_t>(slotsPerModel(model)), nullptr);
}

UnitBinding::~UnitBinding() = default;

void UnitBinding::registerSerialMaps()
{
    for (int model = 0; model < kModelCount; ++model)
        serialMaps[model].registerWithMaster(unitModelName(model));
}

int UnitBinding::getUnitCount(int model) const
{
    return model >= 0 && model < kModelCount ? static_cast<int>(unitsPerModel[model].size()) : 0;
}

int UnitBinding::getTotalUnits() const
{
    return static_cast<int>(units.size());
}

TVNXDev* UnitBinding::getSlotUnit(int model, int slot) const
{
    if (model < 0 || model >= kModelCount || slot < 0 || slot >= getSlotCount(model))
        return nullptr;
    return slots[model][static_cast<size_t>(slot)];
}

// ---------------------------------------------------------------------------
// Units

int UnitBinding::takeDiscoveryRecord(const VNX7_DiscoveryData& record, TVNXDev& unit, MMDevIn* input)
{
    // Fills the unit from the record, both for new and for known units. Without an output it
    // returns -1: addUnit then discards the new unit, and takeRecords leaves a known one unmarked,
    // so it is removed at the end of that pass.
    unit.input = input;
    if (unit.model == kModelDeck || unit.model == kModelMixer) {
        unit.serial = record.serial;
        unit.output = record.output;
    }
    if (unit.output == nullptr) {
        if (TCXMaster::isAlive())
            TCXMaster::getInstance()->log(
                TString("Internal error: cannot get output device from input device: ") + input->getName(), 2);
        return -1;
    }
    return 0;
}

int UnitBinding::addUnit(MMDevIn* input, const VNX7_DiscoveryData& record, int model)
{
    auto unit = std::make_unique<TVNXDev>();
    unit->seen = true;
    unit->model = model;
    const int result = takeDiscoveryRecord(record, *unit, input);
    if (result < 0)
        return result;
    // The plain pointer is taken before ownership moves into units. It stays valid, since moving
    // the unique_ptr does not move the unit itself.
    unitsPerModel[model].push_back(unit.get());
    units.push_back(std::move(unit));
    return static_cast<int>(units.size()) - 1;
}

void UnitBinding::removeUnitFromSlot(int index)
{
    if (index < 0 || index >= getTotalUnits())
        return;
    TVNXDev* unit = units[static_cast<size_t>(index)].get();
    // By the unit itself rather than by its serial: no slot may keep a unit
    // that is about to be deleted.
    for (TVNXDev*& slot : slots[unit->model])
        if (slot == unit)
            slot = nullptr;
    // The unit leaves the per-model list before the erase from units below, which deletes it.
    // Indexes of later units shift down by one, so callers removing several go from the end.
    std::vector<TVNXDev*>& ofModel = unitsPerModel[unit->model];
    ofModel.erase(std::remove(ofModel.begin(), ofModel.end(), unit), ofModel.end());
    units.erase(units.begin() + index);
}

void UnitBinding::removeAll()
{
    for (int index = getTotalUnits() - 1; index >= 0; --index)
        removeUnitFromSlot(index);
}

// Brings the units in line with one discovery pass. Units are recognised by their input entry: a
// known one is refreshed in place and keeps its slot, a new one is added, and those not confirmed
// by a usable record are removed.
void UnitBinding::takeRecords(const std::vector<VNX7_DiscoveryData>& records)
{
    for (const auto& unit : units)
        unit->seen = false;
    for (const VNX7_DiscoveryData& record : records) {
        if (!record.isUsable())
            continue;
        auto known = std::find_if(units.begin(), units.end(),
                                  [&record](const auto& unit) { return unit->input == record.input; });
        if (known != units.end()) {
            if (takeDiscoveryRecord(record, **known, record.input) == 0)
                (*known)->seen = true;
        } else if (record.type == kModelDeck || record.type == kModelMixer) {
            addUnit(record.input, record, record.type);
        }
    }
    for (int index = getTotalUnits() - 1; index >= 0; --index)
        if (!units[static_cast<size_t>(index)]->seen)
            removeUnitFromSlot(index);
}

// ---------------------------------------------------------------------------
// Slots

void UnitBinding::bindUnitPorts(int slot, TVNXDev* unit, int model, bool remember)
{
    if (slot < 0 || slot >= getSlotCount(model))
        return;
    TMidiAliasManager* aliases = TMidiAliasManager::getInstance();
    const struct {
        bool input;
        int32_t kind;
        MidiManagerDev* entry;
    } sides[] = {{false, TMidiAlias::MidiOut, unit != nullptr ? unit->output : nullptr},
                 {true, TMidiAlias::MidiIn, unit != nullptr ? unit->input : nullptr}};
    for (const auto& side : sides) {
        const TString device = side.entry != nullptr ? side.entry->getName() : TString();
        // An empty device name unbinds the alias, so passing no unit clears the slot.
        aliases->setAliasDevice(unitAliasName(model, slot, side.input), side.kind, device);
        // Slot 0 also drives the alias named for slot -1, so both must change together; isSlotUsed
        // relies on the same pairing.
        if (slot == 0)
            aliases->setAliasDevice(unitAliasName(model, -1, side.input), side.kind, device);
    }
    slots[model][static_cast<size_t>(slot)] = unit;
    if (unit == nullptr || !remember)
        return;
    DeviceSerialMapping& map = serialMaps[model];
    map.add(unit->serial, slot);
    // One slot should be remembered for one connected unit only. If "A" is put into slot 1 while
    // "B" is connected and also remembered for slot 1, the entry of "B" is dropped. Serials of
    // units not connected now are not looked at and keep their entries.
    for (TVNXDev* other : unitsPerModel[model]) {
        int32_t remembered = -1;
        if (other != unit && !other->serial.equals(unit->serial) && map.lookup(other->serial, remembered) &&
            remembered == slot)
            map.remove(other->serial);
    }
}

void UnitBinding::assignSlots()
{
    for (int model = 0; model < kModelCount; ++model)
        assignSlots(model);
}

void UnitBinding::assignSlots(int model)
{
    const int slotCount = getSlotCount(model);
    const std::vector<TVNXDev*> candidates = unitsPerModel[model];
    const size_t count = candidates.size();
    // A single unit goes to slot 0 whatever slot is remembered for it, and the memory is left
    // alone. A unit remembered for slot 1 thus works in slot 0 while alone, and returns to slot 1
    // when a second unit joins.
    if (count <= 1) {
        for (int slot = 0; slot < slotCount; ++slot)
            bindUnitPorts(slot, slot == 0 && count == 1 ? candidates[0] : nullptr, model, /*remember*/ false);
        return;
    }
    const DeviceSerialMapping& map = serialMaps[model];
    std::vector<bool> placed(count, false);
    std::vector<bool> filled(static_cast<size_t>(slotCount), false);
    auto place = [&](int slot, size_t unit, bool remember) {
        bindUnitPorts(slot, candidates[unit], model, remember);
        placed[unit] = true;
        filled[static_cast<size_t>(slot)] = true;
    };
    // Remembered slots first.
    for (size_t unit = 0; unit < count; ++unit) {
        int32_t slot = -1;
        // The remembered slot is ignored if it is out of range or already taken in this run; such
        // a unit is placed by the last round below.
        if (map.lookup(candidates[unit]->serial, slot) && slot >= 0 && slot < slotCount &&
            !filled[static_cast<size_t>(slot)])
            place(slot, unit, /*remember*/ false);
    }
    // Then units never seen before, remembered from now on; then any other.
    for (const bool newSerialsOnly : {true, false}) {
        // With two slots, "A" remembered for slot 1 and "B" new, "A" is already in slot 1 and "B"
        // takes slot 0, which is then remembered. The second round does not remember its choice,
        // so a unit moved aside keeps its old entry. Units beyond the number of slots stay
        // unbound.
        for (int slot = 0; slot < slotCount; ++slot) {
            if (filled[static_cast<size_t>(slot)])
                continue;
            for (size_t unit = 0; unit < count; ++unit) {
                if (placed[unit] || (newSerialsOnly && map.find(candidates[unit]->serial) >= 0))
                    continue;
                place(slot, unit, /*remember*/ newSerialsOnly);
                break;
            }
        }
    }
    // Slots left over are bound to nothing, so that their aliases do not keep pointing at a unit
    // from an earlier assignment.
    for (int slot = 0; slot < slotCount; ++slot)
        if (!filled[static_cast<size_t>(slot)])
            bindUnitPorts(slot, nullptr, model, /*remember*/ false);
}

bool UnitBinding::chooseUnit(int model, int slot, const TString& text)
{
    if (model < 0 || model >= kModelCount)
        return false;
    // The text only has to contain the serial, so a longer label naming the unit will do. The
    // first match wins, and units without a serial cannot be chosen this way. The choice is
    // remembered only with more than one unit, as a lone unit goes to slot 0 regardless.
    for (TVNXDev* unit : unitsPerModel[model]) {
        if (!unit->serial.isEmpty() && text.contains(unit->serial)) {
            bindUnitPorts(slot, unit, model, /*remember*/ getUnitCount(model) > 1);
            return true;
        }
    }
    return false;
}

// A slot counts as used if either its output or its input alias is in the list. For slot 0 the
// aliases named for slot -1 count too, since bindUnitPorts gives them the same device.
bool UnitBinding::isSlotUsed(int model, int slot, const TMidiAliasList& usedAliases)
{
    auto uses = [&](int aliasSlot) {
        return usedAliases.containsName(unitAliasName(model, aliasSlot, false), TMidiAlias::MidiOut) ||
               usedAliases.containsName(unitAliasName(model, aliasSlot, true), TMidiAlias::MidiIn);
    };
    return uses(slot) || (slot == 0 && uses(-1));
}

} // namespace Tr
