#pragma once

#include <cstddef>  // before ZList.h, which uses size_t

#include "foundation/AutoDelete.h"
#include "foundation/ZList.h"
#include "foundation/ZLock.h"
#include "midi/TMidiAliasChangeListener.h"
#include "midi/TMidiRouteProvider.h"
#include "midi/TMidiRoutes.h"

#include <cstdint>

namespace Tr {

class TIniFile;
class TMidiRouteChangeListener;

// The MIDI-thru routes of the loaded project, read from its section
// "MIDI.routes". The MIDI manager asks it which output aliases each input is
// routed to. Route-change listeners hear of every change of the set of
// working routes; they are called without the router's lock held.
class TMidiRouter : public TMidiAliasChangeListener, public AutoDelete, public TMidiRouteProvider {
public:
    static TMidiRouter* getInstance();
    static bool hasInstance();

    ~TMidiRouter() override;

    void addListener(TMidiRouteChangeListener* listener) override;
    void removeListener(TMidiRouteChangeListener* listener) override;
    void notifyListeners();

    // Invalidates the current routes, then appends those of the project.
    void loadRoutes(const TIniFile& projectFile);
    // Invalidates every route (the project was closed).
    void clearRoutes();
    int32_t countValidRoutes() const;

    TMidiRoutes& getRoutes() { return routes; }

    // TMidiRouteProvider
    void collectTargets(int sourceDeviceIndex, TMidiAliasList& out) override;
    // TMidiAliasChangeListener: routes through an alias taken out of use
    // stop working, and work again when it is back.
    void aliasesChanged() override;

private:
    TMidiRouter();

    TMidiRoutes routes;
    ZLock listenerLock;
    ZList<TMidiRouteChangeListener*> listeners;
};

} // namespace Tr
