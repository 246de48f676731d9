/*
 * Holds a small serial-to-slot table that is searched linearly and mirrored to one section of the
 * settings file. After registerWithMaster() the master's notifications drive loadSettings() and
 * saveSettings(). lookup(), add(), remove() and loading all go through find(), which is what keeps
 * serials unique.
 */
#include "app/core/DeviceSerialMapping.h"

#include "app/core/TCXMaster.h"
#include "foundation/TIniFile.h"
#include "foundation/TStringList.h"

namespace Tr {

DeviceSerialMapping::~DeviceSerialMapping()
{
    if (registered && TCXMaster::isAlive())
        TCXMaster::removeListener(this);
}

int DeviceSerialMapping::find(const TString& serial) const
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].serial.equals(serial))
            return static_cast<int>(i);
    return -1;
}

bool DeviceSerialMapping::lookup(const TString& serial, int32_t& slot) const
{
    const int index = find(serial);
    // The slot is written on a miss too, so a caller's earlier value does not survive.
    slot = index >= 0 ? entries[static_cast<size_t>(index)].slot : -1;
    return index >= 0;
}

void DeviceSerialMapping::add(const TString& serial, int32_t slot)
{
    const int index = find(serial);
    if (index >= 0)
        entries[static_cast<size_t>(index)].slot = slot;
    else
        entries.push_back({serial, slot});
}

bool DeviceSerialMapping::remove(const TString& serial)
{
    const int index = find(serial);
    if (index < 0)
        return false;
    entries.erase(entries.begin() + index);
    return true;
}

TString DeviceSerialMapping::getSectionName() const
{
    return TString("DeviceMap.") + name;
}

void DeviceSerialMapping::registerWithMaster(const TString& modelName)
{
    // The name is set before joining, because loading and saving derive their section from it.
    name = modelName;
    TCXMaster::addListener(this);
    registered = true;
}

void DeviceSerialMapping::loadSettings(TIniFile& settings)
{
    const TString section = getSectionName();
    TStringList serials;
    settings.readSection(section, serials);
    for (int i = 0; i < serials.count(); ++i) {
        const TString serial = serials.at(i);
        const int slot = settings.readInt(section, serial, -1);
        // A value that cannot be read as a number falls to the negative default and is dropped
        // here.
        if (slot >= 0 && find(serial) < 0)
            entries.push_back({serial, slot});
    }
}

void DeviceSerialMapping::saveSettings(TIniFile& settings)
{
    const TString section = getSectionName();
    // Erasing first keeps removed serials from coming back at the next load.
    settings.eraseSection(section);
    for (const DeviceMapEntry& entry : entries)
        settings.writeInt(section, entry.serial, entry.slot);
}

} // namespace Tr
