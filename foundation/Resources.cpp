/*
 * Finds embedded resources by a linear search of the built-in table and describes them through
 * records that point straight at the table's bytes. A handle from findResource goes to
 * loadResourceData, which fills the record; freeResourceData resets it. No bytes are copied or
 * released.
 */
#include "foundation/Resources.h"

#include "resources/ResourceTable.h"

#include <cctype>

namespace Tr {

namespace {

// A handle is the address of its table entry; EmbeddedResource stays an
// opaque type for callers.
const EmbeddedResource* toHandle(const VnxResources::Entry* entry)
{
    return reinterpret_cast<const EmbeddedResource*>(entry);
}

const VnxResources::Entry* toEntry(const EmbeddedResource* handle)
{
    return reinterpret_cast<const VnxResources::Entry*>(handle);
}

bool sameIgnoringCase(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        // toupper needs a value in the unsigned char range, so a negative char is cast first.
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
            return false;
    }
    // At least one text has ended here; they match only if both have, so "AB" differs from "ABC".
    return *a == *b;
}

} // namespace

const EmbeddedResource* findResource(const char* type, const char* name)
{
    if (type == nullptr || name == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < VnxResources::tableSize; ++i) {
        const VnxResources::Entry& entry = VnxResources::table[i];
        // Type and name must both match; with duplicates the first entry wins.
        if (sameIgnoringCase(entry.type, type) && sameIgnoringCase(entry.name, name))
            return toHandle(&entry);
    }
    return nullptr;
}

bool loadResourceData(const EmbeddedResource* resource, ResourceData& record)
{
    if (resource == nullptr) {
        record = ResourceData();
        return false;
    }
    const VnxResources::Entry* entry = toEntry(resource);
    record.handle = resource;
    record.data = entry->data;
    record.size = entry->size;
    // The embedded bytes live as long as the program: nothing to lock.
    return true;
}

void freeResourceData(ResourceData& record)
{
    if (record.handle == nullptr && record.data == nullptr)
        return;
    record = ResourceData();
}

} // namespace Tr
