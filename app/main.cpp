// Entry of the windowed program. Before the GUI toolkit or the master exist,
// the single-instance check runs: a later start hands its arguments (with its
// files made absolute) to the running instance and ends without a window.
// The first instance then makes sure it has a display for its window and
// sets up the MIDI system it runs on: the simulated machine when
// VNX7_SIM_WORLD names a world file (with its control socket for vnx7-sim),
// else the host's own (the ALSA sequencer or JACK).
//
// The arguments go to the master as a list of their bytes; the toolkit never
// sees them, since it would read them as UTF-8 text whatever they hold.

#include "app/HandOverQueue.h"
#include "app/JUCECorvaneApplication.h"
#include "app/MidiSystemChoice.h"
#include "app/RunningInstanceNote.h"
#include "app/core/StartArguments.h"
#include "foundation/FileUtils.h"
#include "foundation/StartErrors.h"
#include "platform/host/HostMidiSession.h"
#include "platform/ipc/QuitSignals.h"
#include "platform/ipc/SingleInstance.h"
#include "platform/sim/SimulatedWorldSession.h"
#include "platform/x11/XDisplayConnection.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

Tr::HandOverQueue* handOvers = nullptr;
const Tr::TStringList* ownArguments = nullptr;

juce::JUCEApplicationBase* createApplicationInstance()
{
    return new Tr::JUCECorvaneApplication(handOvers, *ownArguments);
}

// The devices of the world are plugged in before the master and its MIDI
// manager first look for devices; they go after the master has gone. Null
// with an empty world; a world file that cannot be used ends the start.
bool startSimulatedWorld(std::unique_ptr<Platform::SimulatedWorldSession>& world)
{
    try {
        std::string warning;
        world = Platform::SimulatedWorldSession::fromEnvironment(warning);
        if (!warning.empty())
            std::fprintf(stderr, "VNX.7 Mivano: %s\n", warning.c_str());
        else if (world)
            std::fprintf(stderr, "VNX.7 Mivano: running on the simulated world %s; vnx7-sim reaches it at %s\n",
                         world->getWorld().description().file.c_str(), world->getSocketPath().c_str());
        return true;
    } catch (const Platform::WorldFileError& error) {
        std::fprintf(stderr, "VNX.7 Mivano: the world file cannot be used: %s\n", error.what());
        return false;
    }
}

Platform::HandOverArguments asHandOver(const Tr::TStringList& arguments)
{
    Platform::HandOverArguments list;
    for (int i = 0; i < arguments.count(); ++i)
        list.emplace_back(arguments.at(i).c_str(), static_cast<std::size_t>(arguments.at(i).length()));
    return list;
}

// Without a simulated world the host's MIDI system is chosen; one line says
// which and why. A value of VNX7_MIDI_BACKEND that names none ends the start.
bool startHostMidi(std::unique_ptr<Platform::HostMidiSession>& host)
{
    try {
        host = Platform::HostMidiSession::fromEnvironment();
        std::fprintf(stderr, "VNX.7 Mivano: %s\n", host->getReport().c_str());
        // Started from a desktop menu, nobody reads the standard error.
        if (!host->getProblem().empty())
            Tr::keepStartError(host->getProblem().c_str());
        return true;
    } catch (const Platform::HostMidiChoiceError& error) {
        std::fprintf(stderr, "VNX.7 Mivano: %s\n", error.what());
        return false;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    const Tr::TStringList arguments = Tr::startArguments(argc, argv, Tr::getCurrentFolder());
    const Tr::MidiSystemChoice choice = Tr::MidiSystemChoice::fromEnvironment();
    Tr::HandOverQueue queue;
    handOvers = &queue;
    Platform::SingleInstance instance(Tr::JUCECorvaneApplication::kMutexName);
    const auto receive = [&queue](const Platform::HandOverArguments& handedOver) { return queue.push(handedOver); };
    switch (instance.claimOrHandOver(asHandOver(arguments), receive)) {
    case Platform::SingleInstance::Outcome::HandedOver:
    {
        std::fprintf(stderr, "VNX.7 Mivano runs already: the command line was handed to it (no second window).\n");
        const std::string note = Tr::handedOverNote(instance.getRunningDescription(), choice);
        if (!note.empty())
            std::fprintf(stderr, "VNX.7 Mivano: %s\n", note.c_str());
        return 0;
    }
    case Platform::SingleInstance::Outcome::Failed:
        std::fprintf(stderr, "VNX.7 Mivano is running already, but its command line could not be handed over: %s\n",
                     instance.getError().c_str());
        return 1;
    case Platform::SingleInstance::Outcome::Alone:
        std::fprintf(stderr, "VNX.7 Mivano: running without the one-instance check: %s\n",
                     instance.getError().c_str());
        break;
    case Platform::SingleInstance::Outcome::First:
        break;
    }
    // A start that cannot go on declines what later starts hand over from now
    // on, and says which of those it took already will not be acted on.
    const auto endEarly = [&instance, &queue] {
        instance.getListener().stop();
        queue.close();
        return 1;
    };
    // Without a display the toolkit cannot make the window: said here, before
    // anything is set up that would have to be taken down again.
    const std::string noDisplay = Platform::openProgramDisplay();
    if (!noDisplay.empty()) {
        std::fprintf(stderr, "VNX.7 Mivano: %s\n", noDisplay.c_str());
        return endEarly();
    }
    if (!choice.ignored.empty())
        std::fprintf(stderr, "VNX.7 Mivano: %s\n", choice.ignored.c_str());
    std::unique_ptr<Platform::SimulatedWorldSession> world;
    if (choice.onWorld && !startSimulatedWorld(world))
        return endEarly();
    std::unique_ptr<Platform::HostMidiSession> host;
    if (!world && !startHostMidi(host))
        return endEarly();
    // Later starts learn what this one runs on and how to end it.
    instance.getListener().setDescription(Tr::RunningInstance{world ? choice.asked : "midi:" + host->getSystem(),
                                                              Platform::programDisplayName(),
                                                              Platform::SingleInstance::processId()}
                                              .encode());
    ownArguments = &arguments;
    Platform::watchQuitSignals();
    juce::JUCEApplicationBase::createInstance = &createApplicationInstance;
    const char* toolkitArguments[] = {"vnx7", nullptr};
    const int result = juce::JUCEApplicationBase::main(1, toolkitArguments);
    handOvers = nullptr;
    ownArguments = nullptr;
    return result;
}
