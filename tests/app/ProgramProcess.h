#pragma once

// The program (or the run script) as a separate process: started with its
// own environment and working folder, waited for, or asked to end.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace AppTesting {

class ProgramProcess {
public:
    ProgramProcess() = default;
    ~ProgramProcess()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // Starts argv[0] (searched on PATH) in the folder, with the environment of
    // this process changed by the given variables.
    bool start(const std::vector<std::string>& argv, const std::string& folder,
               const std::map<std::string, std::string>& variables)
    {
        std::map<std::string, std::string> merged;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const size_t equals = entry.find('=');
            if (equals != std::string::npos)
                merged[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        for (const auto& [name, value] : variables)
            merged[name] = value;
        std::vector<std::string> environment;
        for (const auto& [name, value] : merged)
            environment.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> arguments = argv;
        std::vector<char*> args;
        for (std::string& argument : arguments)
            args.push_back(argument.data());
        args.push_back(nullptr);

        pid = fork();
        if (pid == 0) {
            if (chdir(folder.c_str()) != 0)
                _exit(126);
            execvpe(args[0], args.data(), envp.data());
            _exit(127);
        }
        return pid > 0;
    }

    // Waits for the end; the exit code, or -1 on a time-out or a signal.
    int wait(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid > 0) {
            int status = 0;
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = -1;
                exitStatus = status;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(exitStatus) ? WEXITSTATUS(exitStatus) : -1;
    }

    bool isRunning()
    {
        if (pid <= 0)
            return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid)
            return true;
        pid = -1;
        exitStatus = status;
        return false;
    }
    void terminate()
    {
        if (pid > 0)
            kill(pid, SIGTERM);
    }

private:
    pid_t pid = -1;
    int exitStatus = 0;
};

} // namespace AppTesting
