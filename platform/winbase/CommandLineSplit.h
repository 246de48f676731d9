#pragma once

#include <string>
#include <vector>

namespace Platform {

// Splits a parameter text into arguments the way Windows programs read their
// command line: blanks and tabs separate arguments; double quotes group
// (blanks inside them belong to the argument, "" inside them is one quote);
// backslashes are ordinary except before a double quote, where 2n of them
// give n backslashes and the quote keeps its meaning, and 2n + 1 give n
// backslashes and a literal quote. Nothing else is special.
std::vector<std::string> splitCommandLineArguments(const std::string& text);

// The argument written so that splitCommandLineArguments gives it back as
// one argument, unchanged: in double quotes when it is empty or holds a
// blank, tab or quote (always, with alwaysQuote), with quotes and the
// backslashes before them escaped.
std::string quoteCommandLineArgument(const std::string& argument, bool alwaysQuote = false);

} // namespace Platform
