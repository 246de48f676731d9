/*
 * Keeps a list of alias pointers in which the unique adds let an alias in once, and turns such a
 * list into text. Assignment empties the list and refills it through those same adds, so nulls and
 * repeats in the source are dropped on the way. The aliases themselves are not deleted here.
 */
#include "midi/TMidiAliasList.h"

namespace Tr {

TMidiAliasList::TMidiAliasList() = default;

TMidiAliasList::TMidiAliasList(const TMidiAliasList& other) : ZList<TMidiAlias*>(other) {}

TMidiAliasList& TMidiAliasList::operator=(const TMidiAliasList& other)
{
    if (this != &other)
        assign(other);
    return *this;
}

TMidiAliasList::~TMidiAliasList() = default;

void TMidiAliasList::addUnique(TMidiAlias* alias)
{
    if (alias == nullptr)
        return;
    addIfAbsent(alias);
}

void TMidiAliasList::addAllUnique(const TMidiAliasList& other)
{
    if (&other == this)
        return;
    const int needed = count + other.count;
    // Room is reserved for the case that no alias is in both lists; duplicates merely leave some
    // of it unused.
    if (needed > capacity)
        setCapacity(needed, true);
    for (int i = 0; i < other.count; ++i)
        addUnique(other.items[i]);
}

void TMidiAliasList::assign(const TMidiAliasList& other)
{
    if (&other == this)
        return;
    removeAll();
    addAllUnique(other);
}

// Compares the resolved index alone and not the kind, so an input alias and an output alias
// resolved to index 2 both match 2.
bool TMidiAliasList::containsDeviceIndex(int32_t deviceIndex) const
{
    for (int i = 0; i < count; ++i)
        if (items[i] != nullptr && items[i]->getResolvedIndex() == deviceIndex)
            return true;
    return false;
}

bool TMidiAliasList::containsName(const TString& name, int32_t kind) const
{
    for (int i = 0; i < count; ++i)
        if (items[i] != nullptr && items[i]->getKind() == kind && items[i]->hasName(name))
            return true;
    return false;
}

TString aliasListToText(const TMidiAliasList& list)
{
    TString text;
    for (int i = 0; i < list.count; ++i) {
        const TMidiAlias* alias = list.items[i];
        if (alias == nullptr || alias->getKind() == TMidiAlias::None)
            continue;
        const TString name = alias->getName();
        // Without the quotes, the comma in a name such as Bus 1,2 would read like the separator
        // between two names.
        if (name.indexOfChar(',') >= 0) {
            text += '"';
            text += name;
            text += '"';
        } else {
            text += name;
        }
        if (i != list.count - 1)
            text += ", ";
    }
    return text;
}

} // namespace Tr
