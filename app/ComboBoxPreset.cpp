/*
 * Offers the recent projects in a combo box and loads or closes a project when the user picks an
 * item. recentFiles is the model: rebuildItems() turns it into items, and syncSelection() moves
 * the loaded project to its front and selects it. These two call each other, and the recursion
 * ends once the loaded project is first in the list. Picks go to the master, whose project
 * callbacks then bring the selection up to date. The list is kept between sessions as numbered
 * settings keys.
 */
#include "app/ComboBoxPreset.h"

#include "app/ComponentUtils.h"
#include "app/LiveMaster.h"
#include "app/ProjectFiles.h"
#include "app/TextConversion.h"
#include "app/core/TCXMaster.h"
#include "engine/TPresetHandler.h"
#include "foundation/FileUtils.h"
#include "foundation/SpecialFolders.h"
#include "foundation/TIniFile.h"
#include "platform/win/UserDialogs.h"

namespace Tr {

namespace {

// Set by create() and cleared by the destructor, so getInstance() gives null before the first and
// after the last box.
ComboBoxPreset* instance = nullptr;

const char* const kSection = "Current";

TString recentFileKey(int index)
{
    return TString("RecentFile") + TString::fromInt(index);
}

// The master's current project when one is loaded, else an empty text.
TString loadedProjectPath()
{
    TCXMaster* master = liveMaster();
    return master != nullptr && master->getState() == kStateProjectLoaded ? master->getProjectFile() : TString();
}

} // namespace

ComboBoxPreset* ComboBoxPreset::create()
{
    if (instance == nullptr)
        instance = new ComboBoxPreset();
    return instance;
}

ComboBoxPreset* ComboBoxPreset::getInstance()
{
    return instance;
}

ComboBoxPreset::ComboBoxPreset() : juce::ComboBox("comboPresets")
{
    setEditableText(false);
    setTextWhenNothingSelected("(no preset)");
    setTooltip("Select the preset you would like to load");
    addListener(this);
    rebuildItems();
    TCXMaster::addListener(this);
}

ComboBoxPreset::~ComboBoxPreset()
{
    removeListener(this);
    // The master may be gone before this box, in which case there is nothing left to unregister
    // from.
    if (TCXMaster::isAlive())
        TCXMaster::removeListener(this);
    if (instance == this)
        instance = nullptr;
}

// File i gets the id i + 2, so the first recent file has id 2. The list is cleared and refilled
// under the message manager lock, which also permits a call from another thread.
void ComboBoxPreset::rebuildItems()
{
    {
        const juce::MessageManagerLock lock;
        clear(juce::dontSendNotification);
        addItem("(no preset)", kNoPresetId);
        for (size_t i = 0; i < recentFiles.size(); ++i)
            addItem(toJuceString(projectDisplayName(recentFiles[i])), static_cast<int>(i) + 2);
        if (browseEnabled != 0) {
            addSeparator();
            addItem("--- BROWSE ---", kBrowseId);
        }
    }
    // Clearing the items dropped the selection, so it has to be set again.
    syncSelection();
}

int ComboBoxPreset::indexOfRecentFile(const TString& fullPath) const
{
    for (size_t i = 0; i < recentFiles.size(); ++i) {
        if (recentFiles[i] == fullPath)
            return static_cast<int>(i);
    }
    return -1;
}

// Ignores a path that is already listed or whose file does not exist. With noRebuild the items
// stay out of date until the caller runs rebuildItems(), which spares a rebuild for each file of a
// batch.
void ComboBoxPreset::addRecentFile(const TString& path, bool noRebuild)
{
    if (indexOfRecentFile(path) >= 0 || !fileExists(path))
        return;
    // The loaded project goes to the front, where syncSelection() expects it; others are appended,
    // which keeps the order of a stored list.
    if (path == loadedProjectPath())
        recentFiles.insert(recentFiles.begin(), path);
    else
        recentFiles.push_back(path);
    if (!noRebuild)
        rebuildItems();
}

// Selects the loaded project, or "(no preset)" if none is loaded or its file has gone. A project
// not at the front is moved or added there first, and the rebuild that follows calls this method
// again. For example, index 2 becomes 0, and the second call takes the last branch.
void ComboBoxPreset::syncSelection()
{
    const TString path = loadedProjectPath();
    if (path.isEmpty() || !fileExists(path)) {
        setSelectedId(kNoPresetId, juce::dontSendNotification);
        return;
    }
    const int index = indexOfRecentFile(path);
    if (index < 0) {
        addRecentFile(path, /*noRebuild*/ false);
    } else if (index > 0) {
        recentFiles.erase(recentFiles.begin() + index);
        recentFiles.insert(recentFiles.begin(), path);
        rebuildItems();
    } else {
        // Row 0 is "(no preset)", so the first recent file is row 1.
        setSelectedItemIndex(1, juce::dontSendNotification);
    }
}

// Returns the number of project files found, including those addRecentFile() turns down as already
// listed.
int ComboBoxPreset::addProjectsFromFolder(const TString& folder)
{
    if (folder.isEmpty() || !directoryExists(folder))
        return 0;
    int passed = 0;
    for (const TString& file : filesBelow(folder)) {
        if (!isProjectFile(file))
            continue;
        addRecentFile(file, /*noRebuild*/ true);
        ++passed;
    }
    if (passed > 0)
        rebuildItems();
    return passed;
}

// Handles the browse item first, then a recent file, and takes what remains as "(no preset)",
// which closes the project.
void ComboBoxPreset::comboBoxChanged(juce::ComboBox*)
{
    if (getSelectedId() == kBrowseId) {
        if (browseEnabled != 0)
            browseForProject();
        else
            syncSelection();
        return;
    }
    TCXMaster* master = liveMaster();
    if (master == nullptr)
        return;
    // Row 0 gives -1, which fails the range check below and leads on to closing the project.
    const int index = getSelectedItemIndex() - 1;
    if (index >= 0 && index < static_cast<int>(recentFiles.size())) {
        // A copy, not a reference: loading ends in syncSelection(), which may reorder recentFiles
        // while the path is still in use.
        const TString path = recentFiles[static_cast<size_t>(index)];
        // Choosing the project that runs already does nothing.
        if (master->getState() != kStateProjectLoaded || path != master->getProjectFile()) {
            master->setProjectFile(path);
            loadCurrentProject();
        }
        return;
    }
    if (TPresetHandler* handler = master->getPresetHandler())
        handler->closeProject();
    // Shows the state actually reached, so the box returns to the project if it is still loaded.
    syncSelection();
}

void ComboBoxPreset::browseForProject()
{
    Platform::OpenFileRequest request;
    request.title = "Open Project File";
    request.instructions = "Please choose the file:";
    request.filterDescription = "Project Files";
    request.patterns = "*.zcxp";
    request.startFolder = getDocumentsFolder().c_str();
    const std::string chosen = Platform::userDialogs().browseForFileToOpen(request);
    // Fetched only after the file dialog has returned, since the master may have gone while it was
    // open.
    TCXMaster* master = liveMaster();
    if (chosen.empty() || master == nullptr) {
        // Without this the box would stay on the browse item after a cancelled dialog.
        syncSelection();
        return;
    }
    master->setProjectFile(TString(chosen.c_str()));
    loadCurrentProject();
}

void ComboBoxPreset::loadCurrentProject()
{
    TCXMaster* master = liveMaster();
    if (master == nullptr)
        return;
    // A failed load closes the project and clears the master's path, so the failed file is not
    // kept as the current project.
    if (!master->loadProject(/*add*/ false, showProjectDocs, /*restart*/ true)) {
        if (TPresetHandler* handler = master->getPresetHandler())
            handler->closeProject();
        master->setProjectFile(TString());
    }
}

void ComboBoxPreset::showLoading(const TString& projectPath)
{
    const juce::String name = toJuceString(projectDisplayName(projectPath));
    // This text matches no list item; it stands until syncSelection() selects one again after the
    // project has loaded or closed.
    setText(name.isEmpty() ? juce::String("Loading project...") : "LOADING: " + name, juce::dontSendNotification);
    repaintNow(this);
}

void ComboBoxPreset::loadSettings(TIniFile& settings)
{
    if (rememberRecentFiles == 0)
        return;
    int read = 0;
    for (int i = 0;; ++i) {
        const TString value = settings.readString(kSection, recentFileKey(i), TString());
        // The keys are read from 0 upwards without gaps, so the first empty value ends the list.
        if (value.isEmpty())
            break;
        addRecentFile(value, /*noRebuild*/ true);
        ++read;
    }
    if (read > 0)
        rebuildItems();
}

void ComboBoxPreset::saveSettings(TIniFile& settings)
{
    if (rememberRecentFiles == 0)
        return;
    int count = 0;
    // Saves from the front, so the limit cuts off the end of the list. The counter advances only
    // for paths that are written, which leaves no gap at which loadSettings() would stop early.
    for (const TString& path : recentFiles) {
        if (count == kMaxRememberedFiles)
            break;
        // A path with a line break cannot be stored; it is left out rather than
        // failing the whole save.
        if (TIniFile::fitsOnOneLine(path))
            settings.writeString(kSection, recentFileKey(count++), path);
    }
    // Removes keys left from a longer list: with three paths saved now and five before,
    // RecentFile3 and RecentFile4 go. Otherwise the next load would bring them back.
    for (int i = count; settings.valueExists(kSection, recentFileKey(i)); ++i)
        settings.deleteKey(kSection, recentFileKey(i));
}

void ComboBoxPreset::projectLoading(const TString& projectFile)
{
    showLoading(projectFile);
}

void ComboBoxPreset::projectLoaded(const TString&)
{
    // Replaces the loading text and moves the new project to the front of the list.
    syncSelection();
}

void ComboBoxPreset::projectClosed()
{
    syncSelection();
}

} // namespace Tr
