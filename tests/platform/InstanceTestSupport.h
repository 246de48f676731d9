#pragma once

// Helpers of the single-instance tests: another user to run as, and a raw
// client that sends whatever bytes a test wants.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace InstanceTesting {

// The account tests switch to when they need another user ("nobody").
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

// Runs body in a child process that first becomes kOtherUser; returns the
// child's exit code (body's result), or -1 when it could not switch user.
inline int runAsOtherUser(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(kOtherGroup) != 0 || setuid(kOtherUser) != 0)
            _exit(255);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

// Copies a program into the folder (which the caller owns and removes) and
// opens both to every user, so that kOtherUser can run it: the build tree may
// lie inside a private folder (a clone in a mode-0700 temporary folder) that
// another user cannot enter. Returns the copy's path, or "" when it failed.
inline std::string copyForOtherUser(const std::string& program, const std::string& folder)
{
    const std::string copy = folder + "/" + std::filesystem::path(program).filename().string();
    std::error_code error;
    if (!std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, error) ||
        chmod(copy.c_str(), 0755) != 0 || chmod(folder.c_str(), 0755) != 0)
        return {};
    return copy;
}

// A connected client socket, or -1.
inline int connectTo(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline std::string lengthHeader(std::uint32_t length)
{
    std::string header(4, '\0');
    for (int i = 0; i < 4; ++i)
        header[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return header;
}

// Sends the bytes and then reads until the peer closes; returns what came back.
inline std::string sendRaw(int fd, const std::string& bytes)
{
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[64];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    return answer;
}

} // namespace InstanceTesting
