#pragma once

namespace Tr {

// Hands both MIDI port layers to the MIDI manager, in their fixed order:
// virtual ports first, system ports second. Called once at start, before the
// manager is made; calling it again changes nothing.
void registerMidiPortLayers();

} // namespace Tr
