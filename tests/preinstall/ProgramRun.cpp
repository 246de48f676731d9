/*
 * Runs a program to its end with both output streams going into one file, then reads that file
 * back. The child gets a copy of the caller's environment with one variable replaced, so the
 * parent's own stays as it was. Failing to start or to wait throws, while a program that fails is
 * reported through the result.
 */
#include "ProgramRun.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// The result points into the strings of `texts`, which must stay alive and unchanged until the
// spawn has returned.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

ProgramRun ProgramRun::run(const std::vector<std::string>& argv, const std::string& storeFolder,
                           const std::string& outputFile)
{
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        // The 16 characters include the equals sign, so a longer name such as VNX7_CERT_STORE_X is
        // kept.
        if (std::strncmp(*entry, "VNX7_CERT_STORE=", 16) != 0)
            environment.emplace_back(*entry);
    }
    environment.push_back("VNX7_CERT_STORE=" + storeFolder);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Sharing the descriptor opened just above gives both streams one file position, so neither
    // overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    auto argumentPointers = pointers(arguments);
    auto environmentPointers = pointers(environment);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, arguments[0].c_str(), &actions, nullptr, argumentPointers.data(),
                                  environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    }

    ProgramRun result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(outputFile, std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}
