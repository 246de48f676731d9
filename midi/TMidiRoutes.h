#pragma once

#include <cstddef>  // before ZList.h, which uses size_t

#include "foundation/ZList.h"
#include "foundation/ZLock.h"

#include <cstdint>

namespace Tr {

class TMidiAliasList;
class TMidiRoute;
class TMidiRouter;

// The route list. Routes are only appended while the list lives; readers on
// other threads (the MIDI manager's route refresh) go through the lock.
class TMidiRoutes {
public:
    TMidiRoutes(TMidiRouter* router, bool ownsRoutes);
    virtual ~TMidiRoutes();

    TMidiRoutes(const TMidiRoutes&) = delete;
    TMidiRoutes& operator=(const TMidiRoutes&) = delete;

    // Appends the route (taking it when the list owns its routes) and tells
    // the router's listeners; returns the route's position.
    int add(TMidiRoute* route);
    // The route, or null outside the list.
    TMidiRoute* at(int index) const;
    int count() const;
    // Clears the list, then adds once each, in route order, the targets of
    // the valid routes whose source resolves to the device index.
    void collectTargets(int sourceDeviceIndex, TMidiAliasList& out) const;

    ZLock& getLock() const { return lock; }

private:
    mutable ZLock lock;
    ZList<TMidiRoute*> list;
    const bool ownsRoutes;
    TMidiRouter* const router;
};

} // namespace Tr
