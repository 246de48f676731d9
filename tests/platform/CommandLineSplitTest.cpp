/*
 * Checks that a command line is split into arguments by the Windows rules and that quoting is the
 * exact reverse. The first test feeds fixed texts to the splitter. The second quotes single
 * arguments, compares the text, and passes it back through the splitter, so the two functions must
 * agree on every quote and backslash.
 */
#include "platform/winbase/CommandLineSplit.h"

#include <gtest/gtest.h>

namespace {

using Platform::splitCommandLineArguments;
using Args = std::vector<std::string>;

TEST(CommandLineSplitTest, WindowsRules)
{
    struct Case {
        const char* text;
        Args expected;
    };
    // Backslashes count as escapes only in front of a quote: a\\"b c" gives a\b c, since two
    // become one and the quote then groups, while c\\d keeps both. Inside quotes a doubled quote
    // stands for one.
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  a   b  ", {"a", "b"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"(x"a b"y)", {"xa by"}},
        {R"("")", {""}},
        {R"(a "" b)", {"a", "", "b"}},
        {R"("a ""quoted"" b")", {R"(a "quoted" b)"}},
        {R"(a\b c\\d)", {R"(a\b)", R"(c\\d)"}},
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"("unterminated quote)", {"unterminated quote"}},
        {R"(C:\Path\ "D:\With Blank\\")", {R"(C:\Path\)", R"(D:\With Blank\)"}},
        // Shell syntax is just text here.
        {R"(a;b $(touch x) `y` | > <)", {"a;b", "$(touch", "x)", "`y`", "|", ">", "<"}},
        {R"('single quotes' group nothing)", {"'single", "quotes'", "group", "nothing"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitCommandLineArguments(c.text), c.expected) << c.text;
}

TEST(CommandLineSplitTest, QuotedArgumentsSplitBackUnchanged)
{
    struct Case {
        std::string argument;
        bool alwaysQuote;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", false, "plain"},
        {"plain", true, R"("plain")"},
        {"", false, R"("")"},
        {"with blank", false, R"("with blank")"},
        {"tab\there", false, "\"tab\there\""},
        {R"(C:\Program Files\x.exe)", true, R"("C:\Program Files\x.exe")"},
        {R"(say "hi")", false, R"("say \"hi\"")"},
        {R"(ends\)", true, R"("ends\\")"},
        {R"(back\"quote)", false, R"("back\\\"quote")"},
        {R"(no\quote\here)", false, R"(no\quote\here)"},
        {R"(/tmp/a "b" $c/prog" /evil ")", true, R"("/tmp/a \"b\" $c/prog\" /evil \"")"},
    };
    for (const Case& c : cases) {
        const std::string quoted = Platform::quoteCommandLineArgument(c.argument, c.alwaysQuote);
        EXPECT_EQ(quoted, c.quoted) << c.argument;
        // The extra argument shows that the quoted text ends where it should and does not run on
        // into its neighbour.
        EXPECT_EQ(splitCommandLineArguments(quoted + " /next"), (Args{c.argument, "/next"})) << c.argument;
    }
}

} // namespace
