#pragma once

#include <string>

namespace Platform {

// How a JACK port of another program shows as a device of the port layer.
//
// A program's port is named as JACK programs show it, "client:port"; its
// owner is the client, so the ports of one program share one interface path.
// Hardware that a bridge brings into JACK is named by the hardware's own port
// name, and its owner is the bridged device, so the input and output of one
// unit share a path and two units do not:
// - a2jmidid: "a2j:<device> [<id>] (capture): <port>" (without " [<id>]" when
//   it runs with -u), "(playback)" for the other direction;
// - PipeWire's MIDI bridge: "Midi-Bridge:<device> <id>:(capture_<n>) <port>"
//   (without " <id>" when long names are off), "(playback_<n>)" likewise.
// Both bridges put a blank ("a2j") or a dash (PipeWire) in place of every
// character of the hardware's names but letters, digits and a few signs, so
// "VNX.7d" arrives as "VNX 7d" or "VNX-7d"; nothing can tell which it was.
struct JackPortIdentity {
    std::string deviceName;    // as the port layer shows it: cut to its length
    std::string interfacePath; // shared by the ports of one owner

    // From the port's full name; client: the part before the first ':'.
    static JackPortIdentity of(const std::string& fullName);
};

} // namespace Platform
