/*
 * Gives each callback an empty body, so a listener overrides just the events it cares about and
 * the manager can call them all without checking.
 */
#include "midi/MidiManagerDeviceControlListener.h"

namespace Tr {

void MidiManagerDeviceControlListener::beforeOpen(int, bool) {}

void MidiManagerDeviceControlListener::deviceStateChanged(int, bool) {}

void MidiManagerDeviceControlListener::beforeClose(int, bool) {}

void MidiManagerDeviceControlListener::deviceChanged(int, bool) {}

void MidiManagerDeviceControlListener::deviceMessage(int, bool, const TString&) {}

void MidiManagerDeviceControlListener::deviceError(int, bool, const TString&) {}

} // namespace Tr
