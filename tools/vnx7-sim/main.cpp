// vnx7-sim: drives the simulated world of a running program from outside.
//
//   vnx7-sim [--world FILE | --socket PATH] <command> [arguments]
//
// The world is the file named by --world or by VNX7_SIM_WORLD; its control
// socket is the one the program that runs it listens at.

#include "platform/sim/WorldCommands.h"
#include "platform/sim/WorldControl.h"
#include "platform/sim/WorldFile.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace Platform;

// Commands other than watch answer at once; a watch runs as long as it is told.
constexpr std::chrono::seconds kAnswerTimeout{30};
constexpr std::chrono::hours kWatchTimeout{24 * 366};

void printUsage(std::ostream& out)
{
    out << "usage: vnx7-sim [--world FILE | --socket PATH] <command> [arguments]\n"
        << "The world is the file named by --world or by " << kWorldFileVariable << ".\n"
        << "Commands:\n"
        << worldCommandUsage() << "\n"
        << "Exit status: 0 done, 1 refused (nothing changed), 2 wrong command line or no program to ask.\n";
}

int fail(const std::string& message)
{
    std::cerr << "vnx7-sim: " << message << "\n";
    return kControlUsage;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string worldFile;
    std::string socketPath;
    std::size_t first = 0;
    for (; first < words.size(); ++first) {
        const std::string& word = words[first];
        if (word == "--help" || word == "-h") {
            printUsage(std::cout);
            return kControlDone;
        }
        if (word != "--world" && word != "--socket")
            break;
        if (first + 1 == words.size())
            return fail(word + " needs a value");
        (word == "--world" ? worldFile : socketPath) = words[++first];
    }
    if (first == words.size()) {
        printUsage(std::cerr);
        return kControlUsage;
    }
    const std::vector<std::string> command(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());

    if (socketPath.empty()) {
        if (worldFile.empty()) {
            const char* fromEnvironment = std::getenv(kWorldFileVariable);
            if (fromEnvironment == nullptr || *fromEnvironment == '\0')
                return fail(std::string("no world: set ") + kWorldFileVariable + " or give --world FILE");
            worldFile = fromEnvironment;
        }
        std::string error;
        try {
            socketPath = worldControlSocketPath(readWorldFile(worldFile), error);
        } catch (const WorldFileError& problem) {
            return fail(problem.what());
        }
        if (socketPath.empty())
            return fail(error);
    }

    const auto print = [](bool toError, const std::string& line) {
        (toError ? std::cerr : std::cout) << line << std::endl;
    };
    const auto timeout = command[0] == "watch" ? std::chrono::duration_cast<std::chrono::milliseconds>(kWatchTimeout)
                                               : std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerTimeout);
    std::string error;
    const int status = runControlCommand(socketPath, command, print, timeout, error);
    return status < 0 ? fail(error) : status;
}
