/*
 * Stores the file name for file actions and reads the front of their text; a derived fromText
 * continues after the returned character count.
 */
#include "engine/TTransFileOutActionBase.h"

#include "engine/LengthPrefixedField.h"
#include "foundation/Exception.h"
#include "foundation/Translate.h"

namespace Tr {

namespace {

const TString& textCorruptAction()
{
    static const TString text = translate("corrupt action");
    return text;
}

} // namespace

TTransFileOutActionBase::TTransFileOutActionBase(int32_t owner) : TTransAction(owner) {}

TTransFileOutActionBase::~TTransFileOutActionBase() = default;

void TTransFileOutActionBase::assign(const TTransAction& other)
{
    if (const TTransFileOutActionBase* source = dynamic_cast<const TTransFileOutActionBase*>(&other))
        fileName = source->fileName;
}

int TTransFileOutActionBase::fromText(const TString& text)
{
    // The tag comes from the derived class, so one check serves each of them.
    if (text.length() < 6 || !text.startsWith(getTag()))
        throw Exception(textCorruptAction());
    TString field;
    // Position 5, counted from 1, assumes a four-character tag, as does the 4 added below.
    const int used = readLengthPrefixedField(text, 5, field);
    fileName = field;
    return 4 + used;
}

} // namespace Tr
