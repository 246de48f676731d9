/*
 * Keeps one process-wide table of action types keyed by tag and makes actions from the tag that
 * starts a text. Registering copies a record in under the mutex and looking up copies it out under
 * the same mutex. Creating an action works on that copy, so the creator and onCreated run with the
 * lock released and may use the registry themselves.
 */
#include "engine/ActionTypeRegistry.h"

#include "engine/TTransAction.h"

#include <map>
#include <mutex>
#include <string>

namespace Tr {

namespace {

struct Registry {
    std::mutex lock;
    std::map<std::string, TActionTypeInfo> types;
};

// Created on first use, so a registration from any file's static
// initialization finds it ready.
Registry& registry()
{
    static Registry* instance = new Registry(); // never destroyed: registrations may come late
    return *instance;
}

std::string lookupKey(const TString& text)
{
    int n = text.length() < 4 ? text.length() : 4;
    return std::string(text.c_str(), static_cast<size_t>(n));
}

} // namespace

void registerActionType(const TActionTypeInfo& record)
{
    // The size decides which fields are read: a record of size 16 has its type copied, while usage
    // stays 0.
    if (record.size < kActionTypeInfoMinSize || record.tag == nullptr)
        return;
    int32_t size = record.size > kActionTypeInfoFullSize ? kActionTypeInfoFullSize : record.size;
    TActionTypeInfo stored{};
    stored.size = size;
    // Only the pointer is kept, so the tag's characters must outlive the registry's use of them.
    stored.tag = record.tag;
    stored.creator = record.creator;
    if (size >= kActionTypeInfoTypeEnd)
        stored.type = record.type;
    if (size >= kActionTypeInfoFullSize)
        stored.usage = record.usage;

    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.types[std::string(record.tag)] = stored;
}

bool findActionType(const TString& tag, TActionTypeInfo& info)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.types.find(lookupKey(tag));
    if (it == r.types.end())
        return false;
    info = it->second;
    return true;
}

TTransAction* createActionFromText(const TString& text, int32_t owner)
{
    TActionTypeInfo info{};
    if (!findActionType(text, info) || info.creator == nullptr)
        return nullptr;
    TTransAction* action = info.creator(owner);
    if (action != nullptr)
        action->onCreated();
    return action;
}

} // namespace Tr
