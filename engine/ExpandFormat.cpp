/*
 * Expands the percent sections of a text into formatted numbers and copies the rest through.
 * expandFormat scans once from left to right and splits each section into an optional format and a
 * name; sectionValue turns the name into a number, and formatValue appends that number to the
 * output. Problems are added to the caller's list, which may be null, and expansion carries on,
 * except that an unclosed section ends the output at its opening percent sign.
 */
#include "engine/ExpandFormat.h"

#include "foundation/TStringList.h"
#include "foundation/Translate.h"

#include <string>

namespace Tr {

namespace {

void report(TStringList* errors, const TString& message)
{
    if (errors != nullptr)
        errors->add(message);
}

bool isSeparator(char c)
{
    // Without the cast, bytes above 127 would be negative where char is signed and would count as
    // separators.
    return static_cast<unsigned char>(c) <= 32;
}

// Tries the name as a variable first, then as a literal number. A name that is neither is reported
// and counts as 0, so the section still produces output.
int32_t sectionValue(const TString& name, const int32_t* locals, const TGlobalVariable* globals,
                     TStringList* errors)
{
    if (name.length() >= 2) {
        int index = variableIndexFromText(name, 0);
        if (index >= 0)
            return getVariable(index, locals, globals);
    }
    int value = 0;
    if (parseIntegerAt(name, 1, value) > 0)
        return value;
    static const TString kNotVariable = translate("not a variable: '%s'");
    report(errors, TString::format(kNotVariable, name));
    return 0;
}

// Formats one value; appends to out.
void formatValue(std::string& out, const TString& format, const TString& name, int32_t value, TStringList* errors)
{
    if (format.isEmpty() || format == "d") {
        out += TString::fromInt(value).c_str();
        return;
    }
    // Only the exact format "c" writes a character; "5c" falls through to the letter check below
    // and is reported as unknown. Zero is refused too, so no null byte gets into the output.
    if (format == "c") {
        if (value >= 1 && value <= 255) {
            out += static_cast<char>(value);
        } else {
            static const TString kAnsi = translate("ANSI value out of range: %s=%d. Using ?.");
            report(errors, TString::format(kAnsi, name, value));
            out += '?';
        }
        return;
    }
    const char letter = format.charAt(format.length() - 1);
    TString converted;
    if (letter == 'x')
        converted = TString::fromHex(value, 1, 8).toLowerCase();
    else if (letter == 'X')
        converted = TString::fromHex(value, 1, 8);
    else if (letter == 'd')
        converted = TString::fromInt(value);
    else {
        // Nothing is appended here, so the section vanishes from the output.
        static const TString kUnknown = translate("Unknown format specifier: %s");
        report(errors, TString::format(kUnknown, format));
        return;
    }
    if (format.length() == 1) {
        out += converted.c_str();
        return;
    }

    // Width: leading zeros (fill with "0"), then decimal digits.
    const int prefixLength = format.length() - 1;
    // With "05d" and the value 42, the loop takes the "0" as fill, the width becomes 5, and three
    // zeros go before "42" to give "00042". With "5d" the fill is three spaces.
    int i = 0;
    bool zeroFill = false;
    while (i < prefixLength && format.charAt(i) == '0') {
        zeroFill = true;
        ++i;
    }
    int64_t width = 0;
    bool hasDigits = false;
    while (i < prefixLength && format.charAt(i) >= '0' && format.charAt(i) <= '9') {
        hasDigits = true;
        if (width <= kMaxExpandWidth) // keep counting past the cap without overflowing
            width = width * 10 + (format.charAt(i) - '0');
        // Digits past the cap are still consumed, or the check for extra specifiers would take
        // them for unknown characters.
        ++i;
    }
    // A format such as "0d" gets here: zeros but no width. The value is then written without
    // padding.
    if (zeroFill && !hasDigits) {
        static const TString kMalformed = translate("Warning: malformed format: length 0 is ignored.");
        report(errors, kMalformed);
    }
    if (i < prefixLength) {
        static const TString kExtra = translate("Unknown extra format specifiers: %s");
        report(errors, TString::format(kExtra, format));
        out += converted.c_str();
        return;
    }
    if (width > kMaxExpandWidth) {
        static const TString kTooWide = translate("Warning: format width too large in %s; using %d.");
        report(errors, TString::format(kTooWide, format, kMaxExpandWidth));
        width = kMaxExpandWidth;
    }
    // Zero or negative when the number already fills the width; a number is never cut to fit.
    const int64_t shortBy = width - converted.length();
    if (shortBy > 0)
        out.append(static_cast<size_t>(shortBy), zeroFill ? '0' : ' ');
    out += converted.c_str();
}

} // namespace

TString expandFormat(const TString& text, const int32_t* locals, const TGlobalVariable* globals,
                     TStringList* errors)
{
    // Built in a std::string: appending to a TString character by character
    // would copy the whole text each time.
    std::string out;
    const char* chars = text.c_str();
    const int length = text.length();
    bool unterminated = false;
    int i = 0;
    while (i < length) {
        const char c = chars[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        // Must come before the section handling, which would otherwise take the second percent
        // sign as the first character of a token.
        if (i + 1 < length && chars[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        if (i + 1 >= length) {
            unterminated = true; // a "%" at the very end opens a section that never closes
            break;
        }

        // A section. Its first character always belongs to the first token.
        std::string tokens[2];
        // Counts the tokens ended by a separator; the last one usually ends at the closing percent
        // sign and is still in current. For "%05d ab%", the space stores "05d" in tokens[0], and
        // "ab" is left in current, so completed is 1.
        int completed = 0;
        std::string current(1, chars[i + 1]);
        bool inToken = true;
        bool syntaxError = false;
        int j = i + 2;
        bool closed = false;
        for (; j < length; ++j) {
            const char s = chars[j];
            if (s == '%') {
                closed = true;
                break;
            }
            if (isSeparator(s)) {
                if (inToken && completed < 2)
                    tokens[completed++] = current;
                // Runs of separators act as one, since after the first of them inToken is false
                // and nothing more is stored.
                if (inToken)
                    current.clear();
                inToken = false;
                continue;
            }
            if (!inToken) {
                inToken = true;
                if (completed >= 2) {
                    // A third token: its first character is dropped.
                    syntaxError = true;
                    continue;
                }
            }
            current += s;
        }
        if (!closed) {
            unterminated = true;
            break;
        }
        i = j + 1;

        auto toText = [](const std::string& s) { return TString(s.c_str(), static_cast<int>(s.size())); };
        TString format;
        TString name;
        // One token is a name alone, two are format and name. When two tokens were already stored,
        // current holds only what followed them, so the name comes from tokens[1].
        if (completed == 0) {
            name = toText(current);
        } else if (completed == 1) {
            format = toText(tokens[0]);
            name = toText(current);
        } else {
            format = toText(tokens[0]);
            name = toText(tokens[1]);
        }
        // The report does not stop the section: its first two tokens are still used as format and
        // name.
        if (syntaxError) {
            static const TString kSyntax = translate("syntax error: '%s'");
            report(errors, TString::format(kSyntax, toText(current)));
        }
        // The name is resolved before formatting starts, so its error is listed first. An unknown
        // name with format "c" gives two reports, one for the name and one for the value 0, and
        // writes "?".
        formatValue(out, format, name, sectionValue(name, locals, globals, errors), errors);
    }
    // Reported once, after the loop; text expanded before the open section is still returned.
    if (unterminated) {
        static const TString kUnterminated =
            translate("unterminated % section. Specify %% for a single percent character.");
        report(errors, kUnterminated);
    }
    return TString(out.c_str(), static_cast<int>(out.size()));
}

} // namespace Tr
