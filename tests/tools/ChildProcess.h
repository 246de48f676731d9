/*
 * Spawns a program with a pipe for each output stream and one thread per pipe that appends what
 * arrives to a string, so a child that writes a lot does not block on a full pipe. The strings are
 * shared with the calling thread under one mutex. Call start once, then wait: the captured text is
 * complete once wait has joined the readers, while waitForError can look at it earlier. The pid is
 * positive just while a child still has to be reaped.
 */
#pragma once

// A program run as a child process with its standard output and standard
// error captured, for the tests that use the real command-line programs.

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ToolsTesting {

class ChildProcess {
public:
    ChildProcess() = default;
    // Killing a child that still runs also closes its pipe ends, which lets the readers reach end
    // of file. They must be joined before the members go, since they write into them and
    // destroying a joinable std::thread ends the process.
    ~ChildProcess()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (std::thread& reader : readers)
            if (reader.joinable())
                reader.join();
    }
    // The reader threads hold `this`, so the object must not be copied or moved.
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program with this process's environment changed by the
    // variables (an empty value removes one).
    bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& variables = {})
    {
        std::vector<std::string> environment = environmentWith(variables);
        std::vector<char*> envp = pointers(environment);
        std::vector<std::string> arguments = argv;
        std::vector<char*> args = pointers(arguments);
        int outPipe[2];
        int errPipe[2];
        // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes
        // on 1 and 2 stay open.
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // While the parent held a write end, read would not report end of file and the joins would
        // hang.
        close(outPipe[1]);
        close(errPipe[1]);
        if (failed != 0) {
            close(outPipe[0]);
            close(errPipe[0]);
            pid = -1;
            return false;
        }
        readers.emplace_back([this, fd = outPipe[0]] { collect(fd, out); });
        readers.emplace_back([this, fd = errPipe[0]] { collect(fd, err); });
        return true;
    }

    // The exit code, or -1 after a time-out (the child is then killed) or a signal.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = -1;
        // Polls every 5 ms, as waitpid has no time limit of its own. With no child left to reap
        // the loop is skipped and the result is -1.
        while (pid > 0) {
            int ended = 0;
            const pid_t done = waitpid(pid, &ended, WNOHANG);
            if (done == pid) {
                status = ended;
                pid = -1;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                pid = -1;
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (std::thread& reader : readers)
            if (reader.joinable())
                reader.join();
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string output() const { return captured(out); }
    std::string errors() const { return captured(err); }

    // Waits until the standard error holds the text.
    bool waitForError(const std::string& part, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        // Text that came before the call counts too. The whole string is searched, so a phrase
        // split over two reads is found.
        std::unique_lock<std::mutex> lock(mutex);
        return grew.wait_for(lock, limit, [&] { return err.find(part) != std::string::npos; });
    }

private:
    static std::vector<std::string> environmentWith(const std::map<std::string, std::string>& variables)
    {
        std::map<std::string, std::string> merged;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            // Splits at the first equals sign: A=b=c gives the name A and the value b=c.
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

    void collect(int fd, std::string& into)
    {
        char buffer[4096];
        for (;;) {
            // Read outside the lock, so a silent child does not hold up the other reader or
            // captured().
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            std::lock_guard<std::mutex> guard(mutex);
            into.append(buffer, static_cast<std::size_t>(got));
            grew.notify_all();
        }
        close(fd);
    }

    std::string captured(const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return text;
    }

    pid_t pid = -1;
    std::vector<std::thread> readers;
    mutable std::mutex mutex;
    std::condition_variable grew;
    std::string out;
    std::string err;
};

} // namespace ToolsTesting
