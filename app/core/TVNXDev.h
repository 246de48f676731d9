#pragma once

#include "foundation/TString.h"

#include <cstdint>

namespace Tr {

class MMDevIn;
class MMDevOut;

// One controller unit the unit binding knows: its two MIDI manager entries
// (which live as long as the program), its model and its serial.
struct TVNXDev {
    MMDevIn* input = nullptr;
    MMDevOut* output = nullptr;
    // Scratch mark of a binding pass: the discovery still reports the unit.
    bool seen = false;
    int32_t model = 0; // 0 deck, 1 mixer
    TString serial;
};

} // namespace Tr
