#pragma once

#include "foundation/TString.h"

#include <cstdint>

namespace Tr {

class TTransAction;

// Makes an empty action of one type for the given role (kActionIncoming or kActionOutgoing).
using TActionCreator = TTransAction* (*)(int32_t owner);

// One registration. size says how much of the record the registering code
// filled, counted in the record's 32-bit layout: 12 covers size, tag and
// creator, 16 adds type, 20 (kActionTypeInfoFullSize) adds usage.
struct TActionTypeInfo {
    int32_t size;
    const char* tag; // four characters, e.g. "MID1" or "Key "
    TActionCreator creator;
    int32_t type;
    int32_t usage;
};

constexpr int32_t kActionTypeInfoMinSize = 12;
constexpr int32_t kActionTypeInfoTypeEnd = 16;
constexpr int32_t kActionTypeInfoFullSize = 20;

// Stores the record under its tag; a later registration of the same tag
// replaces the earlier one. Records smaller than 12 (or without a tag) are
// ignored; parts beyond the given size read as 0. The registry comes into
// being with its first registration, so files may register in any order,
// also during static initialization.
void registerActionType(const TActionTypeInfo& record);

// Looks the first four characters of the text up (a shorter text unchanged)
// and makes an action of that type with its onCreated called; null when the
// tag is not registered. The caller then fills it with fromText.
TTransAction* createActionFromText(const TString& text, int32_t owner);

// The stored record for a tag (with size, type and usage as registered).
bool findActionType(const TString& tag, TActionTypeInfo& info);

// Registers every action type of the engine. Static libraries leave out
// object files nobody references, so self-registration alone cannot be relied
// on: the program calls this once at start. Calling it again does nothing.
void registerBuiltInActionTypes();

} // namespace Tr
