#include "engine/LengthPrefixedField.h"

#include "foundation/Exception.h"

namespace Tr {

int readLengthPrefixedField(const TString& text, int position, TString& field)
{
    const int total = text.length();
    if (position < 1 || position > total + 1)
        throw Exception("Wrong string format");
    const int available = total - (position - 1);
    if (available < 4)
        throw Exception("Wrong string format");
    const int length = text.substring(position - 1, 4).hexToInt();
    if (length < 0 || length > available - 4)
        throw Exception("Wrong string format");
    field = text.substring(position - 1 + 4, length);
    return length + 4;
}

void writeLengthPrefixedField(TString& text, const TString& field)
{
    const int length = field.length();
    if (length > kMaxLengthPrefixedField)
        throw Exception(TString::format("Text field too long (%d characters, at most 65535)", length));
    text += TString::fromHex(length, 4, 4);
    text += field;
}

} // namespace Tr
