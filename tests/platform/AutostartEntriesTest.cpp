// The log-on list of the registry over the desktop's autostart folders: where
// the entries go, what they hold, and when the key may be written.

#include "ArgvDumpSupport.h"
#include "platform/desktop/AutostartEntries.h"
#include "platform/desktop/DesktopEntryExec.h"
#include "platform/win/Registry.h"
#include "platform/win/WinMM.h"
#include "tests/foundation/EnvVar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <unistd.h>

namespace {

using namespace Platform;
namespace fs = std::filesystem;

// Both roots are opened with this same path, so the root alone decides which autostart folder is
// meant.
const char* const kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

using Env = FoundationTesting::EnvVar;

// A file that cannot be opened gives an empty string, so a missing entry shows up as a failed
// comparison.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Points both desktop variables into a fresh temporary folder, so that the entries the tests write
// land there and not in the real autostart folders.
class AutostartEntriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = VnxTest::makeTempFolder();
        ASSERT_FALSE(folder.empty());
        // The home-config folder is only named here, not made: one test checks that opening the
        // key does not create it.
        userEnv = std::make_unique<Env>("XDG_CONFIG_HOME", (folder + "/home-config").c_str());
        // The first absolute folder of the list is the one used, so entries go below etc-xdg and
        // /etc/xdg is merely the second choice.
        machineEnv = std::make_unique<Env>("XDG_CONFIG_DIRS", (folder + "/etc-xdg:/etc/xdg").c_str());
    }
    void TearDown() override
    {
        machineEnv.reset();
        userEnv.reset();
        // With the error code, a failed removal does not throw out of the clean-up.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // The file name is what the value name "VNX.7 Mivano", used by install(), turns into. It must
    // change along with that name.
    std::string userEntry() const { return folder + "/home-config/autostart/vnx7-mivano.desktop"; }
    std::string machineEntry() const { return folder + "/etc-xdg/autostart/vnx7-mivano.desktop"; }

    // Writes the value through the registry calls; the result of the set.
    RegResult install(RegKey root, const std::string& data)
    {
        RegKey key = 0;
        // A refused key is returned as it is, so a caller sees the error of whichever step failed
        // first.
        const RegResult opened =
            RegCreateKeyEx(root, kRun, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (opened != ERROR_SUCCESS)
            return opened;
        // The size counts the terminating zero, as the registry expects for REG_SZ data.
        const RegResult set = RegSetValueEx(key, "VNX.7 Mivano", 0, REG_SZ,
                                            reinterpret_cast<const std::uint8_t*>(data.c_str()),
                                            static_cast<std::uint32_t>(data.size() + 1));
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has a
        // result.
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        return set;
    }

    std::string folder;
    std::unique_ptr<Env> userEnv;
    std::unique_ptr<Env> machineEnv;
};

TEST_F(AutostartEntriesTest, TheFoldersFollowTheDesktopsVariables)
{
    EXPECT_EQ(autostartFolder(HKEY_LOCAL_MACHINE), folder + "/etc-xdg/autostart");
    EXPECT_EQ(autostartFolder(HKEY_CURRENT_USER), folder + "/home-config/autostart");
    // A root that is neither the machine's nor the user's has no folder, which is told by an empty
    // string.
    EXPECT_EQ(autostartFolder(0x80000003u), "");
    {
        // The relative item and the empty one between the two colons are passed over; the first
        // absolute item wins, although /second would do as well.
        Env relative("XDG_CONFIG_DIRS", "relative/dir::/first/absolute:/second");
        EXPECT_EQ(autostartFolder(HKEY_LOCAL_MACHINE), "/first/absolute/autostart");
    }
    {
        Env unset("XDG_CONFIG_DIRS", nullptr);
        Env unsetHome("XDG_CONFIG_HOME", nullptr);
        Env home("HOME", "/home/someone");
        EXPECT_EQ(autostartFolder(HKEY_LOCAL_MACHINE), "/etc/xdg/autostart");
        EXPECT_EQ(autostartFolder(HKEY_CURRENT_USER), "/home/someone/.config/autostart");
    }
    {
        // A relative XDG_CONFIG_HOME counts as if it were not set, so HOME decides.
        Env relativeHome("XDG_CONFIG_HOME", "not/absolute");
        Env home("HOME", "/home/other");
        EXPECT_EQ(autostartFolder(HKEY_CURRENT_USER), "/home/other/.config/autostart");
    }
}

TEST_F(AutostartEntriesTest, ValueNamesBecomePlainFileNames)
{
    // Letters become lower case, the dot in "VNX.7" vanishes, and a run of blanks or slashes
    // becomes one hyphen, with none left at the ends. No path separator survives, so
    // "../../etc/passwd" cannot lead out of the folder. A name with nothing usable in it gives an
    // empty result.
    const std::pair<std::string, std::string> cases[] = {
        {"VNX.7 Mivano", "vnx7-mivano.desktop"},
        {"  Two  Words  ", "two-words.desktop"},
        {"../../etc/passwd", "etc-passwd.desktop"},
        {"a/b\\c", "a-b-c.desktop"},
        {"...", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(autostartFileName(c.first), c.second) << c.first;
    EXPECT_TRUE(isRunKeyPath(kRun));
    // Case does not matter, nor does a backslash at either end, but the last part must match
    // whole: RunOnce is another key.
    EXPECT_TRUE(isRunKeyPath("\\software\\microsoft\\windows\\currentversion\\run\\"));
    EXPECT_FALSE(isRunKeyPath("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce"));
    EXPECT_FALSE(isRunKeyPath(nullptr));
}

TEST_F(AutostartEntriesTest, AnEntryHoldsTheCommandLineAsAnArgumentVector)
{
    // The same path twice: here as the plain text the program should get, below as a Windows
    // command line, where the inner quotes carry a backslash.
    const std::string program = folder + "/my \"odd\" $HOME `dir`/VNX7 100%";
    const std::string data = "\"" + std::string(folder) + "/my \\\"odd\\\" $HOME `dir`/VNX7 100%\" /start";
    ASSERT_EQ(install(HKEY_CURRENT_USER, data), ERROR_SUCCESS);

    // Two rules stack up in the Exec line: quoting puts one backslash before '"', '$' and '`', and
    // the string rules double it. The percent sign is doubled too, and /start needs no quotes.
    const std::string text = readText(userEntry());
    EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nName=VNX.7 Mivano\nExec=\"" + folder +
                        "/my \\\\\"odd\\\\\" \\\\$HOME \\\\`dir\\\\`/VNX7 100%%\" /start\n");
    std::vector<std::string> arguments;
    // Cuts out the value alone: 5 skips "Exec=", and the length is one shorter still to drop the
    // final line break, which is why 6 is taken off.
    ASSERT_TRUE(parseDesktopExecValue(text.substr(text.find("Exec=") + 5, text.size() - text.find("Exec=") - 6),
                                      arguments));
    EXPECT_EQ(arguments, (std::vector<std::string>{program, "/start"}));

    // The registry reads the value back as the command line it was.
    RegKey key = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kRun, 0, KEY_READ, &key), ERROR_SUCCESS);
    std::uint32_t size = 0;
    // Without a buffer the query only reports the size, which includes the terminating zero; that
    // byte is cut off again before comparing.
    ASSERT_EQ(RegQueryValueEx(key, "VNX.7 Mivano", nullptr, nullptr, &size), ERROR_SUCCESS);
    std::string back(size, '\0');
    ASSERT_EQ(RegQueryValueEx(key, "VNX.7 Mivano", nullptr, reinterpret_cast<std::uint8_t*>(&back[0]), &size),
              ERROR_SUCCESS);
    back.resize(size - 1);
    EXPECT_EQ(back, data);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A closed handle is no longer known, so closing it twice is reported and not ignored.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(AutostartEntriesTest, TheKeyExistsBeforeAnythingIsWrittenAndIsMadeByTheFirstWrite)
{
    RegKey key = 0;
    // Opening with full access succeeds although the folder is missing; only the set below makes
    // it, and the value is simply not found until then.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kRun, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(folder + "/home-config")) << "opening makes nothing";
    EXPECT_EQ(RegQueryValueEx(key, "VNX.7 Mivano", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValue(key, "VNX.7 Mivano"), ERROR_FILE_NOT_FOUND);
    const std::string data = "\"/usr/bin/vnx7\" /start";
    ASSERT_EQ(RegSetValueEx(key, "VNX.7 Mivano", 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(data.c_str()),
                            static_cast<std::uint32_t>(data.size() + 1)),
              ERROR_SUCCESS);
    EXPECT_TRUE(fs::exists(userEntry()));
    EXPECT_EQ(RegDeleteValue(key, "VNX.7 Mivano"), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(userEntry()));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    std::uint32_t disposition = 0;
    // Creating, unlike opening, makes the folder at once and reports the key as new.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kRun, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_TRUE(fs::is_directory(folder + "/etc-xdg/autostart"));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(AutostartEntriesTest, AFolderThatCannotBeWrittenRefusesTheKeyForWriting)
{
    // No folder can be made below a regular file, not even by root, so this test needs no skip.
    std::ofstream(folder + "/blocker") << "a file where a folder would have to be";
    Env blocked("XDG_CONFIG_DIRS", (folder + "/blocker/xdg").c_str());
    RegKey key = 0;
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kRun, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &key, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kRun, 0, KEY_ALL_ACCESS, &key), ERROR_ACCESS_DENIED);
    // Reading is no problem: there is just nothing there.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kRun, 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(key, "VNX.7 Mivano", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    const std::string data = "x";
    // The size 2 is the "x" and its terminating zero. Holding a handle opened for reading does not
    // make the set succeed.
    EXPECT_EQ(RegSetValueEx(key, "VNX.7 Mivano", 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(data.c_str()), 2),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(AutostartEntriesTest, AReadOnlyFolderRefusesTheKeyForWritingWithoutRootRights)
{
    // Root passes the permission check, so the folder would not refuse anything.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write every folder";
    fs::create_directories(folder + "/etc-xdg/autostart");
    fs::permissions(folder + "/etc-xdg/autostart", fs::perms::owner_read | fs::perms::owner_exec);
    RegKey key = 0;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kRun, 0, KEY_ALL_ACCESS, &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(install(HKEY_LOCAL_MACHINE, "\"/usr/bin/vnx7\" /start"), ERROR_ACCESS_DENIED);
    // Without the write right the clean-up could not delete anything inside the folder.
    fs::permissions(folder + "/etc-xdg/autostart", fs::perms::owner_all);
}

TEST_F(AutostartEntriesTest, WritingAgainReplacesTheEntryAndLeavesNothingElse)
{
    ASSERT_EQ(install(HKEY_CURRENT_USER, "\"/first/vnx7\" /start"), ERROR_SUCCESS);
    // An entry of another program in the same folder, which the second write must leave alone.
    std::ofstream(folder + "/home-config/autostart/other.desktop") << "[Desktop Entry]\nExec=other\n";
    ASSERT_EQ(install(HKEY_CURRENT_USER, "\"/second/vnx7\" /start"), ERROR_SUCCESS);
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder + "/home-config/autostart"))
        names.push_back(item.path().filename().string());
    // A folder is listed in no fixed order. The comparison of the whole list also catches a
    // temporary file left behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"other.desktop", "vnx7-mivano.desktop"}));
    EXPECT_NE(readText(userEntry()).find("Exec=/second/vnx7 /start\n"), std::string::npos);
}

TEST_F(AutostartEntriesTest, OtherKeysAndBadValuesAreRefused)
{
    RegKey key = 0;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             nullptr),
              ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kRun, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string blank = "   ";
    // Three blanks and the terminating zero: a command line without a program cannot become an
    // entry.
    EXPECT_EQ(RegSetValueEx(key, "VNX.7 Mivano", 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(blank.c_str()), 4),
              ERROR_INVALID_PARAMETER);
    const std::string data = "prog";
    // "..." leaves no file name, so there is nowhere to write the value.
    EXPECT_EQ(RegSetValueEx(key, "...", 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(data.c_str()), 5),
              ERROR_INVALID_PARAMETER);
    // Only the type is wrong here; name and data would do. The last check makes sure that no
    // x.desktop, the file for "X", was written.
    EXPECT_EQ(RegSetValueEx(key, "X", 0, 4 /* a number */, reinterpret_cast<const std::uint8_t*>(data.c_str()), 4),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(folder + "/home-config/autostart/x.desktop"));
}

} // namespace
