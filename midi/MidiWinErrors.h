#pragma once

#include "foundation/TString.h"

#include <cstdint>

namespace Tr {

// The driver's text for a multimedia MIDI result ("Unspecified error" when the
// driver has none). With a prefix: prefix, "\r\n", then the text.
TString winmmErrorText(uint32_t result, bool isInput, const TString& prefix);

// Whether the driver still knows the handle as one of its devices' (false
// once the device was unplugged). A null handle counts as known.
bool driverKnowsHandle(std::uintptr_t handle, bool isInput);

// Where the device an open handle belongs to stands in the factory's list
// now (the driver tells its index; the mapper's is -1), or -1 when the driver
// does not know the handle.
int driverListIndex(std::uintptr_t handle, bool isInput);

} // namespace Tr
