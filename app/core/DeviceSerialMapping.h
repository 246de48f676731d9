#pragma once

#include "app/core/CXMasterListener.h"
#include "foundation/TString.h"

#include <cstdint>
#include <vector>

namespace Tr {

// One remembered unit: which slot its serial goes into.
struct DeviceMapEntry {
    TString serial;
    int32_t slot = -1;
};

// The slots that the units of one model were given, by serial, kept in the
// settings file in the section "DeviceMap." + the model name. Serials are
// compared byte for byte; each serial has at most one entry.
//
// Message thread only (the unit binding and the settings both run there).
class DeviceSerialMapping : private CXMasterListener {
public:
    DeviceSerialMapping() = default;
    // Leaves the master's listeners when it joined them and the master is alive.
    virtual ~DeviceSerialMapping();

    DeviceSerialMapping(const DeviceSerialMapping&) = delete;
    DeviceSerialMapping& operator=(const DeviceSerialMapping&) = delete;

    // Index of the serial's entry, or -1.
    int find(const TString& serial) const;
    // The serial's slot and true; -1 and false when it has no entry.
    bool lookup(const TString& serial, int32_t& slot) const;
    // Sets the serial's slot, adding an entry when it has none.
    void add(const TString& serial, int32_t slot);
    // False when the serial had no entry.
    bool remove(const TString& serial);

    int count() const { return static_cast<int>(entries.size()); }
    const DeviceMapEntry& entryAt(int index) const { return entries.at(static_cast<size_t>(index)); }

    const TString& getName() const { return name; }
    void setName(const TString& value) { name = value; }
    // "DeviceMap." + the name.
    TString getSectionName() const;

    // Takes the name and joins the master's listeners, so the map is read
    // and written with the settings.
    void registerWithMaster(const TString& modelName);
    bool isRegistered() const { return registered; }

    // CXMasterListener: each line of the section is a serial and its slot.
    // Lines whose value is negative (or empty) are skipped, and so is a serial
    // that has an entry already: the entry in memory stays as it is, so
    // reading the settings again adds nothing twice.
    void loadSettings(TIniFile& settings) override;
    // Replaces the section by the entries, in their order.
    void saveSettings(TIniFile& settings) override;

private:
    std::vector<DeviceMapEntry> entries; // in the order added
    TString name;
    bool registered = false;
};

} // namespace Tr
