#pragma once

#include <string>
#include <vector>

namespace Platform {

class SimulatedWorld;

// Where a command's answer goes: lines for standard output and standard
// error, and the question whether the command is still wanted.
class WorldCommandReply {
public:
    virtual ~WorldCommandReply() = default;
    // False when the answer can no longer be delivered.
    virtual bool output(const std::string& line) = 0;
    virtual bool error(const std::string& line) = 0;
    // True once a long command (watch) is to end early.
    virtual bool cancelled() = 0;
};

// Runs one control command on the world and returns its exit status
// (kControlDone, kControlRefused, kControlUsage of WorldControl.h):
//   plug <name>, unplug <name>
//   send <port> <hex bytes>...
//   watch <port>... [--count N] [--timeout MS]   one line "<port> <hex bytes>" per message
//   list
// A command that is refused or malformed changes nothing in the world.
int runWorldCommand(SimulatedWorld& world, const std::vector<std::string>& words, WorldCommandReply& reply);

// The commands and their arguments, as a short help text.
const char* worldCommandUsage();

} // namespace Platform
