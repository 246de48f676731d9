#pragma once

#include "foundation/Exception.h"
#include "platform/midiworld/MidiWorld.h"
#include "platform/sim/SimulatedControllerUnit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

// The description of a simulated machine that the program runs on, read from
// a world file in the settings-file format:
//
//   [World]                   ControlSocket=<path> (optional; relative to the file)
//   [VirtualBus]              Library=yes|no, Version=<hex>, DriverInstalled=yes|no
//   [Unit.<name>]             Model=VNX.7d|VNX.7m, Serial=<6 characters 0-9 A-F>,
//                             UsbKey=yes|no, Responder=answering|silent|slow|five digits,
//                             ReplyDelay=<ms>, PortName=<text>, Plugged=yes|no
//   [Device.<name>]           Direction=input|output|both, Name=<port name>,
//                             InterfacePath=<path>, UsbHardwareId, UsbInstanceId,
//                             UsbDeviceKey, UsbParentIdPrefix, UsbService,
//                             UsbFriendlyName, UsbLocation, Plugged=yes|no
//
// Every key but Serial, Model (units) and Name (devices) may be left out. The
// <name> of a unit or device is what the control commands call it. Anything
// the reader does not know (a section, a key, a value) is an error with its
// line, so a typing mistake never passes unnoticed.

// A world file that cannot be used. The message names the file, the line
// (when there is one) and the reason: "world.ini:12: unknown key 'Seral'".
class WorldFileError : public Tr::Exception {
public:
    WorldFileError(const std::string& file, int line, const std::string& reason);
    int getLine() const { return line; }
    const std::string& getReason() const { return reason; }

private:
    int line;
    std::string reason;
};

struct WorldUnit {
    std::string name;
    int order = 0; // place among the units and devices of the file
    SimulatedControllerUnit::Spec spec;
    std::string responder; // as the file names it: "answering", "silent", "slow", "five digits"
    bool plugged = true;
};

struct WorldDevice {
    enum class Direction { Input, Output, Both };
    std::string name;
    int order = 0;
    Direction direction = Direction::Input;
    MidiWorld::DeviceSpec spec;
    bool plugged = true;

    bool hasInput() const { return direction != Direction::Output; }
    bool hasOutput() const { return direction != Direction::Input; }
};

struct WorldBus {
    bool libraryPresent = true;
    std::uint32_t version = 0x1001;
    bool driverInstalled = true;
};

struct WorldDescription {
    std::string file;          // the path it was read from
    std::string controlSocket; // absolute; empty: derived (worldControlSocketPath)
    WorldBus bus;
    std::vector<WorldUnit> units;     // in file order
    std::vector<WorldDevice> devices; // in file order
};

// The world file named by this variable is the one the program runs on.
constexpr const char* kWorldFileVariable = "VNX7_SIM_WORLD";

// Reads and checks a world file; throws WorldFileError.
WorldDescription readWorldFile(const std::string& path);

// The reply delay a responder behaviour gets when the file sets none.
int defaultReplyDelayMillis(const std::string& responder);

} // namespace Platform
