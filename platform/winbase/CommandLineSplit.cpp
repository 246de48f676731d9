/*
 * Turns a parameter text into arguments in one pass and writes a single argument so that the same
 * pass restores it. The splitter carries two flags, inside an argument and inside quotes; the
 * writer counts backslashes until it knows whether a quote follows them.
 */
#include "platform/winbase/CommandLineSplit.h"

namespace Platform {

std::vector<std::string> splitCommandLineArguments(const std::string& text)
{
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument) {
                arguments.push_back(current);
                current.clear();
                inArgument = false;
            }
            ++i;
            continue;
        }
        // Set before the character is examined, so a bare "" still yields an empty argument.
        inArgument = true;
        if (c == '\\') {
            size_t count = 0;
            while (i < n && text[i] == '\\') {
                ++count;
                ++i;
            }
            if (i < n && text[i] == '"') {
                // Three backslashes and a quote give 3 / 2 = 1 backslash and a literal quote; two
                // give one backslash, and the quote then opens or closes a group.
                current.append(count / 2, '\\');
                if (count % 2 == 1) {
                    current += '"';
                    ++i;
                }
                // An even count leaves the quote to the next round.
            } else {
                current.append(count, '\\');
            }
            continue;
        }
        if (c == '"') {
            if (quoted && i + 1 < n && text[i + 1] == '"') {
                current += '"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    // The end of the text also ends an argument whose quote is still open.
    if (inArgument)
        arguments.push_back(current);
    return arguments;
}

std::string quoteCommandLineArgument(const std::string& argument, bool alwaysQuote)
{
    // Backslashes alone need no quoting, since they are special only before a quote.
    const bool plain = !argument.empty() && argument.find_first_of(" \t\"") == std::string::npos;
    if (plain && !alwaysQuote)
        return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    // A backslash before a quote is written as 1 * 2 + 1 = 3 backslashes and the quote, which the
    // splitter reads back as the original pair.
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes only count before a quote: there they are doubled, and
        // one more escapes the quote itself.
        if (c == '"')
            quoted.append(backslashes * 2 + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows: trailing backslashes are doubled.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

} // namespace Platform
