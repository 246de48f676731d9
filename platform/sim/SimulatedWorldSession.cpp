/*
 * Builds a session in a fixed order: the world file is read, the constructor applies the world,
 * and only then does the control server start, on a socket path derived from the world's
 * description.
 */
#include "platform/sim/SimulatedWorldSession.h"

#include "platform/midiworld/VirtualMidiBus.h"
#include "platform/sim/WorldControl.h"

#include <cstdlib>

namespace Platform {

std::unique_ptr<SimulatedWorldSession> SimulatedWorldSession::fromEnvironment(std::string& warning)
{
    const char* file = std::getenv(kWorldFileVariable);
    // A variable set to nothing counts as not set.
    if (file == nullptr || *file == '\0')
        return nullptr;
    auto session = std::make_unique<SimulatedWorldSession>(readWorldFile(file));
    std::string error;
    if (!session->startControl(error))
        warning = "vnx7-sim cannot reach this program: " + error;
    return session;
}

SimulatedWorldSession::SimulatedWorldSession(WorldDescription description)
    : world(std::move(description)), server(world)
{
    world.apply();
}

SimulatedWorldSession::~SimulatedWorldSession()
{
    server.stop();
}

bool SimulatedWorldSession::startControl(std::string& error)
{
    const std::string path = worldControlSocketPath(world.description(), error);
    // An empty path skips the server start, leaving error as the path lookup left it.
    return !path.empty() && server.start(path, error);
}

} // namespace Platform
