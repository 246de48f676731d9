/*
 * Sets up a JUCE text editor to wrap words and refuse typing.
 */
#include "app/MultilineLabel.h"

namespace Tr {

MultilineLabel::MultilineLabel()
{
    setMultiLine(true, true);
    setReadOnly(true);
}

MultilineLabel::~MultilineLabel() = default;

} // namespace Tr
