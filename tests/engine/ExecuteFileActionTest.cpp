// The execute-file action: its text, description, how it finds the file, and
// that expanded names and parameters reach the started program as exactly
// those characters, never through a shell.

#include "KeyTestSupport.h"
#include "tests/platform/ArgvDumpSupport.h"

#include "engine/ActionTypeRegistry.h"
#include "engine/TDefaultLogListener.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TPresetHandler.h"
#include "engine/TProjectRawListener.h"
#include "engine/TTransContext.h"
#include "engine/TTransExecuteFileAction.h"
#include "foundation/Exception.h"
#include "platform/desktop/HeadlessOutputSink.h"
#include "platform/desktop/ShellLauncher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Tr;
using KeyTesting::ScopedRecordingSink;
using Strings = std::vector<std::string>;

// Turns the outcome of a parse into a string, so a text that parses by mistake shows up as "no
// failure" in the comparison instead of passing unseen.
std::string failureOf(const char* text)
{
    TTransExecuteFileAction action(kActionOutgoing);
    try {
        action.fromText(text);
    } catch (const Exception& e) {
        return e.getMessage().c_str();
    }
    return "no failure";
}

TString textFor(const std::string& file, const std::string& parameters)
{
    TTransExecuteFileAction action(kActionOutgoing);
    action.fileName = file.c_str();
    action.parameters = parameters.c_str();
    return action.toText();
}

class Lines : public TDefaultLogListener {
public:
    void log(const TString& text) override { lines.emplace_back(text.c_str()); }
    Strings lines;
};

class QuietListener : public TProjectRawListener {
public:
    void projectOpened(TPresetHandler*) override {}
    void projectClosed(TPresetHandler*) override {}
    void projectChanged(TPresetHandler*) override {}
    void presetListChanged(TPresetHandler*) override {}
    void presetActivated(TPresetHandler*, TTransList*, int32_t) override {}
    void presetChanged(TPresetHandler*, TTransList*) override {}
    void presetContentChanged(TPresetHandler*, TTransList*) override {}
    void translatorChanged(TPresetHandler*, TTransList*, TTransMsg*) override {}
};

TEST(ExecuteFileTextTest, TextsReadWriteAndDescribe)
{
    struct Case {
        const char* text;
        int used;
        const char* file;
        const char* parameters;
        const char* description;
    };
    // The text is ExF1, a four-digit hex length, the file name, another such length and the
    // parameters. In the second case 000F is 15 for the name and 0009 is 9 for the parameters, so
    // 4 + 4 + 15 + 4 + 9 = 36 characters are used and "rest" is left over. The description shows
    // the last path part alone, so a name that ends in a slash counts as no file.
    const Case cases[] = {
        {"ExF10008calc.exe0000", 20, "calc.exe", "", "calc.exe"},
        {"ExF1000F/tools/edit.exe0009notes.txtrest", 36, "/tools/edit.exe", "notes.txt",
         "Start/show edit.exe notes.txt"},
        {"ExF100000000", 12, "", "", "[no file set]"},
        {"ExF100000003abc", 15, "", "abc", "[no file set]"},
        {"ExF10005docs/0000", 17, "docs/", "", "[no file set]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TTransExecuteFileAction action(kActionOutgoing);
        EXPECT_EQ(action.fromText(c.text), c.used);
        EXPECT_STREQ(action.fileName.c_str(), c.file);
        EXPECT_STREQ(action.parameters.c_str(), c.parameters);
        EXPECT_STREQ(action.describe().c_str(), c.description);
        TTransExecuteFileAction again(kActionOutgoing);
        again.fromText(action.toText());
        EXPECT_STREQ(again.fileName.c_str(), c.file);
        EXPECT_STREQ(again.parameters.c_str(), c.parameters);
    }
}

TEST(ExecuteFileTextTest, BrokenTextsFailWithTheirMessages)
{
    // Texts that are too short or have another digit after ExF are corrupt; after that, a bad
    // length field is a format error. X is no hex digit, 0003 asks for one character more than
    // "ab" has, 0002ab lacks the second length, and 0004 exceeds the three characters of "abc".
    EXPECT_EQ(failureOf("ExF1"), "corrupt action");
    EXPECT_EQ(failureOf("ExF10"), "corrupt action");
    EXPECT_EQ(failureOf("ExF20000000"), "corrupt action");
    EXPECT_EQ(failureOf("ExF1000Xab0000"), "Wrong string format");
    EXPECT_EQ(failureOf("ExF10003ab"), "Wrong string format");
    EXPECT_EQ(failureOf("ExF10002ab"), "Wrong string format");
    EXPECT_EQ(failureOf("ExF10002ab0004abc"), "Wrong string format");
}

TEST(ExecuteFileTextTest, TypeLevelUsageTagAndCopies)
{
    registerBuiltInActionTypes();
    std::unique_ptr<TTransAction> action(createActionFromText("ExF10001x0001y", kActionOutgoing));
    ASSERT_NE(dynamic_cast<TTransExecuteFileAction*>(action.get()), nullptr);
    action->fromText("ExF10001x0001y");
    EXPECT_EQ(action->getType(), kEventExecute);
    EXPECT_EQ(action->getRequiredLevel(), 3);
    EXPECT_EQ(action->getUsage(), 2);
    // The delay is no part of the text, so the copy's text stays as it was read and the delay has
    // to be compared on its own.
    action->setDelay(kDelayMillis, ValueOrVariable::constant(9));
    std::unique_ptr<TTransAction> copy(action->clone());
    EXPECT_STREQ(copy->toText().c_str(), "ExF10001x0001y");
    EXPECT_EQ(copy->getDelay().value, 9);
}

// Gives each test an action context built by hand, without a running engine. The params, context
// and handler are tied by plain pointers; the preset and translator indexes 0 and 2 are what the
// log lines show as 00.02.
class ExecuteFileActionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = VnxTest::makeTempFolder();
        ASSERT_FALSE(folder.empty());
        // A minimal project on disk gives the handler a project path, and its folder is where
        // relative file names are looked for.
        const std::string project = folder + "/show.zcxp";
        std::ofstream(project) << "[Project]\nVersion=2\n";
        handler = std::make_unique<TPresetHandler>(&params, &listener);
        handler->loadProjectFile(project.c_str(), nullptr, false);
        params.presetHandler.store(handler.get());
        params.logListener.store(&log);
        context.params = &params;
        // The context points at this array, so a test can set a local at any time before it runs
        // the action: index 0 is oo, index 1 is pp.
        context.locals = locals;
        context.presetIndex = 0;
        context.translatorIndex = 2;
        const char* path = std::getenv("PATH");
        savedPath = path != nullptr ? path : "";
    }

    void TearDown() override
    {
        setenv("PATH", savedPath.c_str(), 1);
        // The pointer in params is cleared before the handler is destroyed, so it is not left
        // dangling.
        params.presetHandler.store(nullptr);
        handler.reset();
        // Started programs may still use the folder, so they must have ended before it is deleted.
        EXPECT_TRUE(Platform::waitForShellChildren(10000));
        EXPECT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
    }

    // Takes the detour over text instead of setting the fields, so a run also covers writing and
    // parsing the strings.
    std::unique_ptr<TTransExecuteFileAction> action(const std::string& file, const std::string& parameters)
    {
        auto made = std::make_unique<TTransExecuteFileAction>(kActionOutgoing);
        made->fromText(textFor(file, parameters));
        return made;
    }

    void makeProgram(const std::string& path)
    {
        std::ofstream(path) << "#!/bin/sh\n";
        chmod(path.c_str(), 0755);
    }

    std::string folder;
    std::string savedPath;
    TGlobalTranslateParams params;
    QuietListener listener;
    std::unique_ptr<TPresetHandler> handler;
    TTransContext context;
    int32_t locals[10] = {};
    Lines log;
};

TEST_F(ExecuteFileActionTest, FileIsFoundAsTheShellIsGivenIt)
{
    ScopedRecordingSink sink;
    makeProgram(folder + "/tool");
    const std::string bin = folder + "/bin";
    mkdir(bin.c_str(), 0755);
    makeProgram(bin + "/onpath");
    makeProgram(bin + "/tool");
    // The search has to get past a folder that does not exist and an empty entry before it comes
    // to bin.
    setenv("PATH", ("/nonexistent::" + bin).c_str(), 1);
    locals[0] = '/'; // oo
    locals[1] = 5;   // pp
    struct Case {
        std::string file;
        std::string parameters;
        std::string shellFile;
        std::string shellParameters;
    };
    // With pp at 5, docs/page%pp%.txt becomes docs/page5.txt under the project folder; with oo at
    // 47, the code of '/', %c oo% gives a full path. A name with a blank is put in double quotes,
    // but not if it already holds a quote. A bare name found nowhere falls back to the project
    // folder.
    const std::vector<Case> cases = {
        {"readme.txt", "", folder + "/readme.txt", ""},
        {"docs/page%pp%.txt", "--page %pp% \"a b\"", folder + "/docs/page5.txt", "--page 5 \"a b\""},
        {"/abs/My Files/list.txt", "", "\"/abs/My Files/list.txt\"", ""},
        {"/abs/a\"b c", "", "/abs/a\"b c", ""},
        // The section gives a full path, so no folder is put in front.
        {"%c oo%tmp/x.txt", "", "/tmp/x.txt", ""},
        // A bare name: the project folder first, then PATH.
        {"tool", "", folder + "/tool", ""},
        {"onpath", "-x", bin + "/onpath", "-x"},
        {"nowhere", "", folder + "/nowhere", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        sink.clear();
        EXPECT_TRUE(action(c.file, c.parameters)->executeOutgoing(context));
        const auto calls = sink.calls(Platform::OutputCallKind::ShellExecute);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].file, c.shellFile);
        EXPECT_EQ(calls[0].parameters, c.shellParameters);
        EXPECT_EQ(calls[0].owner, 0x1234u); // the foreground window
        EXPECT_FALSE(calls[0].hasOperation);
        EXPECT_EQ(calls[0].directory, "");
        EXPECT_EQ(calls[0].show, Platform::SW_SHOW);
    }
}

// Runs the body in the folder and goes back to the folder it came from.
template <typename Body>
void inFolder(const std::string& folder, Body body)
{
    // Given null, getcwd allocates the buffer itself, hence the free at the end. The current
    // folder is shared by the whole process, so it must be put back.
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    body();
    EXPECT_EQ(chdir(previous), 0);
    free(previous);
}

// Resolves links in the temporary folder's path, because names made absolute through the current
// folder carry the resolved form and might otherwise not compare equal. If it cannot be resolved,
// the path comes back as given.
std::string realFolder(const std::string& folder)
{
    char* resolved = realpath(folder.c_str(), nullptr);
    const std::string result = resolved != nullptr ? resolved : folder;
    free(resolved);
    return result;
}

TEST_F(ExecuteFileActionTest, WithoutAProjectARelativeNameIsTakenFromTheCurrentFolder)
{
    ScopedRecordingSink sink;
    params.presetHandler.store(nullptr);
    inFolder(folder, [&] { EXPECT_TRUE(action("sub/readme.txt", "")->executeOutgoing(context)); });
    EXPECT_EQ(sink.calls(Platform::OutputCallKind::ShellExecute).at(0).file, realFolder(folder) + "/sub/readme.txt");
}

TEST_F(ExecuteFileActionTest, AProjectReadByARelativePathGivesNamesBesideIt)
{
    ScopedRecordingSink sink;
    params.logOutgoingEnabled.store(1);
    const std::string project = folder + "/proj.zcxp";
    std::ofstream(project) << "[Project]\nVersion=2\n";
    // The old current folder is back in place when the action runs, so the result depends on the
    // path having been made absolute while loading.
    inFolder(folder, [&] { handler->loadProjectFile("proj.zcxp", nullptr, false); });
    const std::string real = realFolder(folder);
    EXPECT_EQ(std::string(handler->getProjectPath().c_str()), real + "/proj.zcxp") << "kept absolute";

    // Run from another folder: a name that begins with '-' must reach the
    // opener as a path, never as an option.
    EXPECT_TRUE(action("-x.txt", "")->executeOutgoing(context));
    const auto calls = sink.calls(Platform::OutputCallKind::ShellExecute);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].file, real + "/-x.txt");
    // Empty parameters still leave the separating blank at the end of the log line.
    EXPECT_EQ(log.lines, (Strings{"OUT  00.02: Executed " + real + "/-x.txt "}));
}

TEST_F(ExecuteFileActionTest, OutcomeIsLoggedWhenOutgoingLoggingIsOn)
{
    ScopedRecordingSink sink;
    params.logOutgoingEnabled.store(1);
    locals[1] = 3;
    EXPECT_TRUE(action("a.txt", "-n %pp%")->executeOutgoing(context));
    sink.setShellResult(Platform::SE_ERR_FNF);
    EXPECT_FALSE(action("b c.txt", "")->executeOutgoing(context));
    // ShellExecute reports success by values above 32, so 32 is the highest that still means
    // failure.
    sink.setShellResult(32);
    EXPECT_FALSE(action("d.txt", "")->executeOutgoing(context));
    EXPECT_EQ(log.lines, (Strings{"OUT  00.02: Executed " + folder + "/a.txt -n 3",
                                  "OUT  00.02: Error: Cannot execute \"" + folder + "/b c.txt\" ",
                                  "OUT  00.02: Error: Cannot execute " + folder + "/d.txt "}));
}

TEST_F(ExecuteFileActionTest, ExpansionErrorsStartNothing)
{
    ScopedRecordingSink sink;
    EXPECT_FALSE(action("%oo", "")->executeOutgoing(context));
    EXPECT_TRUE(log.lines.empty());
    // The outgoing switch alone gives the headline; the reason needs the error switch too, which
    // is set before the third run. That makes three lines: one from the second run and two from
    // the third. With both off, the first run logged nothing.
    params.logOutgoingEnabled.store(1);
    EXPECT_FALSE(action("x.txt", "%q oo%")->executeOutgoing(context));
    params.logErrorsEnabled.store(1);
    EXPECT_FALSE(action("%oo", "")->executeOutgoing(context));
    EXPECT_TRUE(sink.calls(Platform::OutputCallKind::ShellExecute).empty());
    EXPECT_EQ(log.lines, (Strings{"OUT  00.02: Error parsing filename 'x.txt' and parameters '%q oo%':",
                                  "OUT  00.02: Error parsing filename '%oo':",
                                  " unterminated % section. Specify %% for a single percent character."}));
}

TEST_F(ExecuteFileActionTest, ControlCharactersAreRefusedAndReported)
{
    ScopedRecordingSink sink;
    params.logOutgoingEnabled.store(1);
    params.logErrorsEnabled.store(1);
    locals[0] = 10; // a line feed through %c oo%
    EXPECT_FALSE(action("a%c oo%b", "")->executeOutgoing(context));
    EXPECT_FALSE(action("a.txt", "x%c oo%y")->executeOutgoing(context));
    EXPECT_TRUE(sink.calls(Platform::OutputCallKind::ShellExecute).empty());
    // The messages quote the text before expansion, so the line feed itself does not get into the
    // log.
    EXPECT_EQ(log.lines, (Strings{"OUT  00.02: Error parsing filename 'a%c oo%b':",
                                  " control characters in the file name or parameters",
                                  "OUT  00.02: Error parsing filename 'a.txt' and parameters 'x%c oo%y':",
                                  " control characters in the file name or parameters"}));
}

// The real thing: the program is started with an argument vector, no shell.
class ExecuteFileSpawnTest : public ExecuteFileActionTest {
protected:
    void SetUp() override
    {
        ExecuteFileActionTest::SetUp();
        previous = Platform::setOutputSink(&headless);
        dumpFile = folder + "/argv.bin";
        // The started program inherits the environment and so learns where to write its arguments.
        setenv("VNX_ARGV_DUMP_FILE", dumpFile.c_str(), 1);
    }
    void TearDown() override
    {
        // The headless sink is a member, so the previous one must be back in place before the
        // fixture is destroyed.
        Platform::setOutputSink(previous);
        ExecuteFileActionTest::TearDown();
    }

    std::vector<VnxTest::ArgvRecord> recordsOfOneRun(TTransExecuteFileAction& a)
    {
        EXPECT_TRUE(a.executeOutgoing(context));
        // The child runs on by itself, so it must have ended before the dump is read, or the
        // record could be missing or cut short.
        EXPECT_TRUE(Platform::waitForShellChildren(10000));
        return VnxTest::readArgvRecords(dumpFile);
    }

    Platform::HeadlessOutputSink headless;
    Platform::OutputSink* previous = nullptr;
    std::string dumpFile;
};

TEST_F(ExecuteFileSpawnTest, ShellSyntaxInNameAndParametersReachesTheProgramAsPlainCharacters)
{
    const std::string name = "we\"ird;$(touch gotcha)`id`";
    ASSERT_EQ(symlink(VNX_ARGV_DUMP_PROGRAM, (folder + "/" + name).c_str()), 0);
    locals[1] = 42; // pp
    // Once the C++ escapes are resolved, each quote around %pp% has a backslash before it. Such a
    // quote stays as a character, so with pp at 42 the argument is "42" with its quotes. Plain
    // double quotes group words and vanish; single quotes, $, | and > mean nothing special. With
    // the path in front that makes eight arguments.
    auto a = action(name, "a;b \"$(touch pwned) x\" 'q' \\\"%pp%\\\" $HOME|more > out");
    const auto records = recordsOfOneRun(*a);
    ASSERT_EQ(records.size(), 1u);
    const Strings expected = {folder + "/" + name, "a;b", "$(touch pwned) x", "'q'", "\"42\"", "$HOME|more", ">",
                              "out"};
    EXPECT_EQ(records[0].arguments, expected);
    EXPECT_EQ(records[0].descriptors, 0);
    struct stat info {};
    EXPECT_NE(stat((folder + "/pwned").c_str(), &info), 0);
    EXPECT_NE(stat((folder + "/gotcha").c_str(), &info), 0);
    EXPECT_NE(stat((folder + "/out").c_str(), &info), 0);
}

TEST_F(ExecuteFileSpawnTest, NameWithABlankIsStartedThoughTheShellGetsItQuoted)
{
    ASSERT_EQ(symlink(VNX_ARGV_DUMP_PROGRAM, (folder + "/My Tool").c_str()), 0);
    auto a = action("My Tool", "\"one arg\" two");
    const auto records = recordsOfOneRun(*a);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].arguments, (Strings{folder + "/My Tool", "one arg", "two"}));
}

TEST_F(ExecuteFileSpawnTest, BareProgramNameIsStartedFromPath)
{
    const std::string bin = folder + "/bin";
    mkdir(bin.c_str(), 0755);
    ASSERT_EQ(symlink(VNX_ARGV_DUMP_PROGRAM, (bin + "/argvdump").c_str()), 0);
    setenv("PATH", bin.c_str(), 1);
    auto a = action("argvdump", "x");
    const auto records = recordsOfOneRun(*a);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].arguments, (Strings{bin + "/argvdump", "x"}));
}

TEST_F(ExecuteFileSpawnTest, MissingFileStartsNothingAndFails)
{
    auto a = action("missing-program", "");
    // Neither the project folder nor this PATH holds the program, so the launch itself has to fail
    // and leave no child counted as running.
    setenv("PATH", (folder + "/none").c_str(), 1);
    EXPECT_FALSE(a->executeOutgoing(context));
    EXPECT_EQ(Platform::runningShellChildren(), 0);
}

} // namespace
