#pragma once

#include <cstddef>

// The table of files embedded into the program at build time. Generated from
// resources/<type>/<name>.<ext>; type and name are upper-case.
namespace VnxResources {

struct Entry {
    const char* type;
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

extern const Entry table[];
extern const std::size_t tableSize;

} // namespace VnxResources
