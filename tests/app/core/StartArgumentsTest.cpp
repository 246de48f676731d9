// The arguments as the master gets them: one entry per argument, bytes as
// given, files made absolute to the folder the program was started in.

#include "app/core/StartArguments.h"
#include "tests/foundation/ScratchFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using StringListTests::ScratchFolder;

std::vector<std::string> arguments(const std::vector<const char*>& given, const std::string& folder)
{
    std::vector<const char*> argv = {"vnx7"};
    argv.insert(argv.end(), given.begin(), given.end());
    const Tr::TStringList list = Tr::startArguments(static_cast<int>(argv.size()), argv.data(), folder.c_str());
    std::vector<std::string> result;
    for (int i = 0; i < list.count(); ++i)
        result.emplace_back(list.at(i).c_str());
    return result;
}

TEST(StartArgumentsTest, FilesBecomeAbsoluteAndEveryOtherArgumentStaysAsGiven)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    ScratchFolder::write(scratch.file("song.zcxp"), "x");
    ScratchFolder::write(scratch.file("my song.zcxp"), "x");
    ScratchFolder::write(scratch.file("caf\xe9.zcxp"), "x");
    const std::string dir = scratch.path();
    const struct {
        std::vector<const char*> given;
        std::vector<std::string> expected;
    } cases[] = {
        {{"-project", "other.zcxp"}, {"-project", dir + "/other.zcxp"}},  // named, even when missing
        {{"/addproject", "sub/a.zcxp"}, {"/addproject", dir + "/sub/a.zcxp"}},
        {{"-settings", "my.zcxs"}, {"-settings", dir + "/my.zcxs"}},
        {{"song.zcxp"}, {dir + "/song.zcxp"}},  // a bare existing file
        {{"missing.zcxp"}, {"missing.zcxp"}},   // left for the master to report
        {{"-project", "/abs/x.zcxp"}, {"-project", "/abs/x.zcxp"}},
        {{"-midiin", "song.zcxp"}, {"-midiin", dir + "/song.zcxp"}},  // an existing file is a file
        {{"-midiin", "Ctrl  In"}, {"-midiin", "Ctrl  In"}},
        {{"-bogus", "-verbose"}, {"-bogus", "-verbose"}},
        {{"-project", "my song.zcxp"}, {"-project", dir + "/my song.zcxp"}},
        {{"caf\xe9.zcxp"}, {dir + "/caf\xe9.zcxp"}},                  // not UTF-8: the bytes are the name
        {{"-project", "my \"best\".zcxp"}, {"-project", dir + "/my \"best\".zcxp"}},
        {{"x\" -close \"y"}, {"x\" -close \"y"}},  // one argument, however it reads
        {{"", "x", ""}, {"", "x", ""}},
        {{"-project", ""}, {"-project", ""}},      // an empty name names no file
        {{"-project"}, {"-project"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.empty() ? std::string("(none)") : std::string(c.given.front()));
        EXPECT_EQ(arguments(c.given, dir), c.expected);
    }
}

} // namespace
