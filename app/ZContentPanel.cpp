// Content panel: start, activation, settings, error lines, tray icon, buttons,
// context menu and dropped files.

#include "app/ZContentPanel.h"

#include "app/ComboBoxPreset.h"
#include "app/EngineStatsLabel.h"
#include "app/ErrorDialog.h"
#include "app/LiveMaster.h"
#include "app/ProjectFiles.h"
#include "app/TextConversion.h"
#include "app/WindowPosition.h"
#include "app/ZWindow.h"
#include "app/core/TCXMaster.h"
#include "app/core/TOnShowMessage.h"
#include "engine/TTTManager.h"
#include "engine/TTransEngine.h"
#include "foundation/Clock.h"
#include "foundation/FileUtils.h"
#include "foundation/TIniFile.h"
#include "foundation/Translate.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManager.h"
#include "midi/MidiManagerDev.h"
#include "midi/VirtualPortSetup.h"

#include <cstdio>

namespace Tr {

namespace {

const char* const kSection = "Current";

// The text the dispatcher and the log report when their queues are full.
const juce::String& overflowText()
{
    // The static keeps the first translation for the whole run. C++ initialises it once even when
    // several threads arrive together, as callers of showMessage() may.
    static const juce::String text = toJuceString(translate("message queue overflow"));
    return text;
}

} // namespace

ZContentPanel::ZContentPanel() : errorDialog(std::make_unique<ErrorDialog>())
{
    errorDialog->build();
    TCXMaster::addListener(this);
}

ZContentPanel::~ZContentPanel()
{
    // Timer and pending update go first, so neither calls into a panel that is being taken apart.
    // The listener is removed before the master is deleted, so the master's own shutdown no longer
    // notifies this panel.
    stopTimer();
    cancelPendingUpdate();
    if (TCXMaster::isAlive()) {
        TCXMaster::removeListener(this);
        TCXMaster::destroyInstance();  // shuts down (nothing left to do) and deletes it
    }
    errorDialog.reset();
    statisticsLabel.reset();
    reloadButton.reset();
    helpButton.reset();
}

void ZContentPanel::buildGui()
{
    TCXMaster* master = liveMaster();
    // With a close already requested, no background is loaded and the panel keeps its default
    // size; start() then returns false and the window is not shown.
    if (master != nullptr && master->isCloseRequested())
        return;
    ZContentBase::buildGui();
}

bool ZContentPanel::start()
{
    TCXMaster* master = TCXMaster::getInstance();
    master->start();
    // Set before the arguments are processed, so that error lines from that step already reach
    // showMessage().
    master->setMessageTarget(this);
    master->processArguments();
    // A requested close leaves before the settings are read. shutdown() skips saving in the same
    // case, so default values are not written over the stored ones.
    if (master->isCloseRequested())
        return false;
    master->loadSettings();
    return true;
}

void ZContentPanel::setActive(bool enable)
{
    // Set before the load: from here on saveSettings() no longer writes back the stored project,
    // even if the load fails or throws.
    active = true;
    if (TCXMaster* master = liveMaster())
        master->activate(enable);
    loadCurrentProject(enable);
}

void ZContentPanel::loadCurrentProject(bool enable)
{
    TCXMaster* master = liveMaster();
    if (master == nullptr)
        return;
    if (master->getProjectFile().isEmpty())
        master->setProjectFile(getFallbackProject());
    if (master->getProjectFile().isEmpty())
        return;
    ComboBoxPreset* selector = ComboBoxPreset::getInstance();
    // While projectFromSettings is set no documentation is offered. Otherwise the selector's
    // setting decides, and a missing selector counts as yes.
    const bool offerDocumentation = (selector == nullptr || selector->getShowProjectDocs()) && !projectFromSettings;
    documentationOwed.clear();
    if (!master->loadProject(/*add*/ false, offerDocumentation, /*restart*/ enable)) {
        // The failed path must not remain the current project; with it cleared, a later call turns
        // to getFallbackProject() again.
        master->setProjectFile(TString());
        projectFromSettings = false;
        if (selector != nullptr)
            selector->syncSelection();
        return;
    }
    // Not started yet (no unit is known): the offer comes with its first start.
    if (offerDocumentation && !enable)
        documentationOwed = master->getProjectFile();
}

bool ZContentPanel::restartCurrentProject()
{
    TCXMaster* master = liveMaster();
    if (master == nullptr)
        return false;
    // The offer belongs to the file that was loaded without a start: if A is owed and B is current
    // by now, nothing is offered. It is cleared before the restart, so a restart that fails uses
    // it up too.
    const bool offerDocumentation = !documentationOwed.isEmpty() && documentationOwed == master->getProjectFile();
    documentationOwed.clear();
    return master->restartLoadedProject(offerDocumentation);
}

void ZContentPanel::updateButtonStates()
{
    if (reloadButton == nullptr && helpButton == nullptr)
        return;
    TCXMaster* master = liveMaster();
    const bool loaded = master != nullptr && master->getState() == kStateProjectLoaded;
    if (reloadButton != nullptr)
        reloadButton->setEnabled(loaded);
    // loaded is true only with a master, so the short circuit keeps a null master from being
    // called.
    if (helpButton != nullptr)
        helpButton->setEnabled(loaded && master->hasProjectDocs());
}

bool ZContentPanel::canHideInTray()
{
    return minimiseToTray != 0 && trayIcon.isVisible() && trayIcon.isInNotificationArea();
}

bool ZContentPanel::setupVisibility()
{
    ZWindow* window = ZWindow::getMainWindow();
    const juce::String title = window != nullptr ? window->getName() : juce::String();
    trayIcon.setTooltip(title.substring(0, TrayIcon::kMaxTooltipLength).toRawUTF8());
    trayIcon.setListener(this);
    trayIcon.setIconFromResource(Platform::GetModuleHandleW(nullptr), "MAINICON");
    // Must come before the minimised check below, because canHideInTray() asks whether the icon is
    // visible.
    trayIcon.setVisible(showTrayIcon != 0);
    if (!startMinimised)
        return true;
    // Hidden only where the icon can bring the window back.
    if (minimiseToTray != 0 && showTrayIcon != 0 && canHideInTray())
        return false;
    if (window != nullptr)
        window->setWindowMinimised(true);
    return true;
}

void ZContentPanel::minimisationChanged(bool isMinimised)
{
    ZWindow* window = ZWindow::getMainWindow();
    if (window == nullptr || !canHideInTray())
        return;
    // Leaves the task bar while minimised; back with the restore.
    window->setVisible(!isMinimised);
}

void ZContentPanel::trayIconClicked(TrayIcon&)
{
    ZWindow* window = ZWindow::getMainWindow();
    if (window == nullptr)
        return;
    if (window->isWindowMinimised()) {
        // Shown explicitly, because the restore in the next line reaches minimisationChanged(),
        // which shows the window only while canHideInTray() still holds.
        window->setVisible(true);
        window->setWindowMinimised(false);
    } else {
        // A start hidden in the tray never minimised the window, so making it visible is enough.
        window->setVisible(true);
    }
    window->toFront(true);
}

void ZContentPanel::shutdown()
{
    TCXMaster* master = liveMaster();
    // The order is: stop the engine, stop the timers, disable MIDI, save the settings, shut the
    // master down. The first two steps apply only after an activation.
    if (active && master != nullptr) {
        if (TTransEngine* engine = master->getEngine())
            engine->setRunning(0);
        if (hasTimerManager()) {
            getTimerManager()->killAll();
            getTimerManager()->pause();
        }
    }
    if (MidiManager::hasInstance())
        MidiManager::getInstance()->setDisabled(true);
    if (master != nullptr) {
        // Saving has to precede the master's shutdown: projectClosed() clears projectRunning, and
        // saveSettings() would then store an empty project. The listener must also still be
        // registered to be asked for its settings.
        if (!master->isCloseRequested())
            master->saveSettings();
        master->shutdown();
        TCXMaster::removeListener(this);
    }
    // Errors of the end (a settings file that cannot be written among them)
    // come when the error dialog can no longer show them.
    writeWaitingErrorsToStandardError();
}

void ZContentPanel::writeWaitingErrorsToStandardError()
{
    juce::String lines;
    {
        ZLockGuard guard(messageLock);
        // The swap empties the shared text under the lock, so each line is reported once, either
        // here or by the dialog, and the printing runs without the lock.
        lines.swapWith(pendingMessages);
    }
    for (const juce::String& line : juce::StringArray::fromLines(lines))
        std::fprintf(stderr, "VNX.7 Mivano: %s\n", line.toRawUTF8());
}

void ZContentPanel::rescanMidiDevices()
{
    MidiManager::getInstance()->rescanDevices(/*force*/ true, /*notify*/ true);
}

TString ZContentPanel::getFallbackProject()
{
    return TString();
}

void ZContentPanel::reinitMidi()
{
    MidiManager* manager = MidiManager::getInstance();
    const uint32_t virtualTag = MidiDeviceFactory::makeTypeTag("ZMID");
    // Closes the virtual ports of both directions and leaves other devices open. The calling
    // thread then blocks for one second before the setup runs with its ask option.
    for (bool isInput : {true, false}) {
        const int count = manager->getDeviceCount(isInput);
        for (int i = 0; i < count; ++i) {
            MidiManagerDev* entry = manager->getDeviceEntry(i, isInput);
            if (entry != nullptr && entry->getFactoryTag() == virtualTag)
                manager->closeDevice(i, isInput, /*force*/ true);
        }
    }
    sleepMillis(1000);
    setupVirtualPorts(TString(), 0, /*ask*/ true, /*numbered*/ false);
    // The countdown starts when the setup has returned, and ensureVirtualPort() follows 7 seconds
    // later. Another call within that time starts the countdown again.
    startTimer(kReinitDelayMs);
}

void ZContentPanel::timerCallback()
{
    // A JUCE timer repeats until stopped; stopping it here makes it fire once per reinitMidi().
    stopTimer();
    ensureVirtualPort();
}

void ZContentPanel::ensureVirtualPort()
{
    setupVirtualPorts("VNX.7 Mivano", 1, /*ask*/ false, /*numbered*/ false);
}

void ZContentPanel::addMenuItems(std::vector<Platform::MenuItem>& menu)
{
    // kMenuReinitMidi is not added here, though showPopupMenu() handles it; an override that wants
    // the item adds it.
    menu.push_back(Platform::MenuItem::item(kMenuRescan, "Rescan MIDI devices"));
    if (statisticsLabel != nullptr)
        menu.push_back(Platform::MenuItem::item(kMenuStatistics, "Show Statistics", statisticsLabel->isVisible()));
}

int ZContentPanel::showPopupMenu()
{
    std::vector<Platform::MenuItem> menu;
    addMenuItems(menu);
    // A menu made of separators alone counts as empty and is not opened.
    bool hasItem = false;
    for (const Platform::MenuItem& item : menu)
        hasItem = hasItem || !item.separator;
    if (!hasItem)
        return -1;
    const int chosen = Platform::userDialogs().showMenu(menu);
    switch (chosen) {
    case kMenuRescan: rescanMidiDevices(); break;
    case kMenuStatistics:
        if (statisticsLabel != nullptr)
            statisticsLabel->setVisible(!statisticsLabel->isVisible());
        break;
    case kMenuReinitMidi: reinitMidi(); break;
    default: break;
    }
    // Ids without a case above are returned too, so a caller can act on items that an override
    // added.
    return chosen;
}

void ZContentPanel::mouseDown(const juce::MouseEvent& event)
{
    // Returning before the base class stores the window's corner means that a menu click cannot
    // begin a window drag.
    if (event.mods.isPopupMenu()) {
        showPopupMenu();
        return;
    }
    ZContentBase::mouseDown(event);
}

void ZContentPanel::showMessage(const TString& text, int level)
{
    if (level != kLogError)
        return;
    const juce::String line = toJuceString(text);
    ZLockGuard guard(messageLock);
    // Compares the end only, so text in front of the report does not matter. The counter starts at
    // 14: the first report makes it 15, is shown and resets it to 0; the next 14 are dropped and
    // the 16th is shown. The lock covers this counter as well as the waiting text.
    if (line.endsWith(overflowText())) {
        // A flood of overflow reports shows its first and then one in 15. A
        // report that is not shown goes alone: error lines waiting before it
        // stay for the dialog.
        if (++overflowCount < kOverflowShowEvery)
            return;
        overflowCount = 0;
    }
    pendingMessages = pendingMessages.isEmpty() ? line : pendingMessages + "\n" + line;
    // Triggers that arrive before the callback runs merge into one, so the dialog receives all
    // lines waiting by then in one block.
    triggerAsyncUpdate();
}

juce::String ZContentPanel::getPendingMessages()
{
    ZLockGuard guard(messageLock);
    return pendingMessages;
}

void ZContentPanel::handleAsyncUpdate()
{
    juce::String lines;
    {
        ZLockGuard guard(messageLock);
        // Takes the text and releases the lock before the dialog opens: reporting threads do not
        // wait for it, and an error raised meanwhile lands in the next batch.
        lines.swapWith(pendingMessages);
    }
    if (lines.isNotEmpty() && errorDialog != nullptr) {
        errorDialog->appendError(lines + "\n");
        errorDialog->show(/*reposition*/ true);
    }
    // Button updates and repaints share this one async update; without the base call their
    // requests would stay unserved.
    ZContentBase::handleAsyncUpdate();
}

void ZContentPanel::buttonClicked(juce::Button* button)
{
    TCXMaster* master = liveMaster();
    if (master == nullptr)
        return;
    if (button == reloadButton.get())
        restartCurrentProject();  // may be the project's first start, which owes its documentation
    else if (button == helpButton.get())
        master->showProjectDocs(/*confirmEach*/ false);
}

bool ZContentPanel::isInterestedInFileDrag(const juce::StringArray&)
{
    // Any drag is accepted; handleDroppedFiles() passes over what is not an existing project file.
    return true;
}

void ZContentPanel::filesDropped(const juce::StringArray& files, int, int)
{
    std::vector<TString> paths;
    for (const juce::String& file : files)
        paths.push_back(toOwnString(file));
    handleDroppedFiles(paths);
}

void ZContentPanel::handleDroppedFiles(const std::vector<TString>& files)
{
    ComboBoxPreset* selector = ComboBoxPreset::getInstance();
    TCXMaster* master = liveMaster();
    bool loaded = false;
    for (const TString& path : files) {
        if (!isProjectFile(path) || !fileExists(path))
            continue;
        if (!loaded) {
            // Only the first usable file is loaded: of a text file and projects P1, P2 and P3, P1
            // is loaded while P2 and P3 join the recent files. Set before the null check, so
            // without a master P1 is passed over and P2 does not take its place.
            loaded = true;
            if (master != nullptr && selector != nullptr) {
                master->setProjectFile(path);
                selector->loadCurrentProject();
            }
        } else if (selector != nullptr) {
            selector->addRecentFile(path, /*noRebuild*/ true);
        }
    }
}

void ZContentPanel::loadSettings(TIniFile& settings)
{
    TCXMaster* master = liveMaster();
    loadWindowPosition(this, settings, getPanelWidth(), getPanelHeight());
    if (ComboBoxPreset* selector = ComboBoxPreset::getInstance())
        selector->setShowProjectDocs(settings.readBool(kSection, "ShowProjectDocs", selector->getShowProjectDocs()));
    if (settings.valueExists(kSection, "CurrentProject")) {
        // Kept apart from the master's current project, which can change before the activation;
        // saveSettings() needs the stored text as it was.
        currentProjectRead = settings.readString(kSection, "CurrentProject", TString());
        if (!currentProjectRead.isEmpty() && master != nullptr) {
            master->setProjectFile(currentProjectRead);
            const CommandLineFiles* waiting = master->getCommandLineFiles();
            // False when the command line has a project file waiting, so that loadCurrentProject()
            // can still offer documentation for it.
            projectFromSettings = waiting == nullptr || waiting->projectFile.isEmpty();
        }
    }
    // The present values serve as defaults, so a missing key changes nothing.
    startMinimised = settings.readBool(kSection, "StartMinimized", startMinimised);
    minimiseToTray = settings.readBool(kSection, "MinimizeToTray", minimiseToTray != 0) ? 1 : 0;
    showTrayIcon = settings.readBool(kSection, "ShowTrayIcon", showTrayIcon != 0) ? 1 : 0;
}

void ZContentPanel::saveSettings(TIniFile& settings)
{
    saveWindowPosition(this, settings);
    // Remains empty after an activation when no project is running or its file has gone, so the
    // next start does not try to reopen it.
    TString current;
    TCXMaster* master = liveMaster();
    if (!active) {
        // Closed before the activation loaded anything: what was stored stays.
        current = currentProjectRead;
    } else if (master != nullptr && projectRunning && fileExists(master->getProjectFile())) {
        current = master->getProjectFile();
    }
    // A path with a line break cannot be stored: that project is not reopened
    // at the next start, and every other setting is still written.
    if (!TIniFile::fitsOnOneLine(current))
        current = TString();
    settings.writeString(kSection, "CurrentProject", current);
    ComboBoxPreset* selector = ComboBoxPreset::getInstance();
    settings.writeBool(kSection, "ShowProjectDocs", selector == nullptr || selector->getShowProjectDocs());
    settings.writeBool(kSection, "StartMinimized", startMinimised);
    settings.writeBool(kSection, "MinimizeToTray", minimiseToTray != 0);
    settings.writeBool(kSection, "ShowTrayIcon", showTrayIcon != 0);
}

void ZContentPanel::projectLoaded(const TString&)
{
    TCXMaster* master = liveMaster();
    // The notification alone does not set the flag; the master must also be in the loaded state at
    // this moment.
    projectRunning = master != nullptr && master->getState() == kStateProjectLoaded;
}

void ZContentPanel::projectRestarted(const TString&)
{
    // JUCE components belong to the message thread, and this can run on another, so the buttons
    // are only marked for an update.
    requestButtonUpdate();
}

void ZContentPanel::projectClosed()
{
    projectRunning = false;
    requestButtonUpdate();
}

void ZContentPanel::createStatisticsLabel()
{
    // Looks the engine up at each call instead of keeping a pointer that could outlive it.
    statisticsLabel = std::make_unique<EngineStatsLabel>([]() -> TTransEngine* {
        TCXMaster* master = liveMaster();
        return master != nullptr ? master->getEngine() : nullptr;
    });
    statisticsLabel->setFont(juce::Font(11.0f));
    statisticsLabel->setBounds(0, 0, 200, 15);
    // Added hidden; the "Show Statistics" menu item toggles it.
    addChildComponent(statisticsLabel.get());
}

namespace {

// A text button of the panel, shown, with the panel as its listener.
std::unique_ptr<juce::TextButton> makePanelButton(ZContentPanel& panel, const char* name, const char* text,
                                                  const char* tooltip)
{
    auto button = std::make_unique<juce::TextButton>(name);
    button->setButtonText(text);
    button->setTooltip(tooltip);
    button->addListener(&panel);
    panel.addAndMakeVisible(button.get());
    // The panel shows the button but does not own it: the caller must keep the result, in the
    // member that buttonClicked() compares with, or the button disappears.
    return button;
}

} // namespace

void ZContentPanel::createHelpButton()
{
    helpButton = makePanelButton(*this, "presetHelpButton", "?", "Show the preset's help file.");
}

void ZContentPanel::createReloadButton()
{
    // A new button is enabled until updateButtonStates() runs, which the window calls straight
    // after buildGui().
    reloadButton = makePanelButton(*this, "reloadButton", "Restart", "Restart the active project file");
}

} // namespace Tr
