/*
 * Accepts connections on one thread and gives each admitted client a thread of its own, which
 * reads one command, runs it on the world and sends back its lines and exit status. start sets the
 * descriptors before the acceptor thread begins to read them. stop writes once to wakeFd, which is
 * handed to the waits of the acceptor and the connections, and joins all threads before it closes
 * the shared descriptors. connectionsMutex guards the list of connections; the counters are atomic
 * because several threads raise them.
 */
#include "platform/sim/WorldControlServer.h"

#include "platform/ipc/LocalSocket.h"
#include "platform/sim/WorldCommands.h"
#include "platform/sim/WorldControl.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform {

namespace {

// The answer of one connection: frames to the client; the command counts as
// no longer wanted once the client hangs up, leaves a frame unread too long
// or the server stops.
class ConnectionReply : public WorldCommandReply {
public:
    ConnectionReply(int fd, int wakeFd) : fd(fd), wakeFd(wakeFd) {}

    bool output(const std::string& line) override { return frame(kAnswerOutput, line); }
    bool error(const std::string& line) override { return frame(kAnswerError, line); }

    bool cancelled() override
    {
        if (broken)
            return true;
        // The client sends nothing after its command: anything readable is
        // its hang-up.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // The timeout of 0 makes this a test, not a wait. One write by stop is enough for all
        // connections, since an eventfd stays readable until its counter is read.
        return poll(fds, 2, 0) > 0;
    }

    bool frame(char kind, const std::string& text)
    {
        if (broken)
            return false;
        std::string payload(1, kind);
        // The kind takes one byte of the frame, so at most 65535 bytes of text fit; longer text is
        // cut.
        payload += text.substr(0, kMaxControlFrameBytes - 1);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(WorldControlServer::kReplyTimeoutMs);
        // Once a send has failed, broken stays set and later lines return at once instead of
        // waiting out the timeout again.
        broken = !sendFrame(fd, payload, deadline, wakeFd);
        return !broken;
    }

private:
    int fd;
    int wakeFd;
    bool broken = false;
};

} // namespace

WorldControlServer::WorldControlServer(SimulatedWorld& simulatedWorld) : world(simulatedWorld) {}

WorldControlServer::~WorldControlServer()
{
    stop();
}

bool WorldControlServer::start(const std::string& socketPath, std::string& error)
{
    if (isListening()) {
        error = "already listening at " + path;
        return false;
    }
    // A program that runs the same world answers at the path: leave it be.
    const int probe = connectUnixSocket(socketPath);
    if (probe >= 0) {
        close(probe);
        error = "another program already serves the world's control socket " + socketPath;
        return false;
    }
    const int fd = listenUnixSocket(socketPath, kMaxConnections, error);
    if (fd < 0)
        return false;
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        error = std::string("cannot make an event descriptor: ") + std::strerror(errno);
        close(fd);
        // The socket file exists by now and stop would not remove it, as no acceptor is running
        // yet.
        unlink(socketPath.c_str());
        return false;
    }
    path = socketPath;
    listenFd = fd;
    wakeFd = wake;
    acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

void WorldControlServer::stop()
{
    // A second stop, or one without a start, finds no thread to join and does nothing, so the
    // destructor can call it in any state.
    if (!acceptor.joinable())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(wakeFd, &one, sizeof one);
    // The acceptor ends first, so no connection is added while the others are joined. Connection
    // threads do not take connectionsMutex, so holding it across their joins cannot deadlock.
    acceptor.join();
    {
        std::lock_guard<std::mutex> guard(connectionsMutex);
        for (Connection& connection : connections)
            if (connection.thread.joinable())
                connection.thread.join();
        connections.clear();
    }
    close(listenFd);
    close(wakeFd);
    listenFd = wakeFd = -1;
    unlink(path.c_str());
}

void WorldControlServer::reapFinished()
{
    std::lock_guard<std::mutex> guard(connectionsMutex);
    for (auto it = connections.begin(); it != connections.end();) {
        // Setting done is the thread's last step, so this join hardly waits. Erasing from a list
        // leaves the other elements in place, which matters because their threads hold references
        // to them.
        if (it->done.load()) {
            it->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void WorldControlServer::acceptLoop()
{
    for (;;) {
        const int fd = acceptConnection(listenFd, wakeFd);
        if (fd < 0)
            return;
        // Reaping first frees the places of finished clients before the limit is tested. It has to
        // come before the guard below, since reapFinished locks the same non-recursive mutex.
        reapFinished();
        std::lock_guard<std::mutex> guard(connectionsMutex);
        if (static_cast<int>(connections.size()) >= kMaxConnections) {
            ++refused;
            close(fd);
            continue;
        }
        connections.emplace_back();
        Connection& connection = connections.back();
        connection.fd = fd;
        connection.thread = std::thread([this, &connection] {
            serve(connection);
            close(connection.fd);
            connection.done = true;
        });
    }
}

void WorldControlServer::serve(Connection& connection)
{
    const int fd = connection.fd;
    // Nothing is read from, or told to, another user.
    if (!peerIsSameUser(fd)) {
        ++refused;
        return;
    }
    ConnectionReply reply(fd, wakeFd);
    std::string request;
    const FrameResult read =
        receiveFrame(fd, request, kMaxControlFrameBytes,
                     std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs), wakeFd);
    if (read != FrameResult::Done) {
        ++refused;
        // Only an oversized command gets an answer; after any other failed read the connection
        // just closes.
        if (read == FrameResult::TooLarge) {
            reply.error("the command is larger than " + std::to_string(kMaxControlFrameBytes) + " bytes: refused");
            reply.frame(kAnswerExit, std::to_string(kControlUsage));
        }
        return;
    }
    ++commands;
    // No lock is held while the command runs, so commands of several connections can be in the
    // world at once.
    const int status = runWorldCommand(world, splitCommand(request), reply);
    reply.frame(kAnswerExit, std::to_string(status));
}

} // namespace Platform
