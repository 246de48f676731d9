#pragma once

// Unix stream sockets between processes of one user: the small pieces that
// every local channel of the program needs.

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

// Whether the process at the other end runs as this process's user
// (SO_PEERCRED, as the kernel recorded it when the connection was made).
bool peerIsSameUser(int socket);

// Writes everything; false when the other end went away (no SIGPIPE).
bool sendAll(int socket, const void* data, std::size_t size);

enum class ReceiveResult { Done, Closed, TimedOut, Woken, Failed };

// Reads exactly size bytes before the deadline. With a wake descriptor, its
// becoming readable ends the wait (Woken).
ReceiveResult receiveExactly(int socket, void* data, std::size_t size,
                             std::chrono::steady_clock::time_point deadline, int wakeFd = -1);

} // namespace Platform
