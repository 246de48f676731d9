#pragma once

// What every content panel of the program shares: the link to the master
// (start, activation, the "Current" settings, the current project, shutdown),
// the error lines from any thread shown in the error dialog, the
// notification-area icon, the reload and help buttons, the statistics label,
// the context menu and dropped project files.
//
// Everything runs on the message thread except showMessage (any thread) and
// the project-restarted and project-closed notifications (also the
// discovery thread), which only queue work for the message thread.

#include "app/TrayIcon.h"
#include "app/ZContentBase.h"
#include "app/core/CXMasterListener.h"
#include "app/core/TOnShowMessage.h"
#include "foundation/TString.h"
#include "foundation/ZLock.h"
#include "platform/win/UserDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace Tr {

class EngineStatsLabel;
class ErrorDialog;

class ZContentPanel : public ZContentBase,
                      public juce::Button::Listener,
                      public juce::FileDragAndDropTarget,
                      private juce::Timer,
                      public TOnShowMessage,
                      public CXMasterListener,
                      public TrayIconListener {
public:
    // Context-menu items.
    enum MenuItemId { kMenuNone = 10, kMenuRescan = 20, kMenuStatistics = 30, kMenuReinitMidi = 40 };
    static constexpr int kOverflowShowEvery = 15;
    static constexpr int kReinitDelayMs = 7000;

    ZContentPanel();
    ~ZContentPanel() override;  // deletes the master

    // ZContentBase
    void buildGui() override;
    bool start() override;
    void setActive(bool enable) override;
    void shutdown() override;
    void updateButtonStates() override;
    bool setupVisibility() override;
    void minimisationChanged(bool isMinimised) override;
    void handleAsyncUpdate() override;
    void mouseDown(const juce::MouseEvent& event) override;

    // Own operations, in their order.
    virtual void rescanMidiDevices();
    // The project to load when the master has none; empty: nothing.
    virtual TString getFallbackProject();
    virtual void reinitMidi();
    virtual void addMenuItems(std::vector<Platform::MenuItem>& menu);
    virtual void ensureVirtualPort();

    // Activation: loads the master's current project (or the fallback).
    void loadCurrentProject(bool enable);
    // Restarts the loaded project; its documentation is offered when its
    // first start was left for later by the activation that loaded it.
    bool restartCurrentProject();
    // Opens the context menu; the chosen item (0 dismissed, -1 nothing to show).
    int showPopupMenu();
    // Handles a dropped list of files (their paths) in order.
    virtual void handleDroppedFiles(const std::vector<TString>& files);

    // TOnShowMessage, any thread: keeps error lines for the error dialog.
    void showMessage(const TString& text, int level) override;
    // At the end: error lines the dialog has not taken go to standard error.
    void writeWaitingErrorsToStandardError();

    // juce::Button::Listener
    void buttonClicked(juce::Button* button) override;
    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    // TrayIconListener: a click restores the window.
    void trayIconClicked(TrayIcon& icon) override;

    // CXMasterListener
    void loadSettings(TIniFile& settings) override;
    void saveSettings(TIniFile& settings) override;
    void projectLoaded(const TString& projectFile) override;
    void projectRestarted(const TString& projectFile) override;
    void projectClosed() override;

    // The components the concrete panel asks for while it builds itself.
    void createStatisticsLabel();
    void createHelpButton();
    void createReloadButton();

    EngineStatsLabel* getStatisticsLabel() const { return statisticsLabel.get(); }
    juce::TextButton* getReloadButton() const { return reloadButton.get(); }
    juce::TextButton* getHelpButton() const { return helpButton.get(); }
    ErrorDialog* getErrorDialog() const { return errorDialog.get(); }
    TrayIcon& getTrayIcon() { return trayIcon; }
    bool isProjectFromSettings() const { return projectFromSettings; }
    bool isMinimiseToTray() const { return minimiseToTray != 0; }
    bool isShowTrayIcon() const { return showTrayIcon != 0; }
    // Error lines not yet handed to the error dialog.
    juce::String getPendingMessages();

protected:
    // Whether minimising hides the window: the setting is on and the icon sits
    // in the desktop's notification area, where the user can click it.
    bool canHideInTray();

    std::unique_ptr<juce::TextButton> reloadButton;
    std::unique_ptr<EngineStatsLabel> statisticsLabel;
    std::unique_ptr<juce::TextButton> helpButton;
    bool projectFromSettings = false;
    // The project whose documentation is still to be offered at its first
    // start (loaded by the activation, started later); empty: none.
    TString documentationOwed;
    std::unique_ptr<ErrorDialog> errorDialog;
    juce::String pendingMessages;
    int overflowCount = kOverflowShowEvery - 1;
    ZLock messageLock;
    int minimiseToTray = 1;
    int showTrayIcon = 0;
    TrayIcon trayIcon;
    // "CurrentProject" as the settings had it, written back unchanged when the
    // window closes before the activation decided about it.
    TString currentProjectRead;
    // A project is loaded (the master reached state 6 with it and did not
    // close it since). The settings are written in state 7, so the state
    // itself cannot tell any more at that moment.
    bool projectRunning = false;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE(ZContentPanel)
};

} // namespace Tr
