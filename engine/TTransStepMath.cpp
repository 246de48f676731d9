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

int readComparison(const TString& text, int position, int32_t& comparison)
{
    for (int32_t c = kCompareLessEqual; c <= kCompareGreater; ++c) {
        const char* op = ruleComparisonText(c);
        if (text.matchesAt(op, position)) {
            comparison = c;
            return static_cast<int>(std::char_traits<char>::length(op));
        }
    }
    return 0;
}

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
    default:
        return false;
    }
}

// 32-bit two's-complement arithmetic that wraps instead of overflowing.
int32_t compute(int32_t kind, int32_t a, int32_t b) noexcept
{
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
    entries_.deleteAll();
    jumps_.clear();
}

void TTransStepMath::add(TTransStepMathEntry* entry)
{
    if (entry == nullptr)
        return;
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
        j.target = i;
        ++j.destinations;
    }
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
        int p = 4 + readLengthPrefixedField(text, 5, source);
        if (length - p < 4)
            throwCorruptRule();
        const int count = text.substring(p, 4).hexToInt();
        p += 4;
        if (count < 0)
            throwCorruptRule();
        for (int k = 0; k < count; ++k) {
            auto* entry = new TTransStepMathEntry();
            const int used = parseLine(*entry, text, p + 1);
            if (used <= 0) {
                delete entry;
                throwCorruptRule();
            }
            p += used;
            entries_.add(entry);
        }
        sourceText_ = source;
        rebuildJumps();
        return p;
    } catch (...) {
        clear();
        throw;
    }
}

int TTransStepMath::parseLine(TTransStepMathEntry& entry, const TString& text, int position)
{
    entry.comparison = kCompareNone;
    if (position < 1 || position > text.length())
        return 0;
    int cur = position;

    if (text.matchesAt("if(", cur)) {
        cur += 3;
        ValueOrVariable left;
        ValueOrVariable right;
        int32_t comparison = kCompareNone;
        int n = parseValueOrVariable(text, cur, left);
        if (n > 0) {
            cur += n;
            n = readComparison(text, cur, comparison);
            if (n > 0) {
                cur += n;
                n = parseValueOrVariable(text, cur, right);
                if (n > 0) {
                    cur += n;
                    entry.condOperands[0] = left;
                    entry.condOperands[1] = right;
                    entry.comparison = comparison;
                    if (text.matchesAt(")", cur))
                        ++cur;
                }
            }
        }
    } else if (text.matchesAt("if", cur)) {
        if (!text.matchesAt("=", cur + 2)) {
            // The older form: if<left><comparison><right><code>, complete in itself.
            int c = cur + 2;
            ValueOrVariable left;
            ValueOrVariable right;
            int32_t comparison = kCompareNone;
            int n = parseValueOrVariable(text, c, left);
            if (n > 0) {
                c += n;
                n = readComparison(text, c, comparison);
                if (n > 0) {
                    c += n;
                    n = parseValueOrVariable(text, c, right);
                    if (n > 0) {
                        c += n;
                        int32_t kind = -1;
                        if (text.matchesAt("sn", c))
                            kind = kRuleSkip;
                        else if (text.matchesAt("ex", c))
                            kind = kRuleExecute;
                        else if (text.matchesAt("no", c))
                            kind = kRuleNoExecute;
                        if (kind >= 0) {
                            entry.condOperands[0] = left;
                            entry.condOperands[1] = right;
                            entry.comparison = comparison;
                            entry.kind = kind;
                            return c + 2 - position;
                        }
                    }
                }
            }
            cur = c;
        }
        // "if=" assigns to the global variable named "if": read it as a statement.
    }

    // The statement.
    if (text.matchesAt("goto", cur) || text.matchesAt("label", cur)) {
        const bool isGoto = text.matchesAt("goto", cur);
        cur += isGoto ? 4 : 5;
        TString label;
        try {
            cur += readLengthPrefixedField(text, cur, label);
        } catch (const Exception&) {
            return 0;
        }
        entry.kind = isGoto ? kRuleGoto : kRuleLabel;
        entry.label = label;
        return cur - position;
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
    for (const auto& k : kKeywords) {
        if (text.matchesAt(k.keyword, cur)) {
            entry.kind = k.kind;
            return cur + static_cast<int>(std::char_traits<char>::length(k.keyword)) - position;
        }
    }

    // An assignment: target "=" value1 [operator value2].
    ValueOrVariable target;
    int n = parseValueOrVariable(text, cur, target);
    if (n <= 0)
        return 0;
    if (target.kind == kValueConstant) {
        // A number names the variable with that index.
        if (!isVariableIndex(target.value))
            return 0;
        target = ValueOrVariable::variable(target.value);
    }
    cur += n;
    if (!text.matchesAt("=", cur))
        return 0;
    ++cur;
    ValueOrVariable value1;
    n = parseValueOrVariable(text, cur, value1);
    if (n <= 0)
        return 0;
    cur += n;
    int32_t kind = kRuleAssign;
    ValueOrVariable value2;
    for (int32_t k = kRuleAdd; k <= kRuleXor; ++k) {
        if (text.matchesAt(ruleOperatorText(k), cur)) {
            n = parseValueOrVariable(text, cur + 1, value2);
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
    entry.operands[2] = kind == kRuleAssign ? ValueOrVariable::constant(0) : value2;
    return cur - position;
}

bool TTransStepMath::step(const TTransStepMathEntry& entry, TTransEvent& event) const
{
    TGlobalVariable* globals = globalsOf(event);
    if (entry.comparison != kCompareNone) {
        const int32_t left = getValueOrVariable(entry.condOperands[0], event.locals, globals);
        const int32_t right = getValueOrVariable(entry.condOperands[1], event.locals, globals);
        if (!conditionHolds(entry.comparison, left, right))
            return false;
        if (ruleLogging(event)) {
            static const TString kSatisfied = translate("condition satisfied: %s");
            logRuleLine(event, entry, TString::format(kSatisfied, entry.describe()));
        }
    }
    if (entry.kind >= kRuleAssign && entry.kind <= kRuleXor) {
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
            i = jump.target;
            break;
        }
        case kRuleSkip:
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
