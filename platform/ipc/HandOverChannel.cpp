/*
 * Passes the arguments of a second start to the running instance over a Unix socket. The sender
 * packs them into one frame, checks the peer and waits for a one-byte answer. The listener's
 * thread serves one connection at a time: it checks the peer, unpacks the frame and lets the
 * receiver decide the answer. After an acknowledgement a second frame carries the description,
 * which other threads may change under its lock. The wake descriptor made in start lets stop end
 * the thread's waits.
 */
#include "platform/ipc/HandOverChannel.h"

#include "platform/ipc/LocalSocket.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform {

namespace {

constexpr char kAcknowledgement = 0x06;
constexpr char kEnding = 0x15;

void setError(std::string* error, const std::string& text)
{
    if (error != nullptr)
        *error = text;
}

} // namespace

// The arguments "ab" and "" give ten bytes: 02 00 00 00, the two letters, then 00 00 00 00. An
// empty list gives an empty message, which decodes to an empty list again.
std::string encodeHandOverArguments(const HandOverArguments& arguments)
{
    std::string message;
    for (const std::string& argument : arguments) {
        appendFrameLength(message, argument.size());
        message += argument;
    }
    return message;
}

bool decodeHandOverArguments(const std::string& message, HandOverArguments& arguments)
{
    arguments.clear();
    std::size_t at = 0;
    while (at < message.size()) {
        if (message.size() - at < kFrameLengthBytes) {
            arguments.clear();
            return false;
        }
        const std::size_t length = readFrameLength(message.data() + at);
        at += kFrameLengthBytes;
        // Compared with what is left instead of adding length to at, so a huge length cannot wrap
        // the sum. In a 10-byte message with at 4, a length of 6 passes and 7 fails.
        if (length > message.size() - at) {
            arguments.clear();
            return false;
        }
        arguments.emplace_back(message, at, length);
        at += length;
    }
    return true;
}

std::string handOverSocketPath(const std::string& folder, const std::string& name)
{
    return folder + "/" + name + ".sock";
}

HandOverListener::~HandOverListener()
{
    stop();
}

bool HandOverListener::start(const std::string& socketPath, Receiver messageReceiver, std::string* error)
{
    if (isListening()) {
        setError(error, "already listening");
        return false;
    }
    // Only the lock holder gets here, so whatever lies at the path was left by
    // an instance that ended.
    std::string why;
    const int fd = listenUnixSocket(socketPath, 16, why);
    if (fd < 0) {
        setError(error, why);
        return false;
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        setError(error, std::string("eventfd: ") + std::strerror(errno));
        close(fd);
        unlink(socketPath.c_str());
        return false;
    }
    // The thread uses these members without a lock, so they are set before it starts.
    receiver = std::move(messageReceiver);
    path = socketPath;
    listenFd = fd;
    wakeFd = wake;
    thread = std::thread([this] { run(); });
    return true;
}

void HandOverListener::stop()
{
    if (!thread.joinable())
        return;
    // The count is never read back, so the descriptor stays readable and ends the wait for a
    // connection as well as the read of a message. The receiver must not call stop, as it runs on
    // the thread joined here.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(wakeFd, &one, sizeof one);
    thread.join();
    // The thread polls both descriptors until it has ended, so they are closed after the join.
    close(listenFd);
    close(wakeFd);
    listenFd = wakeFd = -1;
    unlink(path.c_str());
}

void HandOverListener::run()
{
    for (int connection; (connection = acceptConnection(listenFd, wakeFd)) >= 0;) {
        serve(connection);
        close(connection);
    }
}

void HandOverListener::serve(int connection)
{
    if (!peerIsSameUser(connection)) {
        ++refused;
        return;
    }
    std::string message;
    // One deadline covers the whole message, so a sender that trickles its bytes cannot stretch
    // the read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    // A message above the cap is refused unread.
    HandOverArguments arguments;
    if (receiveFrame(connection, message, kMaxHandOverBytes, deadline, wakeFd) != FrameResult::Done ||
        !decodeHandOverArguments(message, arguments)) {
        ++refused;
        return;
    }
    // Without a receiver the message still counts as delivered and is acknowledged.
    if (receiver && !receiver(arguments)) {
        ++refused;
        sendAll(connection, &kEnding, 1);
        return;
    }
    ++delivered;
    std::string told;
    {
        // Copied under the lock and sent after its release, so a slow peer does not hold up
        // setDescription.
        std::lock_guard<std::mutex> guard(descriptionLock);
        told = description;
    }
    if (sendAll(connection, &kAcknowledgement, 1))
        sendFrame(connection, told, std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs));
}

void HandOverListener::setDescription(const std::string& text)
{
    std::lock_guard<std::mutex> guard(descriptionLock);
    description = text.substr(0, kMaxDescriptionBytes);
}

HandOverResult sendHandOver(const std::string& socketPath, const HandOverArguments& arguments, int ackTimeoutMs,
                            std::string* runningOn)
{
    if (runningOn != nullptr)
        runningOn->clear();
    const std::string message = encodeHandOverArguments(arguments);
    // The length fields count too: a single argument may have 65532 bytes, as its 4-byte length
    // makes that 65536.
    if (message.size() > kMaxHandOverBytes)
        return HandOverResult::TooLarge;
    const int fd = connectUnixSocket(socketPath);
    if (fd < 0)
        return errno == ENOENT || errno == ECONNREFUSED ? HandOverResult::NoListener : HandOverResult::Failed;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};

    // The command line may name private files: it goes to nobody but ourselves.
    if (!peerIsSameUser(fd))
        return HandOverResult::WrongPeer;
    if (!sendFrame(fd, message))
        return HandOverResult::NotAcknowledged;
    char answer = 0;
    // The answer and the description share this deadline. If the description fails to come, the
    // result stays Delivered, because the arguments are already taken.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ackTimeoutMs);
    if (receiveExactly(fd, &answer, 1, deadline) != ReceiveResult::Done)
        return HandOverResult::NotAcknowledged;
    if (answer == kAcknowledgement) {
        std::string told;
        if (runningOn != nullptr && receiveFrame(fd, told, kMaxDescriptionBytes, deadline) == FrameResult::Done)
            *runningOn = told;
        return HandOverResult::Delivered;
    }
    return answer == kEnding ? HandOverResult::Ending : HandOverResult::NotAcknowledged;
}

const char* handOverResultText(HandOverResult result)
{
    switch (result) {
    case HandOverResult::Delivered: return "delivered";
    case HandOverResult::NoListener: return "the running instance does not listen";
    case HandOverResult::Ending: return "the running instance is ending";
    case HandOverResult::NotAcknowledged: return "the running instance did not acknowledge";
    case HandOverResult::WrongPeer: return "the socket belongs to another user";
    case HandOverResult::TooLarge: return "the command line is too long";
    case HandOverResult::Failed: break;
    }
    return "the hand-over failed";
}

} // namespace Platform
