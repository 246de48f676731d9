#pragma once

#include "foundation/Exception.h"

namespace Tr {

// A MIDI port failed to open, start or work. The text is ready to show.
class EMidiError : public Exception {
public:
    explicit EMidiError(const char* message);
    explicit EMidiError(const TString& message);
    EMidiError(const EMidiError& other);
    EMidiError& operator=(const EMidiError& other);
    ~EMidiError() override;
};

} // namespace Tr
