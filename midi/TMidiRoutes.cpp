/*
 * Stores the routes in the order they were added and answers target queries for an input, with one
 * lock around each access to the list.
 */
#include "midi/TMidiRoutes.h"

#include "midi/TMidiAliasList.h"
#include "midi/TMidiRoute.h"
#include "midi/TMidiRouter.h"

namespace Tr {

TMidiRoutes::TMidiRoutes(TMidiRouter* router_, bool ownsRoutes_) : ownsRoutes(ownsRoutes_), router(router_) {}

TMidiRoutes::~TMidiRoutes()
{
    ZLockGuard guard(lock);
    if (ownsRoutes)
        for (int i = 0; i < list.count; ++i)
            delete list.items[i];
    list.clear();
}

int TMidiRoutes::add(TMidiRoute* route)
{
    int index;
    {
        ZLockGuard guard(lock);
        // Set before the route becomes visible, so the next alias change does not report it as
        // changed.
        route->setReportedValid(route->isValid());
        try {
            list.add(route);
        } catch (...) {
            // An owning list has taken the route even on failure; the caller must not delete it.
            if (ownsRoutes)
                delete route;
            throw;
        }
        index = list.count - 1;
    }
    // Outside the lock: the listeners come back for the targets.
    if (router != nullptr)
        router->notifyListeners();
    return index;
}

TMidiRoute* TMidiRoutes::at(int index) const
{
    ZLockGuard guard(lock);
    if (index < 0 || index >= list.count)
        return nullptr;
    return list.items[index];
}

int TMidiRoutes::count() const
{
    ZLockGuard guard(lock);
    return list.count;
}

void TMidiRoutes::collectTargets(int sourceDeviceIndex, TMidiAliasList& out) const
{
    out.removeAll();
    // Invalid routes report -1, so a negative index would match them.
    if (sourceDeviceIndex < 0)
        return;
    ZLockGuard guard(lock);
    for (int i = 0; i < list.count; ++i) {
        const TMidiRoute* route = list.items[i];
        // Two routes from input 3 to the same alias yield that target once.
        if (route->getSourceDeviceIndex() == sourceDeviceIndex)
            out.addUnique(route->getTarget());
    }
}

} // namespace Tr
