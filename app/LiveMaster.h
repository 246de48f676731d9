#pragma once

#include "app/core/TCXMaster.h"

namespace Tr {

// The master while it exists and was not destroyed, else null: the window
// outlives the master at the end, and must not make it again.
inline TCXMaster* liveMaster()
{
    return TCXMaster::isAlive() ? TCXMaster::getInstance() : nullptr;
}

// The command line holds "close".
inline bool closeRequested()
{
    TCXMaster* master = liveMaster();
    return master != nullptr && master->isCloseRequested();
}

} // namespace Tr
