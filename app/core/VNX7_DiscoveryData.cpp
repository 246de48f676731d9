/*
 * Checks a record's completeness and its ports' presence.
 */
#include "app/core/VNX7_DiscoveryData.h"

#include "midi/MMDevIn.h"
#include "midi/MMDevOut.h"

namespace Tr {

bool VNX7_DiscoveryData::isUsable() const
{
    // The null tests must precede the isPresent() calls.
    return isComplete() && input != nullptr && output != nullptr && input->isPresent() && output->isPresent();
}

} // namespace Tr
