/*
 * Works out where a world's control socket lies, packs a command's words into one frame and
 * unpacks them, and carries out the client's half of a request. runControlCommand joins the words,
 * connects, checks the peer, sends, then reads frames until the exit frame arrives. joinCommand
 * and splitCommand must stay inverses, because the server splits what the client joined.
 */
#include "platform/sim/WorldControl.h"

#include "foundation/StableHash.h"
#include "platform/ipc/LocalSocket.h"
#include "platform/ipc/PrivateRuntimeFolder.h"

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

constexpr std::size_t kMaxSocketBaseName = 32;

// A name for the socket that a person recognises (the world file's own name)
// and that two world files of one name in different folders do not share.
std::string derivedSocketName(const std::string& worldFile)
{
    // Resolving links and relative parts first gives one world file the same socket name however
    // its path is written. When realpath fails, the path is used as given.
    char resolved[PATH_MAX];
    const std::string full = realpath(worldFile.c_str(), resolved) != nullptr ? resolved : worldFile;
    const std::uint32_t hash = Tr::stableHash(full);
    // "/home/me/my set.world" becomes "my set.world", then "my set", then "my_set". Without a '/',
    // npos + 1 wraps to 0 and the whole text is kept.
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

} // namespace

std::string worldControlSocketPath(const WorldDescription& world, std::string& error)
{
    std::string path;
    if (!world.controlSocket.empty()) {
        path = world.controlSocket;
        // A controlSocket set by readWorldFile contains a '/', so there is a folder part to cut
        // off. A slash at 0 means the root folder, for which substr would give an empty text.
        const std::size_t slash = path.rfind('/');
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
    if (path.size() > kMaxUnixSocketPath) {
        error = "the control socket's path '" + path + "' is longer than " + std::to_string(kMaxUnixSocketPath) +
                " characters";
        return {};
    }
    return path;
}

// The words plug and deck1 become 11 bytes: 4 + 1 and 5 + 1. Ending each word, not just separating
// them, lets an empty last word survive the round trip.
std::string joinCommand(const std::vector<std::string>& words)
{
    std::string payload;
    for (const std::string& word : words) {
        payload += word;
        payload.push_back('\0');
    }
    return payload;
}

// A last word without its NUL is still taken. After a final NUL, start equals the size, so no
// extra empty word appears; an empty payload gives no words.
std::vector<std::string> splitCommand(const std::string& payload)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < payload.size()) {
        std::size_t end = payload.find('\0', start);
        if (end == std::string::npos)
            end = payload.size();
        words.push_back(payload.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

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
        // errno is saved first, since building the message could overwrite it.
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
    if (!sendFrame(fd, request)) {
        error = "the program closed the connection before it took the command";
        return -1;
    }
    // One deadline covers the whole answer, not each frame, so a long watch needs an answerTimeout
    // at least as long.
    const auto deadline = std::chrono::steady_clock::now() + answerTimeout;
    for (;;) {
        std::string frame;
        switch (receiveFrame(fd, frame, kMaxControlFrameBytes, deadline)) {
        case FrameResult::Done: break;
        case FrameResult::TimedOut: error = "the program did not answer in time"; return -1;
        case FrameResult::TooLarge: error = "the program's answer is too large"; return -1;
        default: error = "the program ended the connection without an answer"; return -1;
        }
        // An empty frame has no kind byte, and substr(1) on it would throw.
        if (frame.empty())
            continue;
        const std::string text = frame.substr(1);
        if (frame[0] == kAnswerExit)
            return std::atoi(text.c_str());
        // Any kind other than 'e' and 'x' is printed as standard output.
        print(frame[0] == kAnswerError, text);
    }
}

} // namespace Platform
