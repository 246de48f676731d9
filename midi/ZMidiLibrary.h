#pragma once

namespace Tr {

// Whether the virtual MIDI bus library can be used. Probed once per process
// and remembered; without it every virtual-port operation does nothing.
bool isDriverLibraryAvailable();

// Tests: forget the remembered answer, so the next call probes again.
void resetDriverLibraryProbe();

} // namespace Tr
