/*
 * Works out where a world's control socket lies and carries commands and answers over it in
 * frames: a four-byte length, lowest byte first, then the payload. A command's payload is its
 * words, each ended by a zero byte. An answer's payload starts with a byte that tells its kind,
 * and runControlCommand prints answers until one carries the exit status.
 */
#include "platform/WorldControl.h"

#include "platform/LocalSocket.h"
#include "platform/PrivateRuntimeFolder.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace Platform {

namespace {

// Keeps the name within 9 + 32 + 1 + 8 + 5 = 55 characters, so a folder of up to 51 and the slash
// still fit into 107.
constexpr std::size_t kMaxSocketBaseName = 32;

// A name for the socket that a person recognises (the world file's own name)
// and that two world files of one name in different folders do not share.
std::string derivedSocketName(const std::string& worldFile)
{
    char resolved[PATH_MAX];
    // Resolving links and relative parts gives one file the same socket name however its path is
    // spelled. If that fails, for instance because the file does not exist, the path is used as
    // given.
    const std::string full = realpath(worldFile.c_str(), resolved) != nullptr ? resolved : worldFile;
    std::uint32_t hash = 2166136261u; // FNV-1a
    // The whole path is hashed, not just the file name, which is what keeps equal names in
    // different folders apart.
    for (unsigned char c : full) {
        hash ^= c;
        hash *= 16777619u;
    }
    // Without a slash, rfind gives npos and npos + 1 is 0, so the whole text is kept. "/w/My
    // World.json" ends up as "My_World".
    std::string base = full.substr(full.rfind('/') + 1);
    base = base.substr(0, base.rfind('.'));
    for (char& c : base)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '_')
            c = '_';
    base = base.substr(0, kMaxSocketBaseName);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(hash));
    return "vnx7-sim-" + base + "-" + suffix + ".sock";
}

// Writes the low 32 bits only, lowest byte first, as readControlFrame expects them;
// writeControlFrame limits the size before it calls this.
void putLength(std::string& frame, std::size_t length)
{
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
}

} // namespace

// Returns an empty path with the reason in error. A socket path set in the world is used only if
// its folder passes the privacy check; otherwise the name is derived inside the private runtime
// folder.
std::string worldControlSocketPath(const WorldDescription& world, std::string& error)
{
    std::string path;
    if (!world.controlSocket.empty()) {
        path = world.controlSocket;
        const std::size_t slash = path.rfind('/');
        // For a socket directly under the root, the text before the slash is empty, so the folder
        // is named explicitly.
        const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
        std::string why;
        if (!isPrivateFolder(folder, /*strict*/ false, &why)) {
            error = "the control socket of " + world.file + " cannot be there: " + why;
            return {};
        }
    } else {
        const std::string folder = privateRuntimeFolder(&error);
        if (folder.empty())
            return {};
        path = folder + "/" + derivedSocketName(world.file);
    }
    // Checked here for both kinds of path, so the user reads which path is too long instead of a
    // bare socket error.
    if (path.size() > kMaxUnixSocketPath) {
        error = "the control socket's path '" + path + "' is longer than " + std::to_string(kMaxUnixSocketPath) +
                " characters";
        return {};
    }
    return path;
}

// Ending each word, rather than separating words, keeps empty ones: "a" and "" give the bytes 61
// 00 00, which splitCommand turns back into both. A word that itself holds a zero byte would come
// back as two.
std::string joinCommand(const std::vector<std::string>& words)
{
    std::string payload;
    for (const std::string& word : words) {
        payload += word;
        payload.push_back('\0');
    }
    return payload;
}

std::vector<std::string> splitCommand(const std::string& payload)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < payload.size()) {
        std::size_t end = payload.find('\0', start);
        // A last word without its zero byte is accepted as it is.
        if (end == std::string::npos)
            end = payload.size();
        words.push_back(payload.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// Builds length and payload in one buffer and sends them together. False means too long or not
// sent, which is why runControlCommand tests the size itself first to give the right reason.
bool writeControlFrame(int socket, const std::string& payload)
{
    if (payload.size() > kMaxControlFrameBytes)
        return false;
    std::string frame;
    frame.reserve(4 + payload.size());
    putLength(frame, payload.size());
    frame += payload;
    return sendAll(socket, frame.data(), frame.size());
}

// One deadline covers length and payload. After any result but Done the position in the stream is
// no longer known to be at the start of a frame, so the connection should not be read further;
// payload then holds nothing usable.
FrameResult readControlFrame(int socket, std::string& payload, std::chrono::steady_clock::time_point deadline,
                             int wakeFd)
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
    unsigned char header[4];
    const ReceiveResult got = receiveExactly(socket, header, sizeof header, deadline, wakeFd);
    if (got != ReceiveResult::Done)
        return result(got);
    const std::uint32_t length = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                                 static_cast<std::uint32_t>(header[2]) << 16 |
                                 static_cast<std::uint32_t>(header[3]) << 24;
    if (length > kMaxControlFrameBytes)
        return FrameResult::TooLarge; // unread: the size alone must not make anyone allocate
    payload.assign(length, '\0');
    // An empty frame is complete after its length, so nothing more is waited for.
    return length == 0 ? FrameResult::Done : result(receiveExactly(socket, payload.data(), length, deadline, wakeFd));
}

// Returns the exit status the program sent, or -1 with the reason in error. Answers that came
// before a failure have already been printed.
int runControlCommand(const std::string& socketPath, const std::vector<std::string>& words,
                      const ControlPrinter& print, std::chrono::milliseconds answerTimeout, std::string& error)
{
    const std::string request = joinCommand(words);
    if (request.size() > kMaxControlFrameBytes) {
        error = "the command is longer than " + std::to_string(kMaxControlFrameBytes) + " bytes";
        return -1;
    }
    const int fd = connectUnixSocket(socketPath);
    if (fd < 0) {
        // Saved at once, because building the error text may change errno.
        const int reason = errno;
        error = reason == ENOENT || reason == ECONNREFUSED
                    ? "no program runs this world (nobody listens at " + socketPath + ")"
                    : "cannot reach " + socketPath + ": " + std::strerror(reason);
        return -1;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    // A command may name private files: it goes to nobody but ourselves.
    if (!peerIsSameUser(fd)) {
        error = "the control socket " + socketPath + " belongs to another user: nothing was sent";
        return -1;
    }
    if (!writeControlFrame(fd, request)) {
        error = "the program closed the connection before it took the command";
        return -1;
    }
    // Set once for the whole exchange: with a timeout of 5 seconds, a program that prints every
    // second but sends no exit status is given up after 5 seconds.
    const auto deadline = std::chrono::steady_clock::now() + answerTimeout;
    for (;;) {
        std::string frame;
        switch (readControlFrame(fd, frame, deadline)) {
        case FrameResult::Done: break;
        case FrameResult::TimedOut: error = "the program did not answer in time"; return -1;
        case FrameResult::TooLarge: error = "the program's answer is too large"; return -1;
        default: error = "the program ended the connection without an answer"; return -1;
        }
        // An empty frame has no kind byte to look at; it is skipped, and the deadline runs on.
        if (frame.empty())
            continue;
        const std::string text = frame.substr(1);
        // The status travels as decimal text: "3" after the kind byte makes this return 3.
        if (frame[0] == kAnswerExit)
            return std::atoi(text.c_str());
        print(frame[0] == kAnswerError, text);
    }
}

} // namespace Platform
