#include "foundation/THashStringSet.h"

#include <atomic>

namespace Tr {

namespace {

// Constant-initialised, so sets made during static initialisation share it too.
std::atomic<int> nextIdentifier{1};

} // namespace

THashStringSet::THashStringSet() = default;

THashStringSet::~THashStringSet() = default;

int THashStringSet::getId(const TString& text, bool create)
{
    TString key = text.toUpperCase();
    auto it = ids_.find(key);
    if (it != ids_.end())
        return it->second;
    if (!create)
        return 0;
    int id = nextIdentifier.fetch_add(1, std::memory_order_relaxed);
    ids_.emplace(key, id);
    return id;
}

} // namespace Tr
