#pragma once

#include "foundation/TString.h"

namespace Tr {

// Receives finished log lines.
class TLogListener {
public:
    virtual void log(const TString& text) = 0;

protected:
    ~TLogListener() = default;
};

} // namespace Tr
