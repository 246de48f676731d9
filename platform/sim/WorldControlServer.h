#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace Platform {

class SimulatedWorld;

// Listens at a world's control socket inside the program and runs the
// commands of vnx7-sim on the world (WorldControl.h has the protocol,
// WorldCommands.h the commands). Each connection is served on a thread of its
// own, so a watch does not hold up the commands that make it see something;
// at most kMaxConnections at once, further ones are turned away. A client
// that stops reading its answer is given up after kReplyTimeoutMs, and
// stopping the server ends every connection at once, whatever it waits for.
class WorldControlServer {
public:
    static constexpr int kMaxConnections = 16;
    // How long a client may take to send its command.
    static constexpr int kRequestTimeoutMs = 2000;
    // How long a client may leave a line of its answer unread.
    static constexpr int kReplyTimeoutMs = 10000;

    explicit WorldControlServer(SimulatedWorld& world);
    ~WorldControlServer(); // stop()

    WorldControlServer(const WorldControlServer&) = delete;
    WorldControlServer& operator=(const WorldControlServer&) = delete;

    // Listens at the path. False, with the reason in error, when the socket
    // cannot be made or another program already serves it.
    bool start(const std::string& socketPath, std::string& error);
    // Ends every connection (a watch ends at once) and removes the socket.
    void stop();

    bool isListening() const { return acceptor.joinable(); }
    const std::string& getPath() const { return path; }

    // Connections turned away: another user, a command too large, malformed,
    // not complete in time, or one too many at once.
    int getRefusedCount() const { return refused.load(); }
    // Commands run, whatever their outcome.
    int getCommandCount() const { return commands.load(); }

private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void serve(Connection& connection);
    void reapFinished();

    SimulatedWorld& world;
    std::string path;
    int listenFd = -1;
    int wakeFd = -1;
    std::thread acceptor;
    std::mutex connectionsMutex;
    std::list<Connection> connections;
    std::atomic<int> refused{0};
    std::atomic<int> commands{0};
};

} // namespace Platform
