/*
 * Checks how project paths are recognised, named and listed, with plain byte strings as input.
 * Path tables drive the extension and display-name checks, which touch no file. The default folder
 * is compared with the toolkit's own answer for the shared data directory. The listing check puts
 * real files in a scratch folder, because names that are not valid UTF-8 must come back byte for
 * byte.
 */
#include "app/ProjectFiles.h"
#include "tests/foundation/ScratchFolder.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(ProjectFiles, ProjectExtensionIsComparedWithoutCase)
{
    // The last rows pin the edges: "zcxp" without a dot is no extension, and a dot in a folder's
    // name does not count.
    const struct {
        const char* path;
        bool project;
    } cases[] = {
        {"/presets/live.zcxp", true},
        {"/presets/LIVE.ZCXP", true},
        {"/presets/Live.ZcXp", true},
        {"/presets/caf\xe9.zcxp", true},
        {"/presets/live.zcx", false},
        {"/presets/live.zcxp.bak", false},
        {"/presets/live.txt", false},
        {"/presets/zcxp", false},
        {"/presets.zcxp/live", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tr::isProjectFile(c.path), c.project) << c.path;
}

TEST(ProjectFiles, DisplayNameIsTheFileNameWithoutItsExtensionAndKeepsItsBytes)
{
    // Just the last extension goes, so "two.dots.zcxp" gives "two.dots"; a name that is all
    // extension gives an empty text.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/x/y/Big Song.zcxp", "Big Song"}, {"/x/caf\xe9.zcxp", "caf\xe9"}, {"/x.d/plain", "plain"},
        {"/x/two.dots.zcxp", "two.dots"},  {"/x/.zcxp", ""},                 {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(Tr::projectDisplayName(c.path).c_str(), c.name) << c.path;
}

TEST(ProjectFiles, DefaultProjectFolderLiesInTheAllUsersDataFolder)
{
    const juce::File folder(Tr::defaultProjectFolder().c_str());
    EXPECT_EQ(folder.getFileName(), "Corvane VNX.7 Mivano");
    EXPECT_EQ(folder.getParentDirectory(),
              juce::File::getSpecialLocation(juce::File::commonApplicationDataDirectory));
}

// File names are bytes: one that is no valid UTF-8 is listed as it lies on the disk.
TEST(ProjectFiles, FilesBelowAFolderKeepTheirNamesBytes)
{
    StringListTests::ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    StringListTests::ScratchFolder::write(scratch.file("caf\xe9.zcxp"), "x");
    StringListTests::ScratchFolder::write(scratch.file("\xff\xfe.txt"), "x");
    std::vector<std::string> names;
    for (const Tr::TString& path : Tr::filesBelow(scratch.path().c_str()))
        names.emplace_back(path.c_str());
    // Sorting frees the comparison from the order of the listing; std::string compares bytes as
    // unsigned, so "caf" comes before 0xFF.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{scratch.file("caf\xe9.zcxp"), scratch.file("\xff\xfe.txt")}));
    EXPECT_TRUE(Tr::filesBelow(scratch.file("missing").c_str()).empty());
    EXPECT_TRUE(Tr::filesBelow("").empty());
}

} // namespace
