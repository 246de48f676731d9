#pragma once

#include "foundation/TString.h"

namespace Tr {

class TIniFile;
class TMidiAliasList;
class TStringList;

// Hears about every step of the master's life, in the order the steps happen.
// Every notification has an empty default, so a listener overrides only what
// it needs. Listeners are called in the order they registered
// (TCXMaster::addListener), on the message thread; projectRestarted may also
// come on the controller-discovery thread, so a listener that touches the
// window hands that work over to the message thread itself.
class CXMasterListener {
public:
    // The master has started (state 2).
    virtual void masterStarted() {}
    // The command line after the master's first pass; a listener removes the
    // options it takes, so they are not reported as unknown.
    virtual void handleArguments(TStringList& /*arguments*/) {}
    // The settings file is being read; each listener reads its own keys.
    virtual void loadSettings(TIniFile& /*settings*/) {}
    virtual void settingsLoaded() {}
    // Before MIDI is enabled, and after the master became active (state 5).
    virtual void activating() {}
    virtual void activated() {}
    // Before a project file is read, and after it was read or failed to read
    // (exactly one projectLoaded follows each projectLoading).
    virtual void projectLoading(const TString& /*projectFile*/) {}
    virtual void projectLoaded(const TString& /*projectFile*/) {}
    virtual void projectRestarted(const TString& /*projectFile*/) {}
    virtual void projectClosed() {}
    // The aliases that the project uses and that fit no device by name.
    virtual void aliasPortsOpened(TMidiAliasList& /*missingAliases*/) {}
    // The settings file is being written; each listener writes its own keys.
    virtual void saveSettings(TIniFile& /*settings*/) {}
    virtual void settingsSaved() {}
    // Before the ports are closed at shutdown, and after the master reached
    // its final state (8).
    virtual void shuttingDown() {}
    virtual void shutDown() {}

protected:
    // Listeners are never deleted through this interface.
    ~CXMasterListener() = default;
};

} // namespace Tr
