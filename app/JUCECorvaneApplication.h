#pragma once

// The GUI toolkit's application object of the program: it makes the main
// window at start, deletes it at the end, and takes over the arguments of
// later starts (which the single-instance check in main hands it through a
// HandOverQueue). Arguments never pass through the toolkit: they travel as
// lists of their bytes from main to the master.

#include "app/core/CXMasterListener.h"
#include "foundation/TStringList.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Tr {

class DescriptorWatch;
class HandOverQueue;
class QueuedWindowEvents;
class VNXWindow;

class JUCECorvaneApplication : public juce::JUCEApplication, private CXMasterListener {
public:
    static constexpr const char* kName = "VNX.7 Mivano";
    static constexpr const char* kVersion = "1.2.43";
    static constexpr const char* kMutexName = "MivanoMutex";

    // handOvers (not owned, may be null) brings the arguments of later
    // starts. arguments are the program's own, with its files made absolute
    // (as a later start would hand them over), so the settings remember full
    // paths.
    explicit JUCECorvaneApplication(HandOverQueue* handOvers = nullptr, TStringList arguments = {});
    ~JUCECorvaneApplication() override;

    const juce::String getApplicationName() override { return kName; }
    const juce::String getApplicationVersion() override { return kVersion; }
    // One instance per user is kept by the program's own check before the
    // toolkit starts (see main.cpp): the toolkit's would not pass the command line.
    bool moreThanOneInstanceAllowed() override { return true; }

    // The toolkit's command line is not used (see the constructor).
    void initialise(const juce::String& toolkitCommandLine) override;
    void shutdown() override;
    // A later start's arguments: processed by the master as if given now.
    // An Exception is reported in the error dialog; the program goes on.
    void anotherInstanceStarted(const TStringList& arguments);
    using juce::JUCEApplication::anotherInstanceStarted;

    VNXWindow* getMainWindow() const { return mainWindow.get(); }
    // Whether a hand-over must wait: start-up, a project load, an open box.
    bool isBusyForHandOver() const;

private:
    void quitSignalArrived();
    void projectLoading(const TString& projectFile) override;
    void projectLoaded(const TString& projectFile) override;

    std::unique_ptr<VNXWindow> mainWindow;
    // Window events the toolkit's loop would leave waiting (a close request among them).
    std::unique_ptr<QueuedWindowEvents> queuedWindowEvents;
    // The system's request to end (a signal) wakes the message loop.
    std::unique_ptr<DescriptorWatch> quitSignalWatch;
    HandOverQueue* handOvers;
    TStringList ownArguments;
    bool loadingProject = false;
};

} // namespace Tr
