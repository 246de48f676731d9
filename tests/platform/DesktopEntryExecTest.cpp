// The Exec key of desktop entries: what is written for an argument vector,
// and that a desktop reads back exactly the arguments that were written.

#include "platform/desktop/DesktopEntryExec.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

// Each case is checked both ways: the vector must give exactly this value, and the value must give
// the vector back.
TEST(DesktopEntryExecTest, ArgumentsAreQuotedAndEscapedAsDesktopsReadThem)
{
    struct Case {
        Args arguments;
        std::string value;
    };
    const Case cases[] = {
        {{"/usr/bin/vnx7", "/start"}, "/usr/bin/vnx7 /start"},
        {{"/opt/my app/vnx7", "/start"}, R"("/opt/my app/vnx7" /start)"},
        // Inside quotes '"', '`', '$' and '\' get a backslash; the string rules
        // then double every backslash.
        {{R"(/opt/a b/x"y$z`w\v)"}, R"("/opt/a b/x\\"y\\$z\\`w\\\\v")"},
        {{"/opt/100%/vnx7"}, "/opt/100%%/vnx7"},
        {{"/opt/100% sure/vnx7"}, R"("/opt/100%% sure/vnx7")"},
        {{"/opt/semi;colon"}, R"("/opt/semi;colon")"},
        {{"new\nline"}, R"("new\nline")"},
        {{""}, R"("")"},
        {{" leading"}, R"(" leading")"},
    };
    for (const Case& c : cases) {
        // The message takes the first argument, so a case needs at least one, even if it is empty.
        EXPECT_EQ(Platform::makeDesktopExecValue(c.arguments), c.value) << c.arguments[0];
        Args read;
        ASSERT_TRUE(Platform::parseDesktopExecValue(c.value, read)) << c.value;
        EXPECT_EQ(read, c.arguments) << c.value;
    }
}

TEST(DesktopEntryExecTest, EveryByteSurvivesTheRoundTrip)
{
    std::string everything;
    // Starts at 1 because a program argument ends at its first zero byte and cannot hold one.
    for (int c = 1; c < 256; ++c)
        everything += static_cast<char>(c);
    // The full set of bytes stands both in the program's path and in a later argument; the "x"
    // after it shows that the end was found.
    const Args arguments = {"/prog " + everything, everything, "x"};
    Args read;
    ASSERT_TRUE(Platform::parseDesktopExecValue(Platform::makeDesktopExecValue(arguments), read));
    EXPECT_EQ(read, arguments);
}

TEST(DesktopEntryExecTest, ValuesWrittenByOthersAreRead)
{
    struct Case {
        std::string value;
        Args arguments;
    };
    // The string rules come first: \s turns into a blank, which is then skipped as a separator,
    // and four backslashes become two, which the quoting reduces to one. A field code such as %f
    // stays as text.
    const Case cases[] = {
        {"prog  --flag\targ", {"prog", "--flag", "arg"}},
        {R"(\s"quoted one" two)", {"quoted one", "two"}},
        {R"(prog %f)", {"prog", "%f"}},
        {R"("a\\\\b")", {R"(a\b)"}},
    };
    for (const Case& c : cases) {
        Args read;
        ASSERT_TRUE(Platform::parseDesktopExecValue(c.value, read)) << c.value;
        EXPECT_EQ(read, c.arguments) << c.value;
    }
    Args read;
    // A quote that never closes makes the whole value unreadable.
    EXPECT_FALSE(Platform::parseDesktopExecValue(R"("unterminated)", read));
}

} // namespace
