#pragma once

#include "engine/ValueOrVariable.h"
#include "foundation/TString.h"

#include <cstdint>

namespace Tr {

// Statement kinds of a rule.
enum TRuleKind : int32_t {
    kRuleAssign = 0,   // target = value1
    kRuleAdd = 1,      // target = value1 + value2
    kRuleSubtract = 2, // target = value1 - value2
    kRuleMultiply = 3, // target = value1 * value2
    kRuleDivide = 4,   // target = value1 / value2
    kRuleOr = 5,       // target = value1 | value2
    kRuleAnd = 6,      // target = value1 & value2
    kRuleXor = 7,      // target = value1 ^ value2
    kRuleGoto = 8,
    kRuleLabel = 9,
    kRuleSkip = 10,      // skip the next rule
    kRuleSkipTwo = 11,   // skip the next two rules
    kRuleExecute = 12,   // end the rules; the outgoing action runs
    kRuleNoExecute = 13, // end the rules; the outgoing action does not run
};

// Comparisons of a rule's condition.
enum TRuleComparison : int32_t {
    kCompareLessEqual = 0,
    kCompareEqual = 1,
    kCompareNotEqual = 2,
    kCompareGreaterEqual = 3,
    kCompareLess = 4,
    kCompareGreater = 5,
    kCompareNone = 6, // no condition: always holds
};

// "<=", "==", ... for 0 to 5; empty otherwise.
const char* ruleComparisonText(int32_t comparison) noexcept;
// "=", "+", ... for the kinds 0 to 7; empty otherwise.
const char* ruleOperatorText(int32_t kind) noexcept;

// One rule of a translator.
class TTransStepMathEntry {
public:
    TTransStepMathEntry();
    virtual ~TTransStepMathEntry();

    int32_t line = -1;
    TString text; // unused
    int32_t kind = kRuleAssign;
    // [0] the target variable of an assignment, [1] the first, [2] the second value.
    ValueOrVariable operands[3];
    TString label; // of goto and label
    int32_t comparison = kCompareNone;
    // [0] and [1] are the sides of the condition; [2] is unused.
    ValueOrVariable condOperands[3];

    // Back to the state of a new entry.
    void reset();
    bool hasCondition() const noexcept { return comparison != kCompareNone; }

    // The statement alone, e.g. "oo=pp+1" or "Goto \"done\"".
    TString describeStatement() const;
    // With the condition: "if pp==1 then oo=pp+1".
    TString describe() const;
};

} // namespace Tr
