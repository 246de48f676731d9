// Entry of the windowed program. Before the GUI toolkit or the master exist,
// the single-instance check runs: a later start hands its command line (with
// its files made absolute) to the running instance and ends without a window.

#include "app/HandOverQueue.h"
#include "app/JUCECorvaneApplication.h"
#include "app/core/HandOverCommandLine.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

Tr::HandOverQueue* handOvers = nullptr;
const char* ownCommandLine = "";

juce::JUCEApplicationBase* createApplicationInstance()
{
    return new Tr::JUCECorvaneApplication(handOvers, juce::String::fromUTF8(ownCommandLine));
}

std::string workingFolder()
{
    std::error_code ignored;
    return std::filesystem::current_path(ignored).string();
}

} // namespace

int main(int argc, char* argv[])
{
    const Tr::TString commandLine = Tr::handOverCommandLine(argc, argv, workingFolder().c_str());
    Tr::HandOverQueue queue;
    handOvers = &queue;
    Platform::SingleInstance instance(Tr::JUCECorvaneApplication::kMutexName);
    switch (instance.claimOrHandOver(commandLine.c_str(), [&queue](const std::string& line) { queue.push(line); })) {
    case Platform::SingleInstance::Outcome::HandedOver:
        return 0;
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
    ownCommandLine = commandLine.c_str();
    Platform::watchQuitSignals();
    juce::JUCEApplicationBase::createInstance = &createApplicationInstance;
    const int result = juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
    handOvers = nullptr;
    return result;
}
