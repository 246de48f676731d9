/*
 * Relays a report to the parent within the same call, or drops it when the parent is null.
 */
#include "engine/TCascadedErrorMessageHandler.h"

namespace Tr {

void TCascadedErrorMessageHandler::reportError(int source, int code, const TString& message)
{
    if (parent_ != nullptr)
        parent_->reportError(source, code, message);
}

} // namespace Tr
