// Arguments that are hard to take: bytes that are no valid UTF-8 (a Linux
// file name may hold them), quotes, blanks, empty arguments and option words
// inside one argument. Each is one argument, kept as its bytes from the start
// to the master, to the settings, the recent files and the window's texts;
// a later start's arrive the same way through the hand-over socket.

#include "ProgramTestSupport.h"

#include "app/ComboBoxPreset.h"
#include "app/TextConversion.h"
#include "platform/ipc/HandOverChannel.h"

#include <string>
#include <vector>

namespace {

using AppTesting::ProgramFixture;
using AppTesting::ScratchFolder;

// "{dir}" in a text stands for the scratch folder.
std::string expand(std::string text, const std::string& folder)
{
    for (size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}"))
        text.replace(at, 5, folder);
    return text;
}

std::vector<std::string> expand(const std::vector<std::string>& texts, const std::string& folder)
{
    std::vector<std::string> result;
    for (const std::string& text : texts)
        result.push_back(expand(text, folder));
    return result;
}

struct HostileCase {
    const char* name;
    std::vector<std::string> arguments;  // "{dir}": the scratch folder
    std::string project;                 // loaded afterwards; empty: none
    std::string shownName;               // the preset selector's text (UTF-8)
    std::vector<std::string> unknown;    // reported as unknown, in order
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

const HostileCase kHostileCases[] = {
    {"ProjectNameThatIsNotUtf8", {"-project", "{dir}/caf\xe9.zcxp"}, "{dir}/caf\xe9.zcxp", "caf\xc3\xa9", {}},
    {"BareProjectNameThatIsNotUtf8", {"{dir}/caf\xe9.zcxp"}, "{dir}/caf\xe9.zcxp", "caf\xc3\xa9", {}},
    {"ProjectNameWithQuotes", {"-project", "{dir}/my \"best\".zcxp"}, "{dir}/my \"best\".zcxp", "my \"best\"", {}},
    {"OptionWordsInsideOneArgument", {"x\" -close \"y"}, "", "(no preset)", {"x\" -close \"y"}},
    {"EmptyArguments", {"", "-project", "{dir}/plain.zcxp", ""}, "{dir}/plain.zcxp", "plain", {"", ""}},
    {"BytesThatAreNoText", {"\xff\xfe", "-verbose"}, "", "(no preset)", {"\xff\xfe"}},
};

class HostileArguments : public ProgramFixture {
protected:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        for (const char* name : {"caf\xe9.zcxp", "my \"best\".zcxp", "plain.zcxp"})
            writeProject(name);
    }

    bool loaded(const std::string& project)
    {
        return master() != nullptr && master()->getState() == Tr::kStateProjectLoaded &&
               std::string(master()->getProjectFile().c_str()) == project;
    }

    // The error dialog shows each unknown argument as the window shows text.
    void expectReportedAsUnknown(const std::vector<std::string>& unknown)
    {
        juce::String expected;
        for (const std::string& argument : unknown)
            expected += (expected.isEmpty() ? "" : "\n") + Tr::toJuceString(("Unknown parameter: " + argument).c_str());
        EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return errorLog().contains(expected); }))
            << errorLog() << "\nexpected:\n" << expected;
    }
};

class HostileFirstStart : public HostileArguments, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileFirstStart, EachArgumentReachesTheMasterAsGivenAndIsShownAndStoredSafely)
{
    const HostileCase& c = GetParam();
    const std::string dir = scratch.path();
    start(expand(c.arguments, dir));
    ASSERT_TRUE(activate());
    EXPECT_EQ(quitRequests, 0) << "nothing inside an argument is an option";
    const std::string project = expand(c.project, dir);
    if (!project.empty()) {
        EXPECT_TRUE(loaded(project));
    }
    EXPECT_EQ(panel()->getPresetSelector()->getText(), juce::String::fromUTF8(c.shownName.c_str()));
    expectReportedAsUnknown(c.unknown);
    stop();
    EXPECT_NE(settingsText().find("CurrentProject=" + project + "\n"), std::string::npos) << settingsText();
    if (!project.empty()) {
        EXPECT_NE(settingsText().find("RecentFile0=" + project + "\n"), std::string::npos) << settingsText();
    }
}

INSTANTIATE_TEST_SUITE_P(Arguments, HostileFirstStart, ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST_F(HostileArguments, ASecondStartsArgumentsArriveThroughTheSocketAsGiven)
{
    const std::string dir = scratch.path();
    Platform::HandOverListener listener;
    const std::string socket = Platform::handOverSocketPath(scratch.file("run"), "HostileTest");
    ASSERT_TRUE(listener.start(socket, [this](const Platform::HandOverArguments& arguments) {
        return handOvers.push(arguments);
    }));
    start();
    ASSERT_TRUE(activate());
    for (const HostileCase& c : kHostileCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Platform::sendHandOver(socket, expand(c.arguments, dir)), Platform::HandOverResult::Delivered);
        const std::string project = expand(c.project, dir);
        if (!project.empty()) {
            EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return loaded(project); }));
        }
        expectReportedAsUnknown(c.unknown);
        EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return handOvers.getWaitingCount() == 0; }));
        EXPECT_EQ(quitRequests, 0);
        EXPECT_FALSE(master()->isCloseRequested()) << "nothing inside an argument is an option";
    }
    EXPECT_EQ(panel()->getPresetSelector()->getText(), "plain");
    listener.stop();
    stop();
    // Every project that ran is remembered with its bytes.
    for (const char* name : {"caf\xe9.zcxp", "my \"best\".zcxp", "plain.zcxp"})
        EXPECT_NE(settingsText().find("=" + scratch.file(name) + "\n"), std::string::npos) << settingsText();
}

} // namespace
