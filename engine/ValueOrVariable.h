#pragma once

#include "engine/TransVariables.h"
#include "foundation/TString.h"

#include <cstdint>

namespace Tr {

struct TTransContext;

constexpr int32_t kValueConstant = 0;
constexpr int32_t kValueVariable = 1;

// A parameter that is either a constant or a reference to a variable.
struct ValueOrVariable {
    int32_t kind = kValueConstant; // kValueConstant or kValueVariable
    int32_t value = 0;             // the constant, or the variable index 0 to 369

    static ValueOrVariable constant(int32_t v) noexcept { return ValueOrVariable{kValueConstant, v}; }
    static ValueOrVariable variable(int32_t index) noexcept { return ValueOrVariable{kValueVariable, index}; }
    bool isVariable() const noexcept { return kind == kValueVariable; }
    bool operator==(const ValueOrVariable& o) const noexcept { return kind == o.kind && value == o.value; }
    bool operator!=(const ValueOrVariable& o) const noexcept { return !(*this == o); }
};

// Kind 1: the variable's current value; kind 0: the constant; any other kind: 0.
int32_t getValueOrVariable(const ValueOrVariable& p, const int32_t* locals, const TGlobalVariable* globals) noexcept;

// Through a context (its locals and its params' globals); here any kind other
// than 1 reads the stored number.
int32_t getValueOrVariable(const ValueOrVariable& p, const TTransContext& context) noexcept;

// Reads a value at a 1-based position: two characters naming a variable (either
// case) give a variable and 2; otherwise the integer parseIntegerAt reads there
// and its length (0 when there is none, with the constant 0).
int parseValueOrVariable(const TString& text, int position, ValueOrVariable& out);
int parseValueOrVariable(const char* text, int position, ValueOrVariable& out);

// The text form inside action texts: the decimal constant, the variable's
// name, or empty for any other kind.
TString valueOrVariableText(const ValueOrVariable& p);

// For descriptions: a variable reads its current value when a context is given
// and its name otherwise; any other kind shows the stored number.
TString describeValueOrVariable(const ValueOrVariable& p, const TTransContext* context);

} // namespace Tr
