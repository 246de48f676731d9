#pragma once

#include "platform/host/HostMidiBackend.h"

namespace Platform {

// A running JACK server as the program's MIDI system; the server named by
// JACK_DEFAULT_SERVER, else the default one. Never starts a server. Null, with
// the reason, when no JACK library is installed or no server runs.
std::unique_ptr<HostMidiBackend> openJackMidiBackend(std::string& whyNot);

} // namespace Platform
