#pragma once

// Names of the controller's unit models and of what belongs to their slots:
// two deck slots (model 0, "VNX.7d") and one mixer slot (model 1, "VNX.7m").

#include "foundation/TString.h"

namespace Tr {

constexpr int kModelDeck = 0;
constexpr int kModelMixer = 1;
constexpr int kModelCount = 2;

// 2 for the deck, 1 for the mixer; any other model throws Exception
// "unknown type: <model>".
int slotsPerModel(int model);

// "VNX.7d", "VNX.7m", otherwise "Unknown".
TString unitModelName(int model);

// The file name of a slot's unit image: "VNX7D" and the slot number for the
// deck, "VNX7M" alone for the mixer, the slot number alone for any other
// model; then "Exists.png" or "NotExists.png".
TString unitImageName(int model, int slot, bool exists);

// The alias of a slot's port: "From VNX.7d" (input) or "To VNX.7d" (output)
// for the deck, likewise "VNX.7m" for the mixer, followed for slot >= 0 by a
// blank and slot + 1; slot -1 gives the slot-less alias. Other models give
// an empty name.
TString unitAliasName(int model, int slot, bool input);

} // namespace Tr
