#pragma once

#include <cstdint>
#include <string>

namespace Tr {

// A hash of a text that comes out the same in every run and on every machine
// (32-bit FNV-1a), for names made from paths and other texts that must stay
// the same from one start to the next.
inline std::uint32_t stableHash(const std::string& text)
{
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

} // namespace Tr
