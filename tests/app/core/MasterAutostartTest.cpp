// The master's automatic start: the program's entry in the log-on list, for
// all users when allowed, else for this user, and its removal.

#include "MasterTestSupport.h"

#include "platform/desktop/DesktopEntryExec.h"

namespace {

using MasterTesting::Line;
using MasterTesting::MasterFixture;
using MasterTesting::EnvVar;
using MasterTesting::TestMaster;
using Lines = std::vector<Line>;

// The log names this key for either root, so when the machine and the user both fail, the two
// lines have the same text.
const std::string kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// The tests compare the complete list of logged lines, so an extra line fails as much as a missing
// one.
class MasterAutostart : public MasterFixture {
protected:
    std::string machineEntry() const { return machineConfig() + "/autostart/vnx7-mivano.desktop"; }
    std::string userEntry() const { return configHome() + "/autostart/vnx7-mivano.desktop"; }

    // The arguments of the entry's Exec line, as a desktop reads them.
    static std::vector<std::string> execArguments(const std::string& entryFile)
    {
        const std::string text = readFile(entryFile);
        // The newline in the search keeps a line such as TryExec= from matching. Without an Exec
        // line the empty result fails the callers' comparison with two arguments.
        const size_t at = text.find("\nExec=");
        if (at == std::string::npos)
            return {};
        // The search starts behind the newline that was just found; from that newline itself it
        // would stop at once and the length below would wrap around.
        const size_t end = text.find('\n', at + 1);
        std::vector<std::string> arguments;
        // "\nExec=" is 6 characters long: with it at 0 and "abc" as the value, the next newline is
        // at 9 and the length is 9 - 0 - 6 = 3. If the file ends without a newline, end is npos
        // and substr stops at the end of the text.
        EXPECT_TRUE(Platform::parseDesktopExecValue(text.substr(at + 6, end - at - 6), arguments));
        return arguments;
    }

    // Makes the machine's autostart folder impossible to write (also for root):
    // a file stands where a folder would have to be.
    std::unique_ptr<EnvVar> blockMachineRoot()
    {
        writeFile("blocker", "no folder here");
        // The caller must keep the returned object for as long as the root has to stay blocked;
        // the removal test ends its block to get the machine root back.
        return std::make_unique<EnvVar>("XDG_CONFIG_DIRS", scratch.file("blocker/xdg"));
    }
    std::unique_ptr<EnvVar> blockUserRoot()
    {
        // It has a file name of its own, so both roots can be blocked in one test.
        writeFile("userblocker", "no folder here");
        return std::make_unique<EnvVar>("XDG_CONFIG_HOME", scratch.file("userblocker/config"));
    }

    TestMaster& startedMaster()
    {
        TestMaster& m = makeMaster();
        m.start();
        // Drops the lines logged by the start, so that the tests compare only what their own calls
        // log.
        target.take();
        return m;
    }
};

TEST_F(MasterAutostart, InstallsForAllUsersWhenAllowed)
{
    TestMaster& m = startedMaster();
    m.storeArguments(MasterTesting::argumentList({"-autostart"}));
    m.processArguments();
    // The success line comes from the install itself, as the direct call below logs it alone; the
    // second line belongs to the option and follows the install.
    EXPECT_EQ(target.take(), (Lines{{"Successfully installed autostart of VNX.7 Mivano", Tr::kLogVerbose},
                                    {"Installing autostart", Tr::kLogInformation}}));
    EXPECT_EQ(execArguments(machineEntry()), (std::vector<std::string>{programFile(), "/start"}));
    EXPECT_FALSE(exists(userEntry()));

    // Installing twice writes the same again.
    m.installAutostart();
    EXPECT_EQ(target.take(), (Lines{{"Successfully installed autostart of VNX.7 Mivano", Tr::kLogVerbose}}));
    EXPECT_EQ(execArguments(machineEntry()), (std::vector<std::string>{programFile(), "/start"}));
}

TEST_F(MasterAutostart, FallsBackToThisUserWithoutRightsOnTheMachine)
{
    const auto blocked = blockMachineRoot();
    TestMaster& m = startedMaster();
    m.installAutostart();
    // The failed machine root is logged as information, because the install goes on with the
    // user's root. It becomes an error when that fails too, as in the next test.
    EXPECT_EQ(target.take(),
              (Lines{{"Install: Could not open/create reg key: " + kRunKey, Tr::kLogInformation},
                     {"Successfully installed autostart of VNX.7 Mivano for this user", Tr::kLogVerbose}}));
    EXPECT_EQ(execArguments(userEntry()), (std::vector<std::string>{programFile(), "/start"}));
}

TEST_F(MasterAutostart, ReportsWhenNeitherRootCanBeWritten)
{
    const auto machine = blockMachineRoot();
    const auto user = blockUserRoot();
    TestMaster& m = startedMaster();
    m.installAutostart();
    EXPECT_EQ(target.take(), (Lines{{"Install: Could not open/create reg key: " + kRunKey, Tr::kLogInformation},
                                    {"Install: Could not open/create reg key: " + kRunKey, Tr::kLogInformation},
                                    {"Unable to install autostart for VNX.7 Mivano!", Tr::kLogError}}));
}

TEST_F(MasterAutostart, APathWithBlanksQuotesAndDollarsReadsBackExactly)
{
    const std::string odd = scratch.file("my \"odd\" $HOME `x` 100%\\ dir/VNX7");
    Tr::TCXMaster::setProgramFileName(odd.c_str());
    TestMaster& m = startedMaster();
    m.installAutostart();
    EXPECT_EQ(execArguments(machineEntry()), (std::vector<std::string>{odd, "/start"}));
    const std::string text = readFile(machineEntry());
    // Two layers of escaping show here. Quoting puts a backslash before a quote, dollar, backtick
    // or backslash, and the file format then doubles the backslashes: a dollar gets two in front,
    // and one backslash becomes four. The percent sign is doubled. The scratch path is inserted
    // unescaped, so it must hold none of these characters.
    EXPECT_NE(text.find("Exec=\"" + scratch.path() + "/my \\\\\"odd\\\\\" \\\\$HOME \\\\`x\\\\` 100%%\\\\\\\\ dir/VNX7\" /start\n"),
              std::string::npos)
        << text;
}

TEST_F(MasterAutostart, RemovalTakesTheMachineEntryFirstAndTheUsersOnlyWhenThatFails)
{
    TestMaster& m = startedMaster();
    m.installAutostart();
    {
        // The root is blocked after the start and the install still falls back, so the environment
        // counts at the time of the install. The machine entry written before stays, which leaves
        // two entries.
        const auto blocked = blockMachineRoot();
        m.installAutostart(); // this user's entry
    }
    ASSERT_TRUE(exists(machineEntry()));
    ASSERT_TRUE(exists(userEntry()));
    target.take();

    m.storeArguments(MasterTesting::argumentList({"-uninstall"}));
    m.processArguments();
    EXPECT_EQ(target.take(), (Lines{{"Successfully uninstalled VNX.7 Mivano globally", Tr::kLogVerbose}}));
    EXPECT_FALSE(exists(machineEntry()));
    EXPECT_TRUE(exists(userEntry())) << "one removal takes one entry";

    m.storeArguments(MasterTesting::argumentList({"/noautostart"}));
    m.processArguments();
    // The machine root can be opened but has no entry any more, so the removal logs that and goes
    // on to the user's entry.
    EXPECT_EQ(target.take(), (Lines{{"Uninstall: nothing to uninstall -- is not installed!", Tr::kLogInformation},
                                    {"Successfully uninstalled VNX.7 Mivano for this user", Tr::kLogVerbose}}));
    EXPECT_FALSE(exists(userEntry()));

    m.uninstallAutostart();
    // Finding no entry in either root is no failure, so the closing line is verbose and not an
    // error.
    EXPECT_EQ(target.take(), (Lines{{"Uninstall: nothing to uninstall -- is not installed!", Tr::kLogInformation},
                                    {"Uninstall: nothing to uninstall -- is not installed!", Tr::kLogInformation},
                                    {"Could not uninstall VNX.7 Mivano, since it was not installed.",
                                     Tr::kLogVerbose}}));
}

TEST_F(MasterAutostart, RemovalWithoutRightsOnTheMachineAndNoEntry)
{
    const auto blocked = blockMachineRoot();
    TestMaster& m = startedMaster();
    m.uninstallAutostart();
    // One root that could be searched is enough for the verdict "not installed"; the error of the
    // next test needs both roots to be out of reach.
    EXPECT_EQ(target.take(), (Lines{{"Uninstall: Could not open/create reg key: " + kRunKey, Tr::kLogInformation},
                                    {"Uninstall: nothing to uninstall -- is not installed!", Tr::kLogInformation},
                                    {"Could not uninstall VNX.7 Mivano, since it was not installed.",
                                     Tr::kLogVerbose}}));
}

TEST_F(MasterAutostart, RemovalThatCannotReachEitherRoot)
{
    const auto machine = blockMachineRoot();
    const auto user = blockUserRoot();
    TestMaster& m = startedMaster();
    m.uninstallAutostart();
    EXPECT_EQ(target.take(), (Lines{{"Uninstall: Could not open/create reg key: " + kRunKey, Tr::kLogInformation},
                                    {"Uninstall: Could not open/create reg key: " + kRunKey, Tr::kLogInformation},
                                    {"Unable to uninstall VNX.7 Mivano!", Tr::kLogError}}));
}

} // namespace
