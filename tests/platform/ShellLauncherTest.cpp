// Starting programs and opening documents: argument vectors reach the child
// exactly, nothing is ever read by a shell, descriptors stay with us.

#include "ArgvDumpSupport.h"
#include "platform/desktop/OutputSink.h"
#include "platform/desktop/ShellLauncher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Platform;
using VnxTest::ArgvRecord;

// Starts a helper program that writes the arguments it received to a file, then compares that
// record with what was asked for. Each test has its own temporary folder for the helper's links,
// its documents and the record file.
class ShellLauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = VnxTest::makeTempFolder();
        ASSERT_FALSE(folder.empty());
        dumpFile = folder + "/argv.bin";
        // Children inherit the environment, so this must be set before anything is started.
        setenv("VNX_ARGV_DUMP_FILE", dumpFile.c_str(), 1);
        // A command run by mistake, such as touch pwned, would leave its file in this folder,
        // where the tests look for it.
        ASSERT_EQ(chdir(folder.c_str()), 0);
    }

    void TearDown() override
    {
        // Children may still be writing their records, so they have to end before the folder is
        // removed.
        EXPECT_TRUE(waitForShellChildren(10000));
        EXPECT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
    }

    // A copy of the helper program under the given name inside the folder.
    std::string helperNamed(const std::string& name)
    {
        const std::string path = folder + "/" + name;
        // The link gives the same program any name a test needs, and the record's first argument
        // is then this path.
        EXPECT_EQ(symlink(VNX_ARGV_DUMP_PROGRAM, path.c_str()), 0) << path;
        return path;
    }

    // Waits for the child, then returns its one record.
    ArgvRecord onlyRecord()
    {
        // Before the child has ended its record may be missing or incomplete.
        EXPECT_TRUE(waitForShellChildren(10000));
        const std::vector<ArgvRecord> records = VnxTest::readArgvRecords(dumpFile);
        EXPECT_EQ(records.size(), 1u);
        // EXPECT does not stop the function, so an empty list must be caught here: front() on it
        // would be undefined.
        return records.empty() ? ArgvRecord() : records.front();
    }

    std::string folder;
    std::string dumpFile;
};

TEST_F(ShellLauncherTest, ProgramGetsParametersAsSplitArgumentsAndNoShellSeesThem)
{
    const std::string program = helperNamed("prog");
    // Double quotes group "$(touch pwned)" into one argument and "" gives an empty one, while \"
    // stands for a plain quote character. Single quotes, semicolons, backticks and the bar have no
    // special meaning and arrive unchanged.
    ASSERT_EQ(shellOpen(program.c_str(), R"X(a;b "$(touch pwned)" 'q' \" "" `id`|x)X", ""), kShellOk);
    const ArgvRecord record = onlyRecord();
    const std::vector<std::string> expected = {program, "a;b", "$(touch pwned)", "'q'", "\"", "", "`id`|x"};
    EXPECT_EQ(record.arguments, expected);
    struct stat info {};
    EXPECT_NE(stat((folder + "/pwned").c_str(), &info), 0);
}

TEST_F(ShellLauncherTest, ProgramNameWithShellCharactersIsStartedAsItIs)
{
    const std::string program = helperNamed(R"(we"ird;$(name) & `x`)");
    // A null last argument is accepted just like the empty one used in the other tests.
    ASSERT_EQ(shellOpen(program.c_str(), "", nullptr), kShellOk);
    const std::vector<std::string> expected = {program};
    EXPECT_EQ(onlyRecord().arguments, expected);
}

TEST_F(ShellLauncherTest, OnePairOfEnclosingQuotesIsDropped)
{
    const std::string program = helperNamed("My Program");
    // The quotes go, but the space inside the name must not split it: the child sees the full path
    // and then "one".
    ASSERT_EQ(shellOpen(("\"" + program + "\"").c_str(), "one", ""), kShellOk);
    const std::vector<std::string> expected = {program, "one"};
    EXPECT_EQ(onlyRecord().arguments, expected);
}

TEST_F(ShellLauncherTest, ChildInheritsNoDescriptorsBeyondTheStandardThree)
{
    const int leaky = open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(leaky, 0);
    const std::string program = helperNamed("prog");
    ASSERT_EQ(shellOpen(program.c_str(), "", ""), kShellOk);
    // An inherited copy of the descriptor opened above would make this count greater than 0.
    EXPECT_EQ(onlyRecord().descriptors, 0);
    close(leaky);
}

TEST_F(ShellLauncherTest, DocumentsGoToTheOpenerAsOneArgument)
{
    // Returns the opener that was set before. The setting outlives the test, so it is put back at
    // the end.
    const std::string opener = setDocumentOpener(VNX_ARGV_DUMP_PROGRAM);
    const std::string document = folder + "/read me; $(x).txt";
    std::ofstream(document) << "text";
    // The parameters are dropped for a document: the opener gets the path alone, unsplit despite
    // its spaces and semicolon.
    ASSERT_EQ(shellOpen(document.c_str(), "ignored for documents", ""), kShellOk);
    const std::vector<std::string> expected = {VNX_ARGV_DUMP_PROGRAM, document};
    EXPECT_EQ(onlyRecord().arguments, expected);
    setDocumentOpener(opener);
}

TEST_F(ShellLauncherTest, AnExecutableDocumentIsShownNotRun)
{
    const std::string opener = setDocumentOpener(VNX_ARGV_DUMP_PROGRAM);
    const std::string document = folder + "/notes.txt";
    std::ofstream(document) << "#!/bin/sh\ntouch ran\n";
    ASSERT_EQ(chmod(document.c_str(), 0755), 0);
    // The execute permission and the script header must not matter here: shellOpenDocument passes
    // the file to the opener, so the script never creates its file.
    ASSERT_EQ(shellOpenDocument(document.c_str()), kShellOk);
    const std::vector<std::string> expected = {VNX_ARGV_DUMP_PROGRAM, document};
    EXPECT_EQ(onlyRecord().arguments, expected);
    struct stat info {};
    EXPECT_NE(stat((folder + "/ran").c_str(), &info), 0);

    EXPECT_EQ(shellOpenDocument((folder + "/missing.txt").c_str()), SE_ERR_FNF);
    EXPECT_EQ(shellOpenDocument((document + "\n").c_str()), SE_ERR_FNF);
    // The document exists, so an opener that cannot be found gives a different code from a missing
    // file.
    setDocumentOpener("vnx-no-such-opener");
    EXPECT_EQ(shellOpenDocument(document.c_str()), SE_ERR_NOASSOC);
    setDocumentOpener(opener);
}

TEST_F(ShellLauncherTest, FailuresStartNothing)
{
    const std::string program = helperNamed("prog");
    std::ofstream(folder + "/doc.txt") << "x";
    struct Case {
        std::string file;
        std::string parameters;
        intptr_t expected;
    };
    // A pair of quotes with nothing inside counts as an empty name. Control characters, here a
    // newline and 0x7F, are refused in the name as well as in the parameters, even though the
    // program exists.
    const std::vector<Case> cases = {
        {folder + "/missing", "", SE_ERR_FNF},
        {"", "", SE_ERR_FNF},
        {"\"\"", "", SE_ERR_FNF},
        {program + "\n", "", SE_ERR_FNF},
        {program, "a\nb", SE_ERR_FNF},
        {program, std::string("a\x7f"), SE_ERR_FNF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shellOpen(c.file.c_str(), c.parameters.c_str(), ""), c.expected) << c.file;
    const std::string opener = setDocumentOpener("vnx-no-such-opener");
    EXPECT_EQ(shellOpen((folder + "/doc.txt").c_str(), "", ""), SE_ERR_NOASSOC);
    setDocumentOpener(opener);
    // A refused call must not leave a child behind, not even one that ended at once.
    EXPECT_EQ(runningShellChildren(), 0);
    EXPECT_TRUE(VnxTest::readArgvRecords(dumpFile).empty());
}

TEST_F(ShellLauncherTest, EndedChildrenAreReaped)
{
    const std::string program = helperNamed("prog");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(shellOpen(program.c_str(), std::to_string(i).c_str(), ""), kShellOk);
    ASSERT_TRUE(waitForShellChildren(10000));
    EXPECT_EQ(runningShellChildren(), 0);
    // The three children may finish in any order, so only the number of records is checked.
    EXPECT_EQ(VnxTest::readArgvRecords(dumpFile).size(), 3u);
    // No zombie is left behind: there is no child of ours to wait for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

} // namespace
