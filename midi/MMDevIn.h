#pragma once

#include "midi/MidiManagerDev.h"

#include <atomic>

namespace Tr {

// An input entry: adds the MIDI-thru targets of its input and the two pass
// flags its port gets.
class MMDevIn : public MidiManagerDev {
public:
    MMDevIn(MidiManager& manager, int32_t index, MidiDeviceDescriptor* descriptor);
    ~MMDevIn() override;

    void createDevice() override;
    // Refreshes the route targets from the router (present entries only;
    // an absent entry keeps its targets).
    virtual void updateRouteTargets();
    virtual void assignInput(const MMDevIn& other);

    // The current target list, valid while the caller is inside a read scope
    // of the manager's path reclaimer (or holds the manager's lock). Never null.
    const TMidiAliasList* routeTargetsUnlocked() const { return routeTargets.load(std::memory_order_acquire); }
    // A copy of the current targets.
    TMidiAliasList getRouteTargets() const;
    // Publishes a new target list.
    void setRouteTargets(const TMidiAliasList& targets);

    bool getPassClock() const { return passClock.load(); }
    bool getPassActiveSensing() const { return passActiveSensing.load(); }
    void setPassClock(bool pass);
    void setPassActiveSensing(bool pass);

private:
    std::atomic<const TMidiAliasList*> routeTargets;
    std::atomic<bool> passClock;
    std::atomic<bool> passActiveSensing;
};

} // namespace Tr
