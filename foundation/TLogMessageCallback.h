#pragma once

#include "foundation/TString.h"

namespace Tr {

// The one receiver of the program log's lines, called on the log thread, one
// line at a time, in the order the lines were queued.
class TLogMessageCallback {
public:
    virtual void logMessage(const TString& text) = 0;

protected:
    ~TLogMessageCallback() = default;
};

} // namespace Tr
