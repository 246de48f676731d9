#pragma once

#include "midi/TMidiAliasManager.h"

namespace Tr {

// Holds the alias manager's change notifications back for its scope, also
// when an exception passes; the end of the scope sends one when anything
// changed.
class AliasUpdateScope {
public:
    AliasUpdateScope() : aliases(TMidiAliasManager::getInstance()) { aliases->beginUpdate(); }
    ~AliasUpdateScope() { aliases->endUpdate(); }
    AliasUpdateScope(const AliasUpdateScope&) = delete;
    AliasUpdateScope& operator=(const AliasUpdateScope&) = delete;

private:
    TMidiAliasManager* aliases;
};

} // namespace Tr
