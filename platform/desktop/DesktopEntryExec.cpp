#include "platform/desktop/DesktopEntryExec.h"

#include <cstring>

namespace Platform {

namespace {

// Characters that make a desktop quote an argument.
bool isReserved(char c)
{
    return std::strchr(" \t\n\"'\\><~|&;$*?#()`", c) != nullptr || static_cast<unsigned char>(c) < 32 || c == 127;
}

// Characters that must carry a backslash inside double quotes.
bool isEscapedInQuotes(char c)
{
    return c == '"' || c == '`' || c == '$' || c == '\\';
}

std::string quoteArgument(const std::string& argument)
{
    bool needsQuotes = argument.empty();
    for (const char c : argument)
        needsQuotes = needsQuotes || isReserved(c);
    std::string out;
    if (needsQuotes)
        out += '"';
    for (const char c : argument) {
        if (c == '%')
            out += "%%";
        else if (needsQuotes && isEscapedInQuotes(c))
            out += {'\\', c};
        else
            out += c;
    }
    if (needsQuotes)
        out += '"';
    return out;
}

} // namespace

std::string escapeDesktopString(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            // Leading blanks would be trimmed away by readers.
            out += i == 0 ? "\\s" : " ";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string unescapeDesktopString(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        default:
            out += {'\\', next};
        }
    }
    return out;
}

std::string makeDesktopExecValue(const std::vector<std::string>& arguments)
{
    std::string value;
    for (const std::string& argument : arguments) {
        if (!value.empty())
            value += ' ';
        value += quoteArgument(argument);
    }
    return escapeDesktopString(value);
}

bool parseDesktopExecValue(const std::string& value, std::vector<std::string>& arguments)
{
    arguments.clear();
    const std::string text = unescapeDesktopString(value);
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            current += '%';
            inArgument = true;
            ++i;
        } else if (quoted) {
            if (c == '"')
                quoted = false;
            else if (c == '\\' && i + 1 < text.size() && isEscapedInQuotes(text[i + 1]))
                current += text[++i];
            else
                current += c;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inArgument)
                arguments.push_back(current);
            current.clear();
            inArgument = false;
        } else if (c == '"') {
            quoted = true;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted)
        return false;
    if (inArgument)
        arguments.push_back(current);
    return true;
}

} // namespace Platform
