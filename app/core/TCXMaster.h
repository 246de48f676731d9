#pragma once

#include <cstddef> // before ZList.h, which uses size_t

#include "app/core/CommandLineFiles.h"
#include "engine/TDefaultLogListener.h"
#include "engine/TProjectRawListener.h"
#include "foundation/AutoDelete.h"
#include "foundation/ErrorMessageCallback.h"
#include "foundation/TLogMessageCallback.h"
#include "foundation/TString.h"
#include "foundation/TStringList.h"
#include "foundation/ZLock.h"
#include "midi/TMidiAliasList.h"
#include "platform/winbase/WinMMTypes.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Tr {

class CXMasterListener;
class Exception;
class TIniFile;
class TLogger;
class TMidiAlias;
class TOnShowMessage;
class TPresetHandler;
class TTransEngine;

// The start-up states of the master, in the order they are reached. Asking for
// a later state runs every step that is still missing before it, in order.
enum MasterState : int {
    kStateCreated = 0,
    kStateInitialised = 1,       // paths set, error sink installed
    kStateStarted = 2,           // first log line, own virtual port made sure of
    kStateArgumentsProcessed = 3,
    kStateSettingsLoaded = 4,
    kStateActive = 5,            // MIDI enabled, no project
    kStateProjectLoaded = 6,
    kStateSettingsSaved = 7,
    kStateShutDown = 8,          // final
};

// The one process-wide object of the application shell. It owns the
// translation engine and drives the program through its start-up states:
// init, start, command line, settings, activation, project loading, settings
// writing and shutdown. It tells its CXMasterListeners about each step, it is
// the hub of the program log (every line goes to one TOnShowMessage target)
// and the process-wide receiver of error reports.
//
// This class needs no GUI toolkit; the window-side subclass adds the program's
// own path, a second location of the settings file and the message boxes.
//
// Threads: everything runs on the message thread except log, logMessage and
// reportError (any thread), restartProject, openPresetPorts and hasProject
// (also the controller-discovery thread) and projectClosed (the thread that
// closed the project).
class TCXMaster : public AutoDelete,
                  public TLogMessageCallback,
                  public ErrorMessageCallback,
                  public TProjectRawListener {
public:
    // ---- the process-wide master -------------------------------------------

    // The master; made on first use by the registered creator (see
    // setMasterCreator). Takes no lock. Code that may run after the master was
    // deleted asks isAlive first.
    static TCXMaster* getInstance();
    // The instance exists and was not destroyed.
    static bool isAlive();
    // Shuts the master down and deletes it (when there is one).
    static void destroyInstance();

    // Listeners in registration order; a listener is held once. Adding after
    // the master's destruction does nothing. Message thread only.
    static void addListener(CXMasterListener* listener);
    static void removeListener(CXMasterListener* listener);

    // Full path of the running program; an empty text is ignored.
    static void setProgramFileName(const TString& path);
    static TString getProgramFileName();

    TCXMaster();
    ~TCXMaster() override;
    TCXMaster(const TCXMaster&) = delete;
    TCXMaster& operator=(const TCXMaster&) = delete;

    // ---- the master's operations, in their fixed order -----------------------

    // Switches the engine's log on or off after the "verbose" and "debug" flags.
    virtual void configureLogging();
    virtual CommandLineFiles* createCommandLineFiles();
    // An entry that gets the arguments as an array: the first is the program
    // file, the others become the stored arguments.
    virtual void setArguments(int count, const char* const* arguments);
    virtual void setArgumentList(const TString& programFile, const TStringList& arguments);
    // Sets the program file and runs init.
    virtual void setProgramFile(const TString& programFile);
    // State 1: file paths, error sink, command-line files. Does nothing after
    // the first call; without a program file it shows an error and ends early.
    virtual void init();
    // State 2: "Process started", logging, the application's virtual port.
    // Always true.
    virtual bool start();
    // State 5: MIDI enabled. Does nothing when "close" was requested or the
    // master is already active.
    virtual void activate(bool enableMidi);
    virtual void activate();
    // State 8: settings saved when due, timers stopped, ports closed, engine
    // deleted, "ended." logged. A second call does nothing.
    virtual void shutdown();
    // Parses the list in place: first the log options, then the listeners take
    // theirs, then the options that act; what nobody took stays. 1 when an installing
    // option ("install", "autostart", "uninstall", "noautostart") was met.
    virtual int parseCommandLine(TStringList& arguments);
    // Hands the line to the message target, when one is set. Any thread.
    virtual void log(const TString& text, int level);
    // The three modal boxes; the window-side master shows them.
    virtual bool confirm(const TString& text) = 0;
    virtual void showInformation(const TString& text) = 0;
    virtual void showError(const TString& text) = 0;
    // Loads the current project file (a file waiting from the command line
    // first); true on success. Failures are shown in the error box.
    virtual bool loadProject(bool add, bool offerDocumentation, bool restart);
    // There is an engine and its project has content.
    virtual bool hasProject();
    virtual bool restartProject();
    // Binds the aliases in use that name no device to a device of the same
    // name; with notify the listeners hear which aliases fit none.
    virtual void openAliasPorts(bool notify);
    // Empties the list, then fills it with the aliases the project uses.
    virtual void collectUsedAliases(TMidiAliasList& list);
    // Opens the ports the project uses and closes the open ones it does not
    // (after asking, with ask); true when it did so.
    virtual bool openPresetPorts(bool ask);
    // Further aliases counted as in use by the project.
    virtual void addAliasByName(const TString& aliasName, bool input);
    virtual void addAlias(TMidiAlias* alias);
    virtual void removeAliasByName(const TString& aliasName, bool input);
    virtual void removeAlias(TMidiAlias* alias);
    // Offers (with confirmEach: asks about) and opens each documentation file
    // that lies beside the project.
    virtual void showProjectDocs(bool confirmEach);
    // In state 6: at least one documentation file exists.
    virtual bool hasProjectDocs();
    // Appends the documentation extensions in the order they are offered.
    virtual void findProjectDocs(TStringList& extensions);
    // The settings file to read and the one to write.
    virtual TString getSettingsSourceFileName();
    virtual TString getSettingsFileName();
    // State 4: reads the settings file; false only when reading threw.
    virtual bool loadSettings();
    // Hands the file to every owner of settings.
    virtual void readSettings(TIniFile& settings);
    // State 7: writes the settings file; true when it was written.
    virtual bool saveSettings();
    // Lets every owner of settings write into the file.
    virtual void writeSettings(TIniFile& settings);
    virtual void loadSettingsFrom(const TString& fileName);
    virtual void saveSettingsTo(const TString& fileName);
    // Says that a save left out lines the file held before its first section.
    void reportDroppedLines(const TIniFile& written);

    // ---- command line --------------------------------------------------------

    // Replaces the stored arguments: one entry per argument, as given (an
    // option is a whole argument; nothing is split or joined).
    void storeArguments(const TStringList& arguments);
    const TStringList& getArguments() const { return arguments; }
    // State 3: parses a copy of the stored arguments and reports every
    // argument nobody took as "Unknown parameter: %s". Parses again on every
    // call, whatever the state (a second start's command line).
    void processArguments();
    // Pre-tests of the stored arguments, answered once and kept.
    bool isCloseRequested();
    bool isSilentRequested();
    bool hasVirtualPortOption();
    // Removes the option at index and reads the number that follows it.
    bool parseNumberArgument(int index, TStringList& list, const TString& option, int& number);

    // ---- states --------------------------------------------------------------

    int getState() const { return state.load(); }
    // Runs every step that is missing before the target state.
    void advanceTo(int targetState);
    // Restarts the loaded project (state 6, no "close"); true when done.
    bool restartLoadedProject(bool offerDocumentation);

    // ---- project -------------------------------------------------------------

    TString getProjectFile() const;
    void setProjectFile(const TString& path);
    // The files named on the command line that are still waiting; null before
    // init and after shutdown.
    CommandLineFiles* getCommandLineFiles() const { return commandLineFiles.get(); }
    TTransEngine* getEngine() const { return engine.load(); }
    TPresetHandler* getPresetHandler() const;
    bool getConfirmProjectDocs() const { return confirmProjectDocs != 0; }
    void setConfirmProjectDocs(bool confirm) { confirmProjectDocs = confirm ? 1 : 0; }
    const TMidiAliasList& getExtraAliases() const { return extraAliases; }

    // ---- log and errors ------------------------------------------------------

    // The receiver of every log line (not owned); null drops the lines.
    // The target also gets, as errors, what was found before it was set
    // (foundation/StartErrors.h).
    void setMessageTarget(TOnShowMessage* target);
    TOnShowMessage* getMessageTarget() const { return messageTarget.load(); }
    void setVerbose(bool on);
    void setDebug(bool on);
    bool isVerbose() const { return verbose != 0; }
    bool isDebug() const { return debug != 0; }
    bool isTimeDebug() const { return timeDebug != 0; }
    // The program log, while "verbose" or "debug" made one; null before.
    TLogger* getLogger() const { return logger.get(); }
    // What the engine logs through while the logger runs.
    TDefaultLogListener* getEngineLogListener() const { return engineLog.get(); }
    // Logs the exception's text as an error.
    void reportException(const Exception& error);

    // TLogMessageCallback: a line of the program log, on the log thread.
    void logMessage(const TString& text) override;
    // ErrorMessageCallback: "ERROR:\n" and the message, as an error line.
    void reportError(int context1, int context2, const TString& message) override;

    // ---- automatic start at log-on -------------------------------------------

    void installAutostart();
    void uninstallAutostart();
    // Writes, or removes, the program's entry in the log-on list of one root
    // (all users or this user); true on success.
    bool writeAutostartEntry(Platform::RegKey root);
    bool removeAutostartEntry(Platform::RegKey root, bool& notInstalled);

    // ---- TProjectRawListener: only the closing of a project matters here ----

    void projectClosed(TPresetHandler* handler) override;
    void projectOpened(TPresetHandler*) override {}
    void projectChanged(TPresetHandler*) override {}
    void presetListChanged(TPresetHandler*) override {}
    void presetActivated(TPresetHandler*, TTransList*, int32_t) override {}
    void presetChanged(TPresetHandler*, TTransList*) override {}
    void presetContentChanged(TPresetHandler*, TTransList*) override {}
    void translatorChanged(TPresetHandler*, TTransList*, TTransMsg*) override {}

protected:
    // The settings source: another file to read the settings from (the
    // window-side master finds one in a second location).
    void setSettingsSource(const TString& path) { settingsSource = path; }
    TString getSettingsSource() const { return settingsSource; }
    TString getSettingsFile() const { return settingsFile; }

    // Calls the notification on every listener, in registration order. The
    // number of listeners is read once, before the first call, and each one is
    // fetched at its turn: one added meanwhile waits for the next pass.
    template <typename Notify>
    static void notifyListeners(Notify notify)
    {
        const int count = listenerCount();
        for (int i = 0; i < count; ++i) {
            if (CXMasterListener* listener = listenerAt(i))
                notify(*listener);
        }
    }

private:
    static int listenerCount();
    static CXMasterListener* listenerAt(int index);

    void setUpPaths();
    void setState(int value) { state.store(value); }
    void raiseStateTo(int value);
    // Pass-2 options that act. takeOptionValue removes the option and its
    // value; a missing value is reported with the text (option for "%s").
    bool takeOptionValue(int index, TStringList& list, const TString& option, const TString& missingText,
                         TString& value);
    void takeSettingsOption(int index, TStringList& list, const TString& option);
    void takeProjectOption(int index, TStringList& list, const TString& option, bool bare);
    void takeMidiPortOption(int index, TStringList& list, const TString& option, bool input);
    void takeVirtualPortOption(int index, TStringList& list, const TString& option, bool atLeast);
    // The aliases in use with the extra aliases, each once.
    void collectAliasesInUse(TMidiAliasList& list);
    void bindAliasesByName(const TMidiAliasList& aliases, TMidiAliasList* missing);
    bool openAndCloseUsedPorts(const TMidiAliasList& aliases, bool ask);
    bool readProjectFile(const TString& path, bool add);

    TStringList arguments;
    std::atomic<int> closeRequested{0}; // 0 not tested, 1 requested, 2 not requested
    // "close" came before the settings were read (the program's own start):
    // then the settings are never written. A running instance that gets
    // "close" from a second start still saves its settings at exit.
    bool closeBlocksSaving = false;
    int silentMode = 0;           // 0 not decided, 1 silent, 2 not silent
    int virtualPortOption = 0;    // 0 not tested, 1 present, 2 absent
    std::unique_ptr<CommandLineFiles> commandLineFiles;
    int argumentsParsed = 0;
    std::atomic<int> state{kStateCreated};
    mutable std::mutex projectFileMutex;
    TString projectFile;
    std::atomic<TOnShowMessage*> messageTarget{nullptr};
    std::unique_ptr<TLogger> logger;
    // The engine's formatted lines on their way into the logger; made with it
    // and kept as long, since a MIDI thread may still be handing it a line.
    std::unique_ptr<TForwardingLogListener> engineLog;
    ZLock lock;                   // held while the project's ports are opened
    int debug = 0;
    int verbose = 0;
    int timeDebug = 0;
    int confirmProjectDocs = 1;
    std::atomic<TTransEngine*> engine{nullptr};
    TMidiAliasList extraAliases;
    TString settingsFile;
    TString settingsSource;
    int ownerSettingsFailures = 0; // owners whose last settings read threw
};

// What getInstance makes on first use: the window-side master in the program,
// a test master in tests. The program registers its creator before the first
// getInstance; without one getInstance gives null.
using MasterCreator = TCXMaster* (*)();
void setMasterCreator(MasterCreator creator);
// A new master of the registered kind, or null.
TCXMaster* createMasterInstance();

// The per-user folder of the settings file: the user's application data
// folder followed by "/Zelvar".
TString getUserDataFolder();

} // namespace Tr
