#include "midi/TMidiRouter.h"

#include "foundation/Exception.h"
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

struct RouterStatics {
    std::recursive_mutex mutex;
    TMidiRouter* instance = nullptr;
    bool destroyed = false;
};

RouterStatics& statics()
{
    static RouterStatics* s = new RouterStatics();
    return *s;
}

std::atomic<TMidiRouter*> publishedInstance{nullptr};

} // namespace

TMidiRouter* TMidiRouter::getInstance()
{
    TMidiRouter* existing = publishedInstance.load(std::memory_order_acquire);
    if (existing != nullptr)
        return existing;
    RouterStatics& s = statics();
    std::lock_guard<std::recursive_mutex> guard(s.mutex);
    if (s.instance != nullptr)
        return s.instance;
    if (s.destroyed)
        throw Exception("Cannot re-instanciate TMidiRouter!");
    TMidiRouter* router = new TMidiRouter();
    publishedInstance.store(router, std::memory_order_release);
    return router;
}

bool TMidiRouter::hasInstance()
{
    if (publishedInstance.load(std::memory_order_acquire) != nullptr)
        return true;
    RouterStatics& s = statics();
    std::lock_guard<std::recursive_mutex> guard(s.mutex);
    return s.instance != nullptr;
}

TMidiRouter::TMidiRouter() : routes(this, true)
{
    RouterStatics& s = statics();
    s.instance = this;
    try {
        TMidiAliasManager::getInstance()->addListener(this);
        MidiManager::setRouteProvider(this);
    } catch (...) {
        if (TMidiAliasManager::hasInstance())
            TMidiAliasManager::getInstance()->removeListener(this);
        s.instance = nullptr;
        throw;
    }
}

TMidiRouter::~TMidiRouter()
{
    if (TMidiAliasManager::hasInstance())
        TMidiAliasManager::getInstance()->removeListener(this);
    if (MidiManager::getRouteProvider() == this)
        MidiManager::setRouteProvider(nullptr);
    // The inputs let go of the targets of routes that are about to go.
    if (MidiManager::hasInstance())
        MidiManager::getInstance()->routesChanged();
    {
        ZLockGuard guard(listenerLock);
        listeners.clear();
    }
    RouterStatics& s = statics();
    std::lock_guard<std::recursive_mutex> guard(s.mutex);
    publishedInstance.store(nullptr, std::memory_order_release);
    s.instance = nullptr;
    s.destroyed = true;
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
    for (int n = 0; projectFile.valueExists("MIDI.routes", "In" + TString::fromInt(n)); ++n) {
        TMidiRoute* route = new TMidiRoute(routes.count());
        try {
            route->load(projectFile, n);
        } catch (...) {
            delete route;
            throw;
        }
        routes.add(route);
    }
    notifyListeners();
}

void TMidiRouter::clearRoutes()
{
    bool changed = false;
    {
        ZLockGuard guard(routes.getLock());
        for (int i = 0; i < routes.count(); ++i) {
            TMidiRoute* route = routes.at(i);
            if (route->getSource() == nullptr)
                continue;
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
