#pragma once

#include "foundation/TString.h"
#include "foundation/ZList.h"
#include "midi/TMidiAlias.h"

namespace Tr {

// A list of aliases that owns none of them (the alias manager owns them all).
class TMidiAliasList : public ZList<TMidiAlias*> {
public:
    TMidiAliasList();
    TMidiAliasList(const TMidiAliasList& other);
    TMidiAliasList& operator=(const TMidiAliasList& other);
    ~TMidiAliasList() override;

    // Ignores null; appends the alias unless the list holds that pointer.
    virtual void addUnique(TMidiAlias* alias);

    void addAllUnique(const TMidiAliasList& other);
    void assign(const TMidiAliasList& other);
    TMidiAlias* at(int index) const { return items[index]; }
    bool containsDeviceIndex(int32_t deviceIndex) const;
    bool containsName(const TString& name, int32_t kind) const;
};

// The names of the list's aliases whose kind is not None, separated by ", "
// (a name with a comma in double quotes), for log and display texts.
TString aliasListToText(const TMidiAliasList& list);

} // namespace Tr
