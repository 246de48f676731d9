#pragma once

// An X display for the tests that type keys and move the pointer: the one
// DISPLAY names, or else a private Xvfb server started on a free display
// number (the server reports it through a pipe) and stopped at the end of
// the test process; it also ends when the process dies. Header-only, so the
// engine and app tests can use it too.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VnxTest {

class XvfbServer {
public:
    ~XvfbServer() { stop(); }

    // Starts the server; returns an empty text or a description of the failure.
    std::string start()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return std::string("pipe failed: ") + std::strerror(errno);
        pid_ = fork();
        if (pid_ < 0)
            return std::string("fork failed: ") + std::strerror(errno);
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, STDIN_FILENO);
                dup2(devnull, STDOUT_FILENO);
                dup2(devnull, STDERR_FILENO);
            }
            // The server writes the display number to this descriptor, so it must survive exec.
            fcntl(fds[1], F_SETFD, 0);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        for (;;) {
            if (poll(&pfd, 1, 20000) <= 0)
                break;
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            stop();
            return "Xvfb did not start (is it installed? scripts/install-deps.sh installs it)";
        }
        display_ = ":" + number;
        return {};
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Makes sure DISPLAY names a display; returns an empty text or why it could not.
inline std::string ensureTestDisplay()
{
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0')
        return {};
    static XvfbServer server;
    const std::string failure = server.start();
    if (failure.empty())
        setenv("DISPLAY", server.display().c_str(), 1);
    return failure;
}

} // namespace VnxTest
