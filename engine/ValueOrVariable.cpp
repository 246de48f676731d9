/*
 * Reads, resolves and prints parameters that are either a number or a variable.
 * parseValueOrVariable() and valueOrVariableText() are the two directions of the stored form,
 * while getValueOrVariable() fetches the current number at run time through the variable
 * functions.
 */
#include "engine/ValueOrVariable.h"

#include "engine/TGlobalTranslateParams.h"
#include "engine/TTransContext.h"

namespace Tr {

int32_t getValueOrVariable(const ValueOrVariable& p, const int32_t* locals, const TGlobalVariable* globals) noexcept
{
    if (p.kind == kValueVariable)
        return getVariable(p.value, locals, globals);
    if (p.kind == kValueConstant)
        return p.value;
    return 0;
}

int32_t getValueOrVariable(const ValueOrVariable& p, const TTransContext& context) noexcept
{
    if (p.kind != kValueVariable)
        return p.value;
    // Without params there are no globals: global variables then read 0, while locals still come
    // from the context.
    const TGlobalVariable* globals = context.params != nullptr ? context.params->globals : nullptr;
    return getVariable(p.value, context.locals, globals);
}

int parseValueOrVariable(const char* text, int position, ValueOrVariable& out)
{
    if (text == nullptr || position < 1) {
        out = ValueOrVariable();
        return 0;
    }
    // The name is tried first. Names begin with a letter, so a decimal number is never taken for
    // one. The lookup counts from 0, hence the minus one.
    int index = variableIndexFromText(text, position - 1);
    if (index >= 0) {
        out = ValueOrVariable::variable(index);
        return 2;
    }
    int value = 0;
    int used = parseIntegerAt(text, position, value);
    out = ValueOrVariable::constant(used > 0 ? value : 0);
    return used;
}

int parseValueOrVariable(const TString& text, int position, ValueOrVariable& out)
{
    return parseValueOrVariable(text.c_str(), position, out);
}

TString valueOrVariableText(const ValueOrVariable& p)
{
    if (p.kind == kValueConstant)
        return TString::fromInt(p.value);
    if (p.kind == kValueVariable)
        return variableName(p.value);
    return TString();
}

TString describeValueOrVariable(const ValueOrVariable& p, const TTransContext* context)
{
    if (p.kind == kValueVariable) {
        // If "pp" holds 7, this shows "7"; without a context the text is "pp".
        if (context != nullptr)
            return TString::fromInt(getValueOrVariable(p, *context));
        return variableName(p.value);
    }
    return TString::fromInt(p.value);
}

} // namespace Tr
