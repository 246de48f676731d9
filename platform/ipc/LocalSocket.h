#pragma once

// Unix stream sockets between processes of one user: the small pieces that
// every local channel of the program needs (the single-instance hand-over,
// the simulated world's control socket). Messages on them travel as frames:
// a 4-byte length (little-endian) and that many bytes.

#include <chrono>
#include <cstddef>
#include <string>

namespace Platform {

// The longest path a Unix socket address holds.
constexpr std::size_t kMaxUnixSocketPath = 107;

// A socket connected to the path, or -1 with errno set (ENOENT or
// ECONNREFUSED when nobody listens there, ENAMETOOLONG for a path that no
// socket address holds).
int connectUnixSocket(const std::string& path);

// A socket listening at the path (mode 0600, close-on-exec), or -1 with the
// reason in error. Whatever was at the path is removed first: call it only
// when no live listener can be there.
int listenUnixSocket(const std::string& path, int backlog, std::string& error);

// The next connection of a listening socket; -1 once the wake descriptor
// becomes readable or the socket fails.
int acceptConnection(int listenFd, int wakeFd);

// Whether the process at the other end runs as this process's user
// (SO_PEERCRED, as the kernel recorded it when the connection was made).
bool peerIsSameUser(int socket);

// Writes everything before the deadline; false when the other end went away
// (no SIGPIPE), the deadline passed while the other end read nothing, or the
// wake descriptor became readable.
bool sendAll(int socket, const void* data, std::size_t size,
             std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
             int wakeFd = -1);

enum class ReceiveResult { Done, Closed, TimedOut, Woken, Failed };

// Reads exactly size bytes before the deadline. With a wake descriptor, its
// becoming readable ends the wait (Woken).
ReceiveResult receiveExactly(int socket, void* data, std::size_t size,
                             std::chrono::steady_clock::time_point deadline, int wakeFd = -1);

// The length before a frame's bytes: 4 bytes, little-endian.
constexpr std::size_t kFrameLengthBytes = 4;
void appendFrameLength(std::string& to, std::size_t length);
std::size_t readFrameLength(const char* bytes);

// Sends one frame; false as for sendAll.
bool sendFrame(int socket, const std::string& payload,
               std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max(),
               int wakeFd = -1);

enum class FrameResult { Done, Closed, TooLarge, TimedOut, Woken, Failed };

// Reads one frame. One longer than maxBytes is TooLarge, its bytes left
// unread: a length alone never makes the reader allocate.
FrameResult receiveFrame(int socket, std::string& payload, std::size_t maxBytes,
                         std::chrono::steady_clock::time_point deadline, int wakeFd = -1);

} // namespace Platform
