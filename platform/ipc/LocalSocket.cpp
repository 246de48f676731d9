/*
 * Sets up Unix stream sockets and moves length-prefixed frames over them. Frames rest on sendAll
 * and receiveExactly, which repeat partial transfers until all bytes are through and wait in
 * waitUntilReady, where a deadline or a wake descriptor can end the wait. The wake descriptor is
 * polled but not read here, so one signal stays visible to later waits until its owner clears it.
 * Functions that return a descriptor leave it to the caller to close.
 */
#include "platform/ipc/LocalSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {

namespace {

bool makeAddress(const std::string& path, sockaddr_un& address)
{
    // Zeroing the whole address also puts the terminating null after the path: sun_path has 108
    // bytes, of which the path takes at most 107.
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() > kMaxUnixSocketPath)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

enum class PollResult { Ready, TimedOut, Woken, Failed };

// Waits until the socket is ready for the events (or has hung up), the
// deadline passes or the wake descriptor (when not -1) becomes readable.
PollResult waitUntilReady(int socket, short events, std::chrono::steady_clock::time_point deadline, int wakeFd)
{
    for (;;) {
        // The time left is worked out anew each round, so an interrupted poll does not extend the
        // wait. It is cut to whole milliseconds: with 0.9 ms left the count is 0 and the wait has
        // timed out, even if data is ready.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return PollResult::TimedOut;
        // poll takes an int, and the default deadline is far beyond that range, so one round waits
        // at most 1,000,000 ms. When such a round ends with nothing ready, the loop starts the
        // next.
        pollfd fds[2] = {{socket, events, 0}, {wakeFd, POLLIN, 0}};
        const int ready =
            poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), 1000 * 1000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return PollResult::Failed;
        // Tested before the socket, so a wake-up wins when both are ready.
        if (wakeFd >= 0 && fds[1].revents != 0)
            return PollResult::Woken;
        if (ready > 0)
            return PollResult::Ready;
    }
}

} // namespace

int connectUnixSocket(const std::string& path)
{
    sockaddr_un address {};
    if (!makeAddress(path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    while (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR)
            continue;
        // close may change errno, and callers tell a missing listener from other errors by it.
        const int reason = errno;
        close(fd);
        errno = reason;
        return -1;
    }
    return fd;
}

int listenUnixSocket(const std::string& path, int backlog, std::string& error)
{
    sockaddr_un address {};
    if (!makeAddress(path, address)) {
        error = "the socket path '" + path + "' is empty or longer than " + std::to_string(kMaxUnixSocketPath) +
                " characters";
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return -1;
    }
    // bind fails with EADDRINUSE when a file is already at the path, even one whose listener has
    // ended.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(fd, backlog) != 0) {
        error = "cannot listen at '" + path + "': " + std::strerror(errno);
        close(fd);
        unlink(path.c_str());
        return -1;
    }
    return fd;
}

int acceptConnection(int listenFd, int wakeFd)
{
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // Looked at before the listening socket, so connections still queued at a wake-up are not
        // taken.
        if (fds[1].revents != 0)
            return -1;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int connection = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            return connection;
    }
}

bool peerIsSameUser(int socket)
{
    // When the kernel gives no complete credentials, the peer counts as another user.
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return false;
    return credentials.uid == geteuid();
}

bool sendAll(int socket, const void* data, std::size_t size, std::chrono::steady_clock::time_point deadline,
             int wakeFd)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // Never blocks in send: a reader that stops reading is waited for in
        // poll, where the deadline and the wake descriptor end the wait.
        const ssize_t written = send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        // send may take only part of the data: of 100 bytes with 60 written, the next round sends
        // the last 40. The deadline matters only once the socket's buffer is full.
        if (written >= 0) {
            bytes += written;
            size -= static_cast<std::size_t>(written);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (waitUntilReady(socket, POLLOUT, deadline, wakeFd) != PollResult::Ready)
            return false;
    }
    return true;
}

ReceiveResult receiveExactly(int socket, void* data, std::size_t size,
                             std::chrono::steady_clock::time_point deadline, int wakeFd)
{
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        switch (waitUntilReady(socket, POLLIN, deadline, wakeFd)) {
        case PollResult::Ready: break;
        case PollResult::TimedOut: return ReceiveResult::TimedOut;
        case PollResult::Woken: return ReceiveResult::Woken;
        case PollResult::Failed: return ReceiveResult::Failed;
        }
        // Asks for no more than is still missing, so the bytes of a following frame stay in the
        // socket.
        const ssize_t got = recv(socket, bytes, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // The other end has closed. This is also the result when part of the data had already
        // come.
        if (got == 0)
            return ReceiveResult::Closed;
        if (got < 0)
            return ReceiveResult::Failed;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return ReceiveResult::Done;
}

// Only the low 32 bits are written, so the length must be below 4 GiB.
void appendFrameLength(std::string& to, std::size_t length)
{
    for (std::size_t i = 0; i < kFrameLengthBytes; ++i)
        to.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
}

std::size_t readFrameLength(const char* bytes)
{
    std::uint32_t length = 0;
    // The step through unsigned char keeps a byte such as 0x80 from being sign-extended over the
    // higher bits. The bytes 2C 01 00 00 give 0x2C + 0x100 = 300.
    for (std::size_t i = 0; i < kFrameLengthBytes; ++i)
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return length;
}

bool sendFrame(int socket, const std::string& payload, std::chrono::steady_clock::time_point deadline, int wakeFd)
{
    std::string frame;
    frame.reserve(kFrameLengthBytes + payload.size());
    appendFrameLength(frame, payload.size());
    frame += payload;
    return sendAll(socket, frame.data(), frame.size(), deadline, wakeFd);
}

FrameResult receiveFrame(int socket, std::string& payload, std::size_t maxBytes,
                         std::chrono::steady_clock::time_point deadline, int wakeFd)
{
    const auto result = [](ReceiveResult received) {
        switch (received) {
        case ReceiveResult::Done: return FrameResult::Done;
        case ReceiveResult::Closed: return FrameResult::Closed;
        case ReceiveResult::TimedOut: return FrameResult::TimedOut;
        case ReceiveResult::Woken: return FrameResult::Woken;
        case ReceiveResult::Failed: break;
        }
        return FrameResult::Failed;
    };
    char header[kFrameLengthBytes];
    const ReceiveResult got = receiveExactly(socket, header, sizeof header, deadline, wakeFd);
    if (got != ReceiveResult::Done)
        return result(got);
    const std::size_t length = readFrameLength(header);
    // The payload still lies unread in the socket, so the next read would take it for a header.
    // The connection cannot carry further frames after this.
    if (length > maxBytes)
        return FrameResult::TooLarge;
    // Sized before the bytes come: if the read then fails, payload has its full length but is only
    // partly filled, so it counts only with Done.
    payload.assign(length, '\0');
    return length == 0 ? FrameResult::Done : result(receiveExactly(socket, payload.data(), length, deadline, wakeFd));
}

} // namespace Platform
