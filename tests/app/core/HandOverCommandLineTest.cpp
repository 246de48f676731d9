// A later start's command line as the running instance gets it: files made
// absolute, blanks kept inside one argument.

#include "app/core/HandOverCommandLine.h"
#include "foundation/TStringList.h"
#include "tests/foundation/ScratchFolder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using StringListTests::ScratchFolder;

// Puts a program name in front, as in a real argv; the result leaves it out, so no arguments give
// an empty line. The returned text is copied into the std::string before the temporary it points
// into is gone.
std::string handOver(const std::vector<const char*>& arguments, const std::string& folder)
{
    std::vector<const char*> argv = {"vnx7"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Tr::handOverCommandLine(static_cast<int>(argv.size()), argv.data(), folder.c_str()).c_str();
}

TEST(HandOverCommandLineTest, FilesBecomeAbsoluteAndOtherArgumentsStay)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    // Only these two files exist. The other names in the table are missing, which separates what
    // depends on the option from what depends on the file being there.
    ScratchFolder::write(scratch.file("song.zcxp"), "x");
    ScratchFolder::write(scratch.file("my song.zcxp"), "x");
    const std::string dir = scratch.path();
    // A name after -project, /addproject or -settings becomes absolute whether or not it exists;
    // elsewhere only an existing file does. Quotes appear only around an argument with a blank in
    // it, and an option without its value passes through.
    const struct {
        std::vector<const char*> arguments;
        std::string line;
    } cases[] = {
        {{"-project", "other.zcxp"}, "-project " + dir + "/other.zcxp"},     // named, even when missing
        {{"/addproject", "sub/a.zcxp"}, "/addproject " + dir + "/sub/a.zcxp"},
        {{"-settings", "my.zcxs"}, "-settings " + dir + "/my.zcxs"},
        {{"song.zcxp"}, dir + "/song.zcxp"},                                   // a bare existing file
        {{"missing.zcxp"}, "missing.zcxp"},                                    // left for the master to report
        {{"-project", "/abs/x.zcxp"}, "-project /abs/x.zcxp"},
        {{"-midiin", "song.zcxp"}, "-midiin " + dir + "/song.zcxp"},          // an existing file is a file
        {{"-midiin", "Ctrl In"}, "-midiin \"Ctrl In\""},
        {{"-bogus", "-verbose"}, "-bogus -verbose"},
        {{"-project", "my song.zcxp"}, "-project \"" + dir + "/my song.zcxp\""},
        {{"-project"}, "-project"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(handOver(c.arguments, dir), c.line);
    }
}

TEST(HandOverCommandLineTest, TheRunningInstanceSplitsItBackIntoTheSameArguments)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    // The two blanks in the port name must both survive, which they do only inside quotes: a plain
    // split at blanks would break the name in two.
    const std::string line = handOver({"-project", "a b/c d.zcxp", "-midiout", "Synth  Out", "-verbose"}, scratch.path());
    Tr::TStringList words;
    Tr::splitWords(line.c_str(), words);
    // Three options and two values; the path and the port name each count as one word despite
    // their blanks.
    ASSERT_EQ(words.count(), 5);
    EXPECT_STREQ(words.at(1).c_str(), (scratch.path() + "/a b/c d.zcxp").c_str());
    EXPECT_STREQ(words.at(3).c_str(), "Synth  Out");
}

} // namespace
