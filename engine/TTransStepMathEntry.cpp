/*
 * Holds the default state of one rule and turns a rule into readable text. describe() builds on
 * describeStatement(), which picks the wording by kind, and both take their operator signs from
 * two small tables indexed by the enum values. Assignments are put together from variable names
 * and numbers, while the goto, label, skip and exit wordings go through translate().
 */
#include "engine/TTransStepMathEntry.h"

#include "foundation/Translate.h"

namespace Tr {

const char* ruleComparisonText(int32_t comparison) noexcept
{
    // The order must follow TRuleComparison, because the value is the index. kCompareNone is 6,
    // one past the last entry, so the check below gives it an empty text.
    static const char* const kTexts[] = {"<=", "==", "!=", ">=", "<", ">"};
    if (comparison < 0 || comparison > kCompareGreater)
        return "";
    return kTexts[comparison];
}

const char* ruleOperatorText(int32_t kind) noexcept
{
    static const char* const kTexts[] = {"=", "+", "-", "*", "/", "|", "&", "^"};
    if (kind < kRuleAssign || kind > kRuleXor)
        return "";
    return kTexts[kind];
}

TTransStepMathEntry::TTransStepMathEntry()
{
    reset();
}

TTransStepMathEntry::~TTransStepMathEntry() = default;

void TTransStepMathEntry::reset()
{
    line = -1;
    text.clear();
    kind = kRuleAssign;
    // Index 1 is the variable "pp", so a fresh rule describes itself as "pp=0".
    operands[0] = ValueOrVariable::variable(1);
    operands[1] = ValueOrVariable::constant(0);
    operands[2] = ValueOrVariable::constant(0);
    label.clear();
    comparison = kCompareNone;
    for (auto& c : condOperands)
        c = ValueOrVariable::constant(0);
}

TString TTransStepMathEntry::describeStatement() const
{
    switch (kind) {
    case kRuleAssign:
        return valueOrVariableText(operands[0]) + "=" + valueOrVariableText(operands[1]);
    case kRuleAdd:
    case kRuleSubtract:
    case kRuleMultiply:
    case kRuleDivide:
    case kRuleOr:
    case kRuleAnd:
    case kRuleXor:
        return valueOrVariableText(operands[0]) + "=" + valueOrVariableText(operands[1]) + ruleOperatorText(kind) +
               valueOrVariableText(operands[2]);
    case kRuleGoto: {
        // A function-local static: translated on the first call that gets here, then kept for the
        // rest of the run. The other translated wordings work the same way.
        static const TString kGoto = translate("Goto \"%s\"");
        return TString::format(kGoto, label);
    }
    case kRuleLabel: {
        static const TString kLabel = translate("Label \"%s\"");
        return TString::format(kLabel, label);
    }
    case kRuleSkip: {
        static const TString kSkip = translate("skip next rule");
        return kSkip;
    }
    case kRuleSkipTwo: {
        static const TString kSkipTwo = translate("skip next 2 rules");
        return kSkipTwo;
    }
    case kRuleExecute: {
        static const TString kExecute = translate("exit rules, execute Outgoing Action");
        return kExecute;
    }
    case kRuleNoExecute: {
        static const TString kNoExecute = translate("exit rules, skip Outgoing Action");
        return kNoExecute;
    }
    default:
        return TString("invalid");
    }
}

TString TTransStepMathEntry::describe() const
{
    if (!hasCondition())
        return describeStatement();
    static const TString kIf = translate("if %s then %s");
    TString condition =
        valueOrVariableText(condOperands[0]) + ruleComparisonText(comparison) + valueOrVariableText(condOperands[1]);
    return TString::format(kIf, condition, describeStatement());
}

} // namespace Tr
