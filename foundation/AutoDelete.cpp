#include "foundation/AutoDelete.h"

#include <algorithm>
#include <vector>

namespace Tr {

namespace {

// Created by the first registration, deleted by deleteAll.
std::vector<AutoDelete*>* registry = nullptr;
bool deleting = false;

} // namespace

AutoDelete::AutoDelete()
{
    registerObject(this);
}

AutoDelete::~AutoDelete()
{
    // Blank the entry rather than remove it: deleteAll may be walking the
    // registry by index right now (a singleton deleting another one).
    if (registry == nullptr)
        return;
    for (AutoDelete*& entry : *registry) {
        if (entry == this)
            entry = nullptr;
    }
}

void AutoDelete::registerObject(AutoDelete* object)
{
    if (deleting || object == nullptr)
        return;
    if (registry == nullptr)
        registry = new std::vector<AutoDelete*>();
    if (std::find(registry->begin(), registry->end(), object) == registry->end())
        registry->push_back(object);
}

void AutoDelete::unregister(AutoDelete* object)
{
    if (deleting || registry == nullptr)
        return;
    registry->erase(std::remove(registry->begin(), registry->end(), object), registry->end());
}

bool AutoDelete::hasObjects()
{
    return registry != nullptr && !registry->empty();
}

void AutoDelete::deleteAll()
{
    if (registry == nullptr || deleting)
        return;
    deleting = true;
    // Registration is ignored during the walk, so the size cannot change.
    for (std::size_t i = 0; i < registry->size(); ++i) {
        AutoDelete* object = (*registry)[i];
        if (object == nullptr)
            continue;
        (*registry)[i] = nullptr;
        delete object;
    }
    registry->clear();
    deleting = false;
    delete registry;
    registry = nullptr;
}

} // namespace Tr
