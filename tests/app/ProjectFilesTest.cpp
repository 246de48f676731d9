#include "app/ProjectFiles.h"

#include <gtest/gtest.h>

namespace {

TEST(ProjectFiles, ProjectExtensionIsComparedWithoutCase)
{
    const struct {
        const char* path;
        bool project;
    } cases[] = {
        {"/presets/live.zcxp", true},
        {"/presets/LIVE.ZCXP", true},
        {"/presets/Live.ZcXp", true},
        {"/presets/live.zcx", false},
        {"/presets/live.zcxp.bak", false},
        {"/presets/live.txt", false},
        {"/presets/zcxp", false},
        {"/presets.zcxp/live", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tr::isProjectFile(juce::File(c.path)), c.project) << c.path;
}

TEST(ProjectFiles, DefaultProjectFolderLiesInTheAllUsersDataFolder)
{
    const juce::File folder(Tr::defaultProjectFolder());
    EXPECT_EQ(folder.getFileName(), "Corvane VNX.7 Mivano");
    EXPECT_EQ(folder.getParentDirectory(),
              juce::File::getSpecialLocation(juce::File::commonApplicationDataDirectory));
}

} // namespace
