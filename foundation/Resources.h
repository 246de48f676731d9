#pragma once

#include <cstddef>

namespace Tr {

// A resource embedded into the program: found by type and name (compared
// ignoring case), e.g. ("PNG", "BACKGROUND") for resources/png/background.png.
struct EmbeddedResource;

// A loaded resource: the handle it came from, its bytes and their count.
struct ResourceData {
    const EmbeddedResource* handle = nullptr;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// The resource of that type and name, or null when there is none.
const EmbeddedResource* findResource(const char* type, const char* name);

// Fills the record from a resource found with findResource. True when the
// data is there (or the resource is empty); on failure the record is cleared.
bool loadResourceData(const EmbeddedResource* resource, ResourceData& record);

// Releases the resource and clears the record; an empty record is left alone.
void freeResourceData(ResourceData& record);

} // namespace Tr
