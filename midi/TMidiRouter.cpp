/*
 * Keeps the project's thru routes, standing between the alias manager, which reports alias
 * changes, and the MIDI manager, which asks for targets. Loading invalidates the old routes and
 * appends the new ones behind them. Each route remembers the validity last reported, and listeners
 * are called only after the routes' lock is released.
 */
#include "midi/TMidiRouter.h"

#include "foundation/ZSingleton.h"
#include "foundation/TIniFile.h"
#include "midi/MidiManager.h"
#include "midi/TMidiAliasManager.h"
#include "midi/TMidiRoute.h"
#include "midi/TMidiRouteChangeListener.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace Tr {

namespace {

ZSingleton<TMidiRouter>& slot()
{
    // Allocated once and not deleted, so the holder stays usable during static destruction.
    static auto* s = new ZSingleton<TMidiRouter>("Cannot re-instanciate TMidiRouter!");
    return *s;
}

} // namespace

TMidiRouter* TMidiRouter::getInstance()
{
    return slot().get([] { return new TMidiRouter(); });
}

bool TMidiRouter::hasInstance()
{
    return slot().exists();
}

TMidiRouter::TMidiRouter() : routes(this, true)
{
    // Made under the creation lock: the alias manager it joins may ask for
    // the router again on this thread.
    slot().adoptEarly(this);
    try {
        TMidiAliasManager::getInstance()->addListener(this);
        MidiManager::setRouteProvider(this);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the alias manager must drop its
        // pointer to this object here.
        if (TMidiAliasManager::hasInstance())
            TMidiAliasManager::getInstance()->removeListener(this);
        throw;
    }
}

TMidiRouter::~TMidiRouter()
{
    if (TMidiAliasManager::hasInstance())
        TMidiAliasManager::getInstance()->removeListener(this);
    // Another provider may have been set since; that one is left in place.
    if (MidiManager::getRouteProvider() == this)
        MidiManager::setRouteProvider(nullptr);
    // The inputs let go of the targets of routes that are about to go.
    if (MidiManager::hasInstance())
        MidiManager::getInstance()->routesChanged();
    {
        ZLockGuard guard(listenerLock);
        listeners.clear();
    }
    slot().release(this);
}

void TMidiRouter::addListener(TMidiRouteChangeListener* listener)
{
    if (listener == nullptr)
        return;
    ZLockGuard guard(listenerLock);
    listeners.addIfAbsent(listener);
}

void TMidiRouter::removeListener(TMidiRouteChangeListener* listener)
{
    ZLockGuard guard(listenerLock);
    listeners.removeAt(listeners.indexOf(listener));
}

void TMidiRouter::notifyListeners()
{
    // Calling from a copy lets a listener add or remove listeners without upsetting the loop. One
    // removed after the copy was made is still called this time.
    std::vector<TMidiRouteChangeListener*> copy;
    {
        ZLockGuard guard(listenerLock);
        copy.assign(listeners.items, listeners.items + listeners.count);
    }
    for (TMidiRouteChangeListener* listener : copy)
        listener->routesChanged();
}

void TMidiRouter::loadRoutes(const TIniFile& projectFile)
{
    clearRoutes();
    // Reading stops at the first gap: with In0, In1 and In3 present, only the first two are
    // loaded.
    for (int n = 0; projectFile.valueExists("MIDI.routes", "In" + TString::fromInt(n)); ++n) {
        // Invalidated routes still count: with three old routes in the list, the one read from In0
        // gets number 3.
        TMidiRoute* route = new TMidiRoute(routes.count());
        try {
            route->load(projectFile, n);
        } catch (...) {
            delete route;
            throw;
        }
        // Outside the try block, because add deletes the route itself when appending fails; the
        // handler above would delete it twice.
        routes.add(route);
    }
    notifyListeners();
}

void TMidiRouter::clearRoutes()
{
    bool changed = false;
    {
        // count() and at() take this lock again, so it has to be re-entrant.
        ZLockGuard guard(routes.getLock());
        for (int i = 0; i < routes.count(); ++i) {
            TMidiRoute* route = routes.at(i);
            if (route->getSource() == nullptr)
                continue;
            // A route resting on an unused alias is invalidated too, but its loss is no news to
            // the listeners.
            if (route->isValid())
                changed = true;
            route->invalidate();
            route->setReportedValid(false);
        }
    }
    if (changed)
        notifyListeners();
}

int32_t TMidiRouter::countValidRoutes() const
{
    ZLockGuard guard(routes.getLock());
    int32_t valid = 0;
    for (int i = 0; i < routes.count(); ++i)
        if (routes.at(i)->isValid())
            ++valid;
    return valid;
}

void TMidiRouter::collectTargets(int sourceDeviceIndex, TMidiAliasList& out)
{
    routes.collectTargets(sourceDeviceIndex, out);
}

void TMidiRouter::aliasesChanged()
{
    bool changed = false;
    {
        ZLockGuard guard(routes.getLock());
        for (int i = 0; i < routes.count(); ++i) {
            TMidiRoute* route = routes.at(i);
            const bool valid = route->isValid();
            // Compared with the last report, so an alias change that leaves every route's validity
            // as it was stays silent, and several changed routes cause one notification.
            if (valid != route->wasValid()) {
                route->setReportedValid(valid);
                changed = true;
            }
        }
    }
    if (changed)
        notifyListeners();
}

} // namespace Tr
