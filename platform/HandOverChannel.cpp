/*
 * Passes one message from a process to a running one over a Unix stream socket and confirms it
 * with a single byte. The listener serves connections one after another on its own thread, and an
 * eventfd ends both its wait for a connection and its wait for data. A message travels as a
 * four-byte length, lowest byte first, followed by its bytes. Each end checks that the other runs
 * as the same user before it reads or sends any of that.
 */
#include "platform/HandOverChannel.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {

namespace {

constexpr char kAcknowledgement = 0x06;

// Steady clock, so setting the system time neither shortens nor extends a deadline.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool makeAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused as well, because the last byte must stay zero from the
    // memset to end the string.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

bool peerIsSameUser(int connection)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return false;
    return credentials.uid == geteuid();
}

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a vanished peer into an error return instead of a SIGPIPE that would end the process.
bool writeAll(int connection, const char* data, std::size_t count)
{
    while (count > 0) {
        const ssize_t written = send(connection, data, count, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

void setError(std::string* error, const std::string& text)
{
    if (error != nullptr)
        *error = text;
}

} // namespace

std::string handOverSocketPath(const std::string& folder, const std::string& name)
{
    return folder + "/" + name + ".sock";
}

HandOverListener::~HandOverListener()
{
    // Destroying a std::thread that is still joinable would terminate the process.
    stop();
}

bool HandOverListener::start(const std::string& socketPath, Receiver messageReceiver, std::string* error)
{
    if (isListening()) {
        setError(error, "already listening");
        return false;
    }
    sockaddr_un address {};
    if (!makeAddress(socketPath, address)) {
        setError(error, "socket path '" + socketPath + "' is empty or too long");
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, std::string("socket: ") + std::strerror(errno));
        return false;
    }
    // Only the lock holder gets here, so whatever lies at the path was left by
    // an instance that ended.
    unlink(socketPath.c_str());
    // bind creates the socket file and chmod narrows it before listen; until listen succeeds,
    // connects are refused, so nobody gets in under the wider mode.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(socketPath.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
        setError(error, "cannot listen at '" + socketPath + "': " + std::strerror(errno));
        close(fd);
        unlink(socketPath.c_str());
        return false;
    }
    // Nothing ever reads this counter, so after one write it stays readable and is seen by run and
    // by a readExactly that is under way.
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        setError(error, std::string("eventfd: ") + std::strerror(errno));
        close(fd);
        unlink(socketPath.c_str());
        return false;
    }
    // The thread uses these members without a lock, so they are set before it starts. Every
    // failure above returns before touching them.
    receiver = std::move(messageReceiver);
    path = socketPath;
    listenFd = fd;
    wakeFd = wake;
    thread = std::thread([this] { run(); });
    return true;
}

// Wakes the thread, waits for it and only then closes the descriptors, whose numbers could
// otherwise be reused while the thread still polls them. A second call finds no joinable thread
// and does nothing. The receiver must not call this: it runs on the very thread that is joined
// here.
void HandOverListener::stop()
{
    if (!thread.joinable())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(wakeFd, &one, sizeof one);
    thread.join();
    close(listenFd);
    close(wakeFd);
    listenFd = wakeFd = -1;
    unlink(path.c_str());
}

void HandOverListener::run()
{
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Tested before the listening socket, so a connection that is still waiting is not served
        // once stop was called.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const int connection = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        serve(connection);
        close(connection);
    }
}

// Counts each connection as refused or delivered. Header and message share one deadline, so a slow
// header leaves less time for the message.
void HandOverListener::serve(int connection)
{
    if (!peerIsSameUser(connection)) {
        ++refused;
        return;
    }
    const long long deadline = nowMs() + kReadTimeoutMs;
    unsigned char header[4];
    if (!readExactly(connection, reinterpret_cast<char*>(header), sizeof header, deadline)) {
        ++refused;
        return;
    }
    // The bytes 2C 01 00 00 give 44 + 256 = 300. The casts come before the shifts because a top
    // byte of 0x80 or more would not fit a signed int.
    const std::uint32_t length = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                                 static_cast<std::uint32_t>(header[2]) << 16 |
                                 static_cast<std::uint32_t>(header[3]) << 24;
    if (length > kMaxHandOverBytes) {
        ++refused;  // refused unread: the size alone must not make us allocate
        return;
    }
    std::string message(length, '\0');
    if (length > 0 && !readExactly(connection, message.data(), length, deadline)) {
        ++refused;
        return;
    }
    // The receiver runs before the acknowledgement, so a sender told "delivered" knows that it has
    // returned. A slow receiver uses up the sender's waiting time and holds up the next
    // connection.
    if (receiver)
        receiver(message);
    ++delivered;
    writeAll(connection, &kAcknowledgement, 1);
}

bool HandOverListener::readExactly(int connection, char* buffer, std::size_t count, long long deadlineMs)
{
    while (count > 0) {
        // Worked out anew in each round, so a peer that sends single bytes cannot stretch the
        // total time.
        const long long left = deadlineMs - nowMs();
        if (left <= 0)
            return false;
        pollfd fds[2] = {{connection, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || fds[1].revents != 0)
            return false;
        const ssize_t got = recv(connection, buffer, count, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the peer closed before all bytes came; a partial message is never passed on.
        if (got <= 0)
            return false;
        buffer += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

// Checks size and address before connecting, and the peer before sending. NotAcknowledged does not
// prove that the message was lost: the listener may have taken it and only the answer failed or
// came late.
HandOverResult sendHandOver(const std::string& socketPath, const std::string& message, int ackTimeoutMs)
{
    if (message.size() > kMaxHandOverBytes)
        return HandOverResult::TooLarge;
    sockaddr_un address {};
    if (!makeAddress(socketPath, address))
        return HandOverResult::Failed;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return HandOverResult::Failed;
    // Closes the socket on every return below.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};

    // A missing socket file (ENOENT) or one that no process listens on (ECONNREFUSED) means no
    // listener; other errors are failures. errno is read here before closer's destructor can
    // change it.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return errno == ENOENT || errno == ECONNREFUSED ? HandOverResult::NoListener : HandOverResult::Failed;
    // The command line may name private files: it goes to nobody but ourselves.
    if (!peerIsSameUser(fd))
        return HandOverResult::WrongPeer;

    const auto length = static_cast<std::uint32_t>(message.size());
    std::vector<char> packet(4 + message.size());
    // Must match the order in which serve puts the length together: 300 is sent as 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        packet[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    std::memcpy(packet.data() + 4, message.data(), message.size());
    if (!writeAll(fd, packet.data(), packet.size()))
        return HandOverResult::NotAcknowledged;

    // Starts after the message is written, so the time covers the receiver's work and not the
    // sending.
    const long long deadline = nowMs() + ackTimeoutMs;
    for (;;) {
        const long long left = deadline - nowMs();
        if (left <= 0)
            return HandOverResult::NotAcknowledged;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return HandOverResult::NotAcknowledged;
        char answer = 0;
        const ssize_t got = recv(fd, &answer, 1, 0);
        if (got < 0 && errno == EINTR)
            continue;
        return got == 1 && answer == kAcknowledgement ? HandOverResult::Delivered : HandOverResult::NotAcknowledged;
    }
}

const char* handOverResultText(HandOverResult result)
{
    switch (result) {
    case HandOverResult::Delivered: return "delivered";
    case HandOverResult::NoListener: return "the running instance does not listen";
    case HandOverResult::NotAcknowledged: return "the running instance did not acknowledge";
    case HandOverResult::WrongPeer: return "the socket belongs to another user";
    case HandOverResult::TooLarge: return "the command line is too long";
    case HandOverResult::Failed: break;
    }
    // Reached by Failed and by any value outside the enumeration, so the result is never null.
    return "the hand-over failed";
}

} // namespace Platform
