#pragma once

#include "foundation/TString.h"

#include <cstdint>

namespace Tr {

class TMidiAlias;
class TMidiAliasList;
class TMidiAliasChangeListener;

// What the MIDI manager needs of the owner of all aliases: the aliases to
// resolve, the aliases that name one device, and change notification.
class TMidiAliasProvider {
public:
    virtual int getAliasCount() = 0;
    virtual TMidiAlias* getAliasAt(int index) = 0;
    // Clears the list, then adds every alias of the kind whose device name
    // equals the text exactly.
    virtual void collectAliasesForDevice(const TString& deviceName, int32_t kind, TMidiAliasList& out) = 0;
    virtual void addListener(TMidiAliasChangeListener* listener) = 0;
    virtual void removeListener(TMidiAliasChangeListener* listener) = 0;

protected:
    ~TMidiAliasProvider() = default;
};

} // namespace Tr
