/*
 * Parses stored rule lines into entries_ and runs them as a small program over an event's local
 * and global variables. parse takes the text apart with parseLine and RuleText; rebuildJumps then
 * resolves each goto to its label's index, so evaluate needs no name lookup. evaluate walks the
 * entries and calls step for the condition and any assignment, but handles skips, jumps and the
 * ending itself. jumps_ runs parallel to entries_ and must be rebuilt after entries are added,
 * before evaluate indexes it.
 */
#include "engine/TTransStepMath.h"

#include "engine/LengthPrefixedField.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TTransEvent.h"
#include "foundation/Exception.h"
#include "foundation/Translate.h"

#include <limits>
#include <map>
#include <string>

namespace Tr {

namespace {

const TString& corruptRuleText()
{
    static const TString kText = translate("corrupt rule");
    return kText;
}

[[noreturn]] void throwCorruptRule()
{
    throw Exception(corruptRuleText());
}

bool isHexDigit(char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lowerAscii(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads the stored rule text by 0-based positions. Every read costs only the
// characters it looks at, so long option texts parse in linear time.
struct RuleText {
    // Borrowed from the string being parsed, not copied, so a RuleText must not outlive that
    // string or see it change.
    const char* chars;
    int length;

    bool matches(int pos, const char* keyword) const noexcept
    {
        // The bounds test comes before each character is read, so a keyword that runs past the end
        // of the text just fails to match.
        for (int i = 0; keyword[i] != '\0'; ++i) {
            if (pos + i >= length || chars[pos + i] != keyword[i])
                return false;
        }
        return true;
    }

    int readComparison(int pos, int32_t& comparison) const noexcept
    {
        // The operators are tried in the order of their constants and the first match wins. An
        // operator that begins with another one must therefore have the lower constant, or the
        // shorter one would be taken and the rest left behind.
        for (int32_t c = kCompareLessEqual; c <= kCompareGreater; ++c) {
            const char* op = ruleComparisonText(c);
            if (matches(pos, op)) {
                comparison = c;
                return static_cast<int>(std::char_traits<char>::length(op));
            }
        }
        return 0;
    }

    // The characters that could belong to the integer at pos: sign, "$" or
    // "0x", sign, digits (what parseIntegerAt looks at, and no more).
    int numberExtent(int pos) const noexcept
    {
        // For "-0x1F)" the sign counts 1, "0x" 2 and the digits 2, so the extent is 5. A lone "-"
        // still gives 1 and is left for parseIntegerAt to judge.
        int i = pos;
        // Positions past the end read as NUL, which lets the tests below look ahead without
        // checking the length themselves.
        auto at = [this](int k) { return k < length ? chars[k] : '\0'; };
        if (at(i) == '-' || at(i) == '+')
            ++i;
        bool hex = false;
        if (at(i) == '$') {
            hex = true;
            ++i;
        } else if (at(i) == '0' && at(i + 1) == 'x') {
            hex = true;
            i += 2;
        }
        if (hex && (at(i) == '-' || at(i) == '+'))
            ++i;
        while (i < length && (hex ? isHexDigit(chars[i]) : (chars[i] >= '0' && chars[i] <= '9')))
            ++i;
        return i - pos;
    }

    // A variable name (either case) or an integer; 0 when neither is there.
    int readValue(int pos, ValueOrVariable& out) const
    {
        if (pos < 0 || pos >= length)
            return 0;
        // A name is tried before a number, and only if two characters are left. Both are lowered
        // first, which is what makes the case irrelevant.
        if (pos + 2 <= length) {
            const int index = variableIndexFromName(lowerAscii(chars[pos]), lowerAscii(chars[pos + 1]));
            if (index >= 0) {
                out = ValueOrVariable::variable(index);
                return 2;
            }
        }
        const int extent = numberExtent(pos);
        if (extent == 0)
            return 0;
        int value = 0;
        // Only the measured characters are copied, so the cost does not grow with the text behind
        // them. The position is 1 because parseIntegerAt counts from 1 within that short copy.
        const int used = parseIntegerAt(TString(chars + pos, extent), 1, value);
        if (used <= 0)
            return 0;
        out = ValueOrVariable::constant(value);
        return used;
    }

    // A length-prefixed field at pos; the characters used, 0 when it is malformed.
    int readField(int pos, TString& field) const
    {
        if (pos < 0 || length - pos < 4)
            return 0;
        int n = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = chars[pos + i];
            if (!isHexDigit(c))
                return 0;
            // isHexDigit has already passed c, and in ASCII the digits sort below the letters, so
            // c <= '9' is enough to tell the two apart.
            n = n * 16 + (c <= '9' ? c - '0' : (lowerAscii(c) - 'a' + 10));
        }
        // "0003abc" gives n = 3 and returns 7. "0000" gives an empty field and returns 4, which
        // leaves 0 free to mean malformed. Four digits keep n at 65535 or less, so n + 4 cannot
        // overflow.
        if (n > length - pos - 4)
            return 0;
        field = TString(chars + pos + 4, n);
        return n + 4;
    }
};

bool conditionHolds(int32_t comparison, int32_t left, int32_t right) noexcept
{
    switch (comparison) {
    case kCompareLessEqual:
        return left <= right;
    case kCompareEqual:
        return left == right;
    case kCompareNotEqual:
        return left != right;
    case kCompareGreaterEqual:
        return left >= right;
    case kCompareLess:
        return left < right;
    case kCompareGreater:
        return left > right;
    case kCompareNone:
        return true;
    // An unknown comparison counts as not met, so step reports false and evaluate passes over the
    // entry.
    default:
        return false;
    }
}

// 32-bit two's-complement arithmetic that wraps instead of overflowing.
int32_t compute(int32_t kind, int32_t a, int32_t b) noexcept
{
    // Signed overflow is undefined in C++, so sums, differences and products are formed unsigned
    // and converted back: 2147483647 + 1 becomes -2147483648.
    const uint32_t ua = static_cast<uint32_t>(a);
    const uint32_t ub = static_cast<uint32_t>(b);
    switch (kind) {
    case kRuleAssign:
        return a;
    case kRuleAdd:
        return static_cast<int32_t>(ua + ub);
    case kRuleSubtract:
        return static_cast<int32_t>(ua - ub);
    case kRuleMultiply:
        return static_cast<int32_t>(ua * ub);
    case kRuleDivide:
        // Both special cases would be undefined behaviour in the plain division. Dividing by zero
        // gives 0, and the smallest value divided by -1 gives itself, the wrapped quotient. Other
        // quotients round toward zero, so -7 / 2 is -3.
        if (b == 0)
            return 0;
        if (a == std::numeric_limits<int32_t>::min() && b == -1)
            return a;
        return a / b;
    case kRuleOr:
        return static_cast<int32_t>(ua | ub);
    case kRuleAnd:
        return static_cast<int32_t>(ua & ub);
    case kRuleXor:
        return static_cast<int32_t>(ua ^ ub);
    default:
        return 0;
    }
}

TGlobalVariable* globalsOf(const TTransEvent& event) noexcept
{
    return event.params != nullptr ? event.params->globals : nullptr;
}

bool ruleLogging(const TTransEvent& event) noexcept
{
    return event.params != nullptr && event.params->isRuleLogging();
}

void logRuleLine(const TTransEvent& event, const TTransStepMathEntry& entry, const TString& text)
{
    if (event.params != nullptr)
        event.params->logRule(event, text, entry.line);
}

} // namespace

TTransStepMath::TTransStepMath() = default;

TTransStepMath::~TTransStepMath() = default;

const TTransStepMathEntry* TTransStepMath::entryAt(int index) const noexcept
{
    if (index < 0 || index >= entries_.count)
        return nullptr;
    return entries_[index];
}

void TTransStepMath::clear()
{
    // The entries are owned by this list and deleted here, so pointers obtained from entryAt
    // become invalid. The source text is not touched; parse clears that separately.
    entries_.deleteAll();
    jumps_.clear();
}

void TTransStepMath::add(TTransStepMathEntry* entry)
{
    if (entry == nullptr)
        return;
    // The list takes over the entry, which clear later deletes. All jumps are resolved again
    // because the new entry may be a label that an earlier goto was waiting for.
    entries_.add(entry);
    rebuildJumps();
}

void TTransStepMath::rebuildJumps()
{
    // Last index and number of labels per name.
    std::map<std::string, Jump> labels;
    for (int i = 0; i < entries_.count; ++i) {
        const TTransStepMathEntry* e = entries_[i];
        if (e->kind != kRuleLabel)
            continue;
        Jump& j = labels[std::string(e->label.c_str(), static_cast<size_t>(e->label.length()))];
        // A repeated name overwrites the target, so the last label wins, while destinations counts
        // them all. With the same label at 2 and 7, the goto gets target 7 and destinations 2.
        j.target = i;
        ++j.destinations;
    }
    // One slot per entry, so that evaluate can use the entry's index directly. A goto without a
    // matching label keeps the default Jump.
    jumps_.assign(static_cast<size_t>(entries_.count), Jump());
    for (int i = 0; i < entries_.count; ++i) {
        const TTransStepMathEntry* e = entries_[i];
        if (e->kind != kRuleGoto)
            continue;
        auto it = labels.find(std::string(e->label.c_str(), static_cast<size_t>(e->label.length())));
        if (it != labels.end())
            jumps_[static_cast<size_t>(i)] = it->second;
    }
}

int TTransStepMath::parse(const TString& text)
{
    clear();
    sourceText_.clear();
    try {
        const int length = text.length();
        if (length < 8 || !text.startsWith("StMa", true))
            throwCorruptRule();
        TString source;
        // The layout is the tag, the source field, four hex digits for the line count, then the
        // lines with no separator between them. p counts the characters consumed so far, so p + 1
        // is the 1-based position that parseLine expects.
        int p = 4 + readLengthPrefixedField(text, 5, source);
        if (length - p < 4)
            throwCorruptRule();
        const int count = text.substring(p, 4).hexToInt();
        p += 4;
        if (count < 0)
            throwCorruptRule();
        // A count larger than the number of stored lines ends in the exception, since parseLine
        // returns 0 once its position lies past the end.
        for (int k = 0; k < count; ++k) {
            auto* entry = new TTransStepMathEntry();
            const int used = parseLine(*entry, text, p + 1);
            if (used <= 0) {
                delete entry;
                throwCorruptRule();
            }
            p += used;
            // Added to the list directly rather than through add, so that the jumps are resolved
            // once after the loop and not again for each line.
            entries_.add(entry);
        }
        sourceText_ = source;
        rebuildJumps();
        return p;
    } catch (...) {
        // Drops the lines parsed so far, so a caller that catches the exception finds an empty
        // list rather than half a rule set.
        clear();
        throw;
    }
}

int TTransStepMath::parseLine(TTransStepMathEntry& entry, const TString& text, int position)
{
    // A line without a condition must end up unconditional whatever the entry held before. When 0
    // is returned the entry may be partly filled, and the caller has to discard it, as parse does.
    entry.comparison = kCompareNone;
    const RuleText rt{text.c_str(), text.length()};
    if (position < 1 || position > rt.length)
        return 0;
    const int start = position - 1;
    int cur = start;

    if (rt.matches(cur, "if(")) {
        cur += 3;
        ValueOrVariable left;
        ValueOrVariable right;
        int32_t comparison = kCompareNone;
        int n = rt.readValue(cur, left);
        if (n > 0) {
            cur += n;
            n = rt.readComparison(cur, comparison);
            if (n > 0) {
                cur += n;
                n = rt.readValue(cur, right);
                if (n > 0) {
                    cur += n;
                    // The condition is stored only when both values and the operator have been
                    // read. The closing bracket is optional.
                    entry.condOperands[0] = left;
                    entry.condOperands[1] = right;
                    entry.comparison = comparison;
                    if (rt.matches(cur, ")"))
                        ++cur;
                }
            }
        }
    } else if (rt.matches(cur, "if")) {
        if (!rt.matches(cur + 2, "=")) {
            // The older form: if<left><comparison><right><code>, complete in itself.
            int c = cur + 2;
            ValueOrVariable left;
            ValueOrVariable right;
            int32_t comparison = kCompareNone;
            int n = rt.readValue(c, left);
            if (n > 0) {
                c += n;
                n = rt.readComparison(c, comparison);
                if (n > 0) {
                    c += n;
                    n = rt.readValue(c, right);
                    if (n > 0) {
                        c += n;
                        int32_t kind = -1;
                        if (rt.matches(c, "sn"))
                            kind = kRuleSkip;
                        else if (rt.matches(c, "ex"))
                            kind = kRuleExecute;
                        else if (rt.matches(c, "no"))
                            kind = kRuleNoExecute;
                        // The three codes are two characters long, hence c + 2, and nothing more
                        // is read for this line.
                        if (kind >= 0) {
                            entry.condOperands[0] = left;
                            entry.condOperands[1] = right;
                            entry.comparison = comparison;
                            entry.kind = kind;
                            return c + 2 - start;
                        }
                    }
                }
            }
            cur = c;
        }
        // "if=" assigns to the global variable named "if": read it as a statement.
    }

    // The statement.
    const bool isGoto = rt.matches(cur, "goto");
    if (isGoto || rt.matches(cur, "label")) {
        cur += isGoto ? 4 : 5;
        TString label;
        // "goto0003abc" takes 4 characters for the keyword and 7 for the field, so 11 are reported
        // as used.
        const int n = rt.readField(cur, label);
        if (n <= 0)
            return 0;
        entry.kind = isGoto ? kRuleGoto : kRuleLabel;
        entry.label = label;
        return cur + n - start;
    }
    static const struct {
        const char* keyword;
        int32_t kind;
    } kKeywords[] = {
        {"skip", kRuleSkip},
        {"sk2ip", kRuleSkipTwo},
        {"execute", kRuleExecute},
        {"noexecute", kRuleNoExecute},
    };
    // Keywords are tried before assignments, so a line starting with one of them is never taken
    // for a variable name.
    for (const auto& k : kKeywords) {
        if (rt.matches(cur, k.keyword)) {
            entry.kind = k.kind;
            return cur + static_cast<int>(std::char_traits<char>::length(k.keyword)) - start;
        }
    }

    // An assignment: target "=" value1 [operator value2].
    ValueOrVariable target;
    int n = rt.readValue(cur, target);
    if (n <= 0)
        return 0;
    // "3=7" assigns 7 to the variable with index 3, provided isVariableIndex accepts 3. For "if=5"
    // the name takes 2 characters, the sign 1 and the value 1, so 4 are used.
    if (target.kind == kValueConstant) {
        // A number names the variable with that index.
        if (!isVariableIndex(target.value))
            return 0;
        target = ValueOrVariable::variable(target.value);
    }
    cur += n;
    if (!rt.matches(cur, "="))
        return 0;
    ++cur;
    ValueOrVariable value1;
    n = rt.readValue(cur, value1);
    if (n <= 0)
        return 0;
    cur += n;
    int32_t kind = kRuleAssign;
    ValueOrVariable value2;
    // The second value is read at cur + 1, so each operator text must be exactly one character
    // long. An operator with no value behind it makes the line malformed; without an operator the
    // line ends after value1.
    for (int32_t k = kRuleAdd; k <= kRuleXor; ++k) {
        if (rt.matches(cur, ruleOperatorText(k))) {
            n = rt.readValue(cur + 1, value2);
            if (n <= 0)
                return 0;
            cur += 1 + n;
            kind = k;
            break;
        }
    }
    entry.kind = kind;
    entry.operands[0] = target;
    entry.operands[1] = value1;
    // A plain assignment gets a constant 0 here because step reads this operand for every
    // arithmetic kind, although compute ignores it for kRuleAssign.
    entry.operands[2] = kind == kRuleAssign ? ValueOrVariable::constant(0) : value2;
    return cur - start;
}

bool TTransStepMath::step(const TTransStepMathEntry& entry, TTransEvent& event) const
{
    TGlobalVariable* globals = globalsOf(event);
    if (entry.comparison != kCompareNone) {
        const int32_t left = getValueOrVariable(entry.condOperands[0], event.locals, globals);
        const int32_t right = getValueOrVariable(entry.condOperands[1], event.locals, globals);
        // False tells evaluate to go on to the next entry without acting on this one.
        if (!conditionHolds(entry.comparison, left, right))
            return false;
        if (ruleLogging(event)) {
            static const TString kSatisfied = translate("condition satisfied: %s");
            logRuleLine(event, entry, TString::format(kSatisfied, entry.describe()));
        }
    }
    if (entry.kind >= kRuleAssign && entry.kind <= kRuleXor) {
        // Both operands are read before the result is stored, so the target may also appear on the
        // right-hand side.
        const int32_t a = getValueOrVariable(entry.operands[1], event.locals, globals);
        const int32_t b = getValueOrVariable(entry.operands[2], event.locals, globals);
        const int32_t value = compute(entry.kind, a, b);
        if (entry.operands[0].kind == kValueVariable)
            setVariable(entry.operands[0].value, value, event.locals, globals);
        if (ruleLogging(event)) {
            static const TString kAssignment = translate("assignment: (%s) = %d");
            static const TString kExpression = translate("expression: (%s) = %d");
            logRuleLine(event, entry,
                        TString::format(entry.kind == kRuleAssign ? kAssignment : kExpression, entry.describe(),
                                        value));
        }
    }
    return true;
}

bool TTransStepMath::evaluate(TTransEvent& event) const
{
    // Only noexecute turns this true. Running off the end, execute, a missing label and the jump
    // limit all return false, and assignments made up to then stay in force.
    bool result = false;
    int64_t jumps = 0;
    const int n = entries_.count;
    int i = 0;
    while (i < n) {
        const TTransStepMathEntry& entry = *entries_[i];
        if (!step(entry, event)) {
            ++i;
            continue;
        }
        bool end = false;
        switch (entry.kind) {
        case kRuleGoto: {
            const Jump& jump = jumps_[static_cast<size_t>(i)];
            // A jump counts once per label of that name, so repeated labels reach kMaxJumps
            // sooner. The limit is what stops a goto that keeps returning to a label above it.
            jumps += jump.destinations;
            if (jumps > kMaxJumps) {
                if (ruleLogging(event)) {
                    static const TString kLoop = translate("Infinite Loop detected!");
                    logRuleLine(event, entry, kLoop);
                }
                return result;
            }
            if (jump.target < 0) {
                if (ruleLogging(event)) {
                    static const TString kNoDestination = translate("Error: Cannot find jump destination: \"%s\"");
                    logRuleLine(event, entry, TString::format(kNoDestination, entry.label));
                }
                return result;
            }
            // The ++i at the bottom of the loop then moves past the label, so execution resumes at
            // the entry after it.
            i = jump.target;
            break;
        }
        case kRuleSkip:
            // The ++i below is added to this: a skip at index 3 continues at 5, and sk2ip at 6.
            // Landing beyond the last entry simply ends the loop.
            i += 1;
            break;
        case kRuleSkipTwo:
            i += 2;
            break;
        case kRuleExecute:
            end = true;
            break;
        case kRuleNoExecute:
            result = true;
            end = true;
            break;
        default:
            break;
        }
        // step has already logged conditional lines and assignments, so only unconditional jumps,
        // skips and endings are logged here. entry still refers to the line just run, even though
        // i may have moved. The range test relies on the skip and execute kinds being numbered
        // consecutively.
        if (!entry.hasCondition() && (entry.kind == kRuleGoto || (entry.kind >= kRuleSkip && entry.kind <= kRuleNoExecute)) &&
            ruleLogging(event))
            logRuleLine(event, entry, entry.describeStatement());
        if (end)
            return result;
        ++i;
    }
    return result;
}

} // namespace Tr
