#pragma once

#include "platform/midiworld/SessionMessageLimit.h"
#include "platform/sim/SimulatedWorld.h"
#include "platform/sim/WorldControlServer.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Platform {

// The simulated machine a program runs on when VNX7_SIM_WORLD names a world
// file: the world applied, and its control server listening for vnx7-sim,
// both for the life of the session. A program makes it before anything of
// it looks at MIDI devices, and ends it after the last of them is gone.
// Meanwhile the logs of what is sent keep only the most recent messages
// (SessionMessageLimit.h).
class SimulatedWorldSession {
public:
    static constexpr std::size_t kMessagesKeptPerPort = SessionMessageLimit::kMessagesKeptPerPort;

    // Null when VNX7_SIM_WORLD is not set (the program then runs on an empty
    // world). Throws WorldFileError for a world file that cannot be used. When
    // the control socket cannot be made, the world runs all the same, without
    // control from outside; warning says why.
    static std::unique_ptr<SimulatedWorldSession> fromEnvironment(std::string& warning);

    // Applies the world; startControl makes it reachable.
    explicit SimulatedWorldSession(WorldDescription description);
    // Stops the control server first: no command runs while the world goes.
    // The logs keep again what they kept before the session.
    ~SimulatedWorldSession();

    SimulatedWorldSession(const SimulatedWorldSession&) = delete;
    SimulatedWorldSession& operator=(const SimulatedWorldSession&) = delete;

    bool startControl(std::string& error);

    SimulatedWorld& getWorld() { return world; }
    // The control socket, once listening.
    const std::string& getSocketPath() const { return server.getPath(); }
    bool isControlled() const { return server.isListening(); }

private:
    SessionMessageLimit kept; // bounded before the world plugs anything
    SimulatedWorld world;
    WorldControlServer server;
};

} // namespace Platform
