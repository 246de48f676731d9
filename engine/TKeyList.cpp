/*
 * Deletes the owned events one by one before the list forgets their pointers.
 */
#include "engine/TKeyList.h"

namespace Tr {

TKeyList::~TKeyList()
{
    deleteAll();
}

void TKeyList::deleteAll()
{
    for (int i = 0; i < count; ++i) {
        delete items[i];
        items[i] = nullptr;
    }
    removeAll();
}

} // namespace Tr
