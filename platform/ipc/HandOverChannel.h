#pragma once

// The road by which a second start of the program hands its arguments to the
// instance that runs: a Unix stream socket in a private folder. One
// connection carries one message: a 4-byte length (little-endian) and that
// many bytes; the listener answers one byte, an acknowledgement once it has
// taken the message or a refusal when the program is ending, then closes. An
// acknowledgement is followed by one frame that says what the instance runs
// on (its description, up to kMaxDescriptionBytes; empty while it has none). Both ends check that the peer is the same user
// (SO_PEERCRED); messages above kMaxHandOverBytes are refused unread.
//
// The message is the argument list, each argument as a 4-byte length
// (little-endian) and its bytes, so every argument arrives as it was given:
// empty ones, blanks, quotes and bytes that are no valid text included.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Platform {

constexpr std::size_t kMaxHandOverBytes = 64 * 1024;
constexpr std::size_t kMaxDescriptionBytes = 4096;

using HandOverArguments = std::vector<std::string>;

// The message that carries the arguments.
std::string encodeHandOverArguments(const HandOverArguments& arguments);
// The arguments of a message; false (arguments emptied) when a length runs
// past the end of the message.
bool decodeHandOverArguments(const std::string& message, HandOverArguments& arguments);

// The socket's path for an instance name: "<folder>/<name>.sock".
std::string handOverSocketPath(const std::string& folder, const std::string& name);

class HandOverListener {
public:
    // Called on the listener's own thread, one message at a time in the order
    // the connections arrived. True: the arguments are taken, and the sender
    // is acknowledged. False: the program is ending and will not act on them;
    // the sender is told so and can start on its own once the lock is free.
    using Receiver = std::function<bool(const HandOverArguments& arguments)>;

    HandOverListener() = default;
    ~HandOverListener();  // stop()

    HandOverListener(const HandOverListener&) = delete;
    HandOverListener& operator=(const HandOverListener&) = delete;

    // Listens at the path, removing what a listener that ended left there:
    // call it only while holding the instance lock of the name. False (with
    // the reason in error) when the socket cannot be made.
    bool start(const std::string& socketPath, Receiver receiver, std::string* error = nullptr);

    // Ends the thread (a connection being read is dropped) and removes the socket.
    void stop();

    // What a later start is told with the acknowledgement: what this
    // instance runs on. Any thread; cut to kMaxDescriptionBytes.
    void setDescription(const std::string& text);

    bool isListening() const { return thread.joinable(); }

    // Connections turned away so far: another user, a message too large,
    // malformed (no argument list), not complete in time, or declined by the
    // receiver.
    int getRefusedCount() const { return refused.load(); }
    // Messages handed to the receiver so far.
    int getDeliveredCount() const { return delivered.load(); }

    // How long one connection may take to send its message.
    static constexpr int kReadTimeoutMs = 2000;

private:
    void run();
    void serve(int connection);

    Receiver receiver;
    std::mutex descriptionLock;
    std::string description;
    std::string path;
    int listenFd = -1;
    int wakeFd = -1;
    std::thread thread;
    std::atomic<int> refused{0};
    std::atomic<int> delivered{0};
};

enum class HandOverResult {
    Delivered,        // the listener acknowledged the message
    NoListener,       // nobody listens at the path (yet): worth a retry
    Ending,           // the running instance is ending and took nothing: worth a retry
    NotAcknowledged,  // the listener closed without acknowledging (refused, or it ended)
    WrongPeer,        // the socket belongs to another user: nothing was sent
    TooLarge,         // the arguments need more than kMaxHandOverBytes: nothing was sent
    Failed            // any other error
};

// Connects, sends the arguments and waits up to ackTimeoutMs for the
// acknowledgement; with runningOn, also for the running instance's
// description that follows it (left empty when none comes).
HandOverResult sendHandOver(const std::string& socketPath, const HandOverArguments& arguments,
                            int ackTimeoutMs = 5000, std::string* runningOn = nullptr);

const char* handOverResultText(HandOverResult result);

} // namespace Platform
