#pragma once

// A program run as a child process, in a folder and an environment of its
// own, with its standard output and standard error captured: the command-line
// tools, the run script and the windowed program as the tests start them.

#include "tests/foundation/TestDeadlines.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ProcessTesting {

class ChildProcess {
public:
    ChildProcess() = default;
    // A child still running is killed.
    ~ChildProcess()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        stopping = true;
        for (std::thread& reader : readers)
            if (reader.joinable())
                reader.join();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched on PATH) with this process's environment
    // changed by the variables (an empty value removes one), in the folder
    // (empty: this process's folder).
    bool start(const std::vector<std::string>& argv, const std::string& folder,
               const std::map<std::string, std::string>& variables)
    {
        std::vector<std::string> environment = environmentWith(variables);
        std::vector<char*> envp = pointers(environment);
        std::vector<std::string> arguments = argv;
        std::vector<char*> args = pointers(arguments);
        int outPipe[2];
        int errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0)
            return false;
        if (pipe2(errPipe, O_CLOEXEC) != 0) {
            close(outPipe[0]);
            close(outPipe[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        if (!folder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(outPipe[1]);
        close(errPipe[1]);
        if (failed != 0) {
            close(outPipe[0]);
            close(errPipe[0]);
            pid = -1;
            return false;
        }
        readersLeft = 2;
        readers.emplace_back([this, fd = outPipe[0]] { collect(fd, out); });
        readers.emplace_back([this, fd = errPipe[0]] { collect(fd, err); });
        return true;
    }

    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& variables = {})
    {
        return start(argv, std::string(), variables);
    }

    // The exit code once the child has ended, or -1 when it is still running
    // after the limit (it goes on) or ended by a signal.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid > 0 && !reap()) {
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        drain();
        return WIFEXITED(exitStatus) ? WEXITSTATUS(exitStatus) : -1;
    }

    bool isRunning() { return pid > 0 && !reap(); }

    // The child's process id while it runs (-1 before the start and once reaped).
    pid_t processId() const { return pid; }

    // Asks the child to end (SIGTERM).
    void terminate()
    {
        if (pid > 0)
            kill(pid, SIGTERM);
    }

    std::string output() const { return captured(out); }
    std::string errors() const { return captured(err); }

    // Waits until the standard output or error holds the text.
    bool waitForOutput(const std::string& part, std::chrono::milliseconds limit = TestDeadlines::kEventDeadline)
    {
        return waitForText(out, part, limit);
    }
    bool waitForError(const std::string& part, std::chrono::milliseconds limit = TestDeadlines::kEventDeadline)
    {
        return waitForText(err, part, limit);
    }

private:
    static std::vector<std::string> environmentWith(const std::map<std::string, std::string>& variables)
    {
        std::map<std::string, std::string> merged;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const size_t equals = entry.find('=');
            if (equals != std::string::npos)
                merged[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        for (const auto& [name, value] : variables) {
            if (value.empty())
                merged.erase(name);
            else
                merged[name] = value;
        }
        std::vector<std::string> environment;
        for (const auto& [name, value] : merged)
            environment.push_back(name + "=" + value);
        return environment;
    }

    static std::vector<char*> pointers(std::vector<std::string>& texts)
    {
        std::vector<char*> result;
        for (std::string& text : texts)
            result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    }

    bool reap()
    {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid)
            return false;
        pid = -1;
        exitStatus = status;
        return true;
    }

    // What the child wrote before it ended is read; a program it started that
    // still holds the pipes holds up the reading for a moment only.
    void drain()
    {
        std::unique_lock<std::mutex> lock(mutex);
        grew.wait_for(lock, std::chrono::seconds(2), [&] { return readersLeft == 0; });
    }

    void collect(int fd, std::string& into)
    {
        char buffer[4096];
        while (!stopping) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0)
                continue;
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            std::lock_guard<std::mutex> guard(mutex);
            into.append(buffer, static_cast<std::size_t>(got));
            grew.notify_all();
        }
        close(fd);
        std::lock_guard<std::mutex> guard(mutex);
        --readersLeft;
        grew.notify_all();
    }

    std::string captured(const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return text;
    }

    bool waitForText(const std::string& text, const std::string& part, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return grew.wait_for(lock, limit, [&] { return text.find(part) != std::string::npos; });
    }

    pid_t pid = -1;
    int exitStatus = -1;
    std::vector<std::thread> readers;
    std::atomic<bool> stopping{false};
    int readersLeft = 0;
    mutable std::mutex mutex;
    std::condition_variable grew;
    std::string out;
    std::string err;
};

} // namespace ProcessTesting
