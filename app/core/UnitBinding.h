#pragma once

#include "app/core/DeviceSerialMapping.h"
#include "app/core/TVNXDev.h"
#include "app/core/UnitNames.h"
#include "app/core/VNX7_DiscoveryData.h"

#include <memory>
#include <vector>

namespace Tr {

class MMDevIn;
class TMidiAliasList;

// Which controller unit sits in which slot: two deck slots and one mixer
// slot, each bound to a pair of unit aliases ("To VNX.7d 1" and
// "From VNX.7d 1", the first slot also to "To VNX.7d" and "From VNX.7d"). A
// serial map per model remembers, across starts, which of several units went
// into which slot.
//
// The main panel drives it on the message thread only; nothing here locks.
class UnitBinding {
public:
    UnitBinding();
    ~UnitBinding();

    UnitBinding(const UnitBinding&) = delete;
    UnitBinding& operator=(const UnitBinding&) = delete;

    // Names the serial maps after the models and has the master read and
    // write them with the settings.
    void registerSerialMaps();
    DeviceSerialMapping& getSerialMap(int model) { return serialMaps[model]; }
    const DeviceSerialMapping& getSerialMap(int model) const { return serialMaps[model]; }

    // The units of the discovery's usable records: a unit already known by
    // its input entry takes its record again, a new one is added, and units
    // no longer reported are dropped. The slots are not rebound here.
    void takeRecords(const std::vector<VNX7_DiscoveryData>& records);
    // Puts each model's units into its slots and points the slots' aliases at
    // them: a single unit goes into the first slot; of several, those with a
    // remembered slot get it, then new serials fill the free slots (and are
    // remembered), then any other unit. Units beyond the slots stay out.
    void assignSlots();
    // Points the slot's aliases at the unit's ports (or at nothing) and puts
    // the unit into the slot; with remember the serial map keeps the slot
    // for this serial, and no other known unit of the model keeps it too.
    void bindUnitPorts(int slot, TVNXDev* unit, int model, bool remember);
    // The user chose the selector entry with this text for the slot: the
    // first unit of the model whose serial occurs in it goes there. False
    // when no unit's serial occurs in it.
    bool chooseUnit(int model, int slot, const TString& text);
    // Forgets every unit (the slots keep nothing either).
    void removeAll();

    int getUnitCount(int model) const;
    int getTotalUnits() const;
    const std::vector<TVNXDev*>& getUnits(int model) const { return unitsPerModel[model]; }
    int getSlotCount(int model) const { return static_cast<int>(slots[model].size()); }
    // The unit in the slot, or null.
    TVNXDev* getSlotUnit(int model, int slot) const;

    // Whether the project uses the slot: its numbered alias of either side
    // is among the used aliases, or, for the first slot, the model's
    // slot-less alias of either side.
    static bool isSlotUsed(int model, int slot, const TMidiAliasList& usedAliases);

private:
    // The record's input, serial and output go into the unit; -1 (reported)
    // when it has no output.
    int takeDiscoveryRecord(const VNX7_DiscoveryData& record, TVNXDev& unit, MMDevIn* input);
    // A new unit of the model from the record; its index, or a negative code.
    int addUnit(MMDevIn* input, const VNX7_DiscoveryData& record, int model);
    void removeUnitFromSlot(int index);
    void assignSlots(int model);

    std::vector<std::unique_ptr<TVNXDev>> units; // in discovery order
    std::vector<TVNXDev*> unitsPerModel[kModelCount];
    std::vector<TVNXDev*> slots[kModelCount]; // null: empty slot
    DeviceSerialMapping serialMaps[kModelCount];
};

} // namespace Tr
