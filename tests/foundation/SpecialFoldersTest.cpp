/*
 * Checks how the per-user folders follow the environment and the override table, and how the
 * reported Windows version drives the Vista test. The override and the version are set through
 * free functions and not through an object, so a test that changes one puts it back before it
 * ends.
 */
#include "foundation/SpecialFolders.h"
#include "foundation/WindowsVersion.h"
#include "tests/foundation/EnvVar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using Tr::TString;

using FoundationTesting::EnvVar;

TEST(SpecialFoldersTest, AppDataFollowsXdgConfigHomeElseHomeConfig)
{
    EnvVar home("HOME", "/home/tester");
    {
        EnvVar xdg("XDG_CONFIG_HOME", "/tmp/cfg");
        EXPECT_EQ(TString("/tmp/cfg"), Tr::getAppDataFolder());
        EXPECT_EQ(TString("/tmp/cfg"), Tr::getSpecialFolderPath(26));
    }
    {
        EnvVar xdg("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(TString("/home/tester/.config"), Tr::getAppDataFolder());
    }
    {
        // A relative or empty value is not a usable folder.
        EnvVar xdg("XDG_CONFIG_HOME", "relative/cfg");
        EXPECT_EQ(TString("/home/tester/.config"), Tr::getAppDataFolder());
    }
}

TEST(SpecialFoldersTest, DocumentsFollowsXdgDocumentsDirElseHomeDocuments)
{
    // HOME ends in a slash here, and the fallback must still come out as /home/tester/Documents,
    // with one slash before the last part.
    EnvVar home("HOME", "/home/tester/");
    {
        EnvVar xdg("XDG_DOCUMENTS_DIR", "/data/docs");
        EXPECT_EQ(TString("/data/docs"), Tr::getDocumentsFolder());
        EXPECT_EQ(TString("/data/docs"), Tr::getSpecialFolderPath(5));
    }
    EnvVar xdg("XDG_DOCUMENTS_DIR", "");
    EXPECT_EQ(TString("/home/tester/Documents"), Tr::getDocumentsFolder());
}

TEST(SpecialFoldersTest, UnknownIdOrNoHomeGivesEmpty)
{
    EXPECT_EQ(TString(), Tr::getSpecialFolderPath(0));
    EXPECT_EQ(TString(), Tr::getSpecialFolderPath(999));
    // With neither variable set there is no base to put .config under, so the answer is empty
    // rather than a path such as /.config.
    EnvVar home("HOME", nullptr);
    EnvVar xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(TString(), Tr::getAppDataFolder());
}

TEST(SpecialFoldersTest, OverrideWinsUntilCleared)
{
    EnvVar xdg("XDG_CONFIG_HOME", "/tmp/cfg");
    Tr::setSpecialFolderOverride(Tr::kFolderAppData, "/scratch/appdata");
    EXPECT_EQ(TString("/scratch/appdata"), Tr::getAppDataFolder());
    EXPECT_EQ(TString("/scratch/appdata"), Tr::getSpecialFolderPath(Tr::kFolderAppData));
    EXPECT_NE(TString("/scratch/appdata"), Tr::getDocumentsFolder());
    // Empty text clears the override, and the XDG value shows through again.
    Tr::setSpecialFolderOverride(Tr::kFolderAppData, "");
    EXPECT_EQ(TString("/tmp/cfg"), Tr::getAppDataFolder());
}

TEST(WindowsVersionTest, ReportsAModernSystem)
{
    EXPECT_TRUE(Tr::queryWindowsVersion());
    EXPECT_EQ(10, Tr::getWindowsMajorVersion());
    EXPECT_EQ(0, Tr::getWindowsMinorVersion());
    EXPECT_TRUE(Tr::isWindowsVistaOrLater());
}

TEST(WindowsVersionTest, VistaOrLaterFromMajorVersion)
{
    struct Case {
        int major;
        int minor;
        bool vista;
    } cases[] = {{5, 1, false}, {6, 0, true}, {10, 0, true}};
    // The line runs between major 5 and 6: 5.1 is too old, 6.0 just counts.
    for (const auto& c : cases) {
        Tr::setWindowsVersionForTesting(c.major, c.minor);
        EXPECT_EQ(c.vista, Tr::isWindowsVistaOrLater()) << c.major << "." << c.minor;
        EXPECT_EQ(c.minor, Tr::getWindowsMinorVersion());
    }
    // Puts back 10.0, which ReportsAModernSystem expects, so the two tests can run in either
    // order.
    Tr::setWindowsVersionForTesting(10, 0);
}

} // namespace
