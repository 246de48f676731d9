#pragma once

#include "foundation/TString.h"

#include <map>

namespace Tr {

// Maps names, compared ignoring case, to integer identifiers. Identifiers are
// drawn from one counter shared by every set in the process, starting at 1, so
// an identifier is never handed out twice, not even by two different sets.
// The counter is thread-safe; one set is used by one thread at a time.
class THashStringSet {
public:
    THashStringSet();
    virtual ~THashStringSet();

    // Identifier of the name; an unknown name gets a fresh one when create is
    // true, otherwise the result is 0.
    int getId(const TString& text, bool create);

private:
    std::map<TString, int> ids_;
};

} // namespace Tr
