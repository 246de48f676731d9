#pragma once

// The drop-down list with which the user chooses the project to run (the
// window calls a project a preset): "(no preset)", the recently used project
// files (most recent first) and, at the end, an entry that opens a file
// dialog. Choosing a file loads it through the master, "(no preset)" closes
// the running project. The list follows the master's project changes and
// keeps its files in the settings (section "Current", "RecentFile0", ...).
// Paths are kept as the file system's bytes; only the names shown are
// toolkit text. One instance per process; message thread only.

#include "app/core/CXMasterListener.h"
#include "foundation/TString.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Tr {

class ComboBoxPreset : public juce::ComboBox, public juce::ComboBox::Listener, public CXMasterListener {
public:
    static constexpr int kNoPresetId = -1;
    static constexpr int kBrowseId = 10000;
    static constexpr int kMaxRememberedFiles = 50;

    // The one instance, made on the first call.
    static ComboBoxPreset* create();
    // The instance, or null when there is none (never made, or deleted).
    static ComboBoxPreset* getInstance();
    ~ComboBoxPreset() override;

    // Rebuilds the items from the recent files, then syncSelection.
    void rebuildItems();
    // Adds the file unless it is listed already or does not exist: in front
    // when it is the loaded project, else at the end. noRebuild leaves the
    // items as they are.
    void addRecentFile(const TString& path, bool noRebuild);
    // Selects the loaded project's item (moving it to the top), or "(no preset)".
    void syncSelection();
    // Adds every project file below the folder (without rebuilding per file);
    // returns how many were passed to addRecentFile.
    int addProjectsFromFolder(const TString& folder);
    // Loads the master's current project; on failure closes the project and
    // forgets the path.
    void loadCurrentProject();
    // The open-file dialog for a project; a chosen file is loaded.
    void browseForProject();
    // "LOADING: <name>" (or "Loading project...") shown at once.
    void showLoading(const TString& projectPath);

    const std::vector<TString>& getRecentFiles() const { return recentFiles; }
    bool getShowProjectDocs() const { return showProjectDocs; }
    void setShowProjectDocs(bool show) { showProjectDocs = show; }
    void setBrowseEnabled(bool enabled) { browseEnabled = enabled ? 1 : 0; }
    bool isBrowseEnabled() const { return browseEnabled != 0; }
    void setRememberRecentFiles(bool remember) { rememberRecentFiles = remember ? 1 : 0; }

    // juce::ComboBox::Listener: the user picked an item.
    void comboBoxChanged(juce::ComboBox* box) override;

    // CXMasterListener
    void loadSettings(TIniFile& settings) override;
    void saveSettings(TIniFile& settings) override;
    void projectLoading(const TString& projectFile) override;
    void projectLoaded(const TString& projectFile) override;
    void projectClosed() override;

private:
    ComboBoxPreset();
    int indexOfRecentFile(const TString& fullPath) const;

    std::vector<TString> recentFiles;
    bool showProjectDocs = true;
    int browseEnabled = 0;
    int rememberRecentFiles = 0;

    JUCE_DECLARE_NON_COPYABLE(ComboBoxPreset)
};

} // namespace Tr
