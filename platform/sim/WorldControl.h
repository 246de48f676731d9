#pragma once

// The control channel of a running program's simulated world: a Unix stream
// socket in a private folder. One connection carries one command. The client
// sends one frame (LocalSocket.h): the command's words, each ended by a NUL
// byte. The server answers with frames
// whose first byte says what the rest is: 'o' a line for standard output, 'e'
// a line for standard error, and, last, 'x' the command's exit status in
// decimal. Both ends check that the other runs as the same user; a frame
// above kMaxControlFrameBytes is refused unread.

#include "platform/sim/WorldFile.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Platform {

constexpr std::size_t kMaxControlFrameBytes = 64 * 1024;

// Exit statuses of a command.
constexpr int kControlDone = 0;
constexpr int kControlRefused = 1; // the world said no, or the bytes were malformed; nothing changed
constexpr int kControlUsage = 2;   // the command line was wrong, or the program could not be reached

constexpr char kAnswerOutput = 'o';
constexpr char kAnswerError = 'e';
constexpr char kAnswerExit = 'x';

// The world's control socket: the path its file names, else one named after
// the file in the user's private runtime folder. Either way the folder must
// be the user's alone. Empty, with the reason in error, when there is none.
std::string worldControlSocketPath(const WorldDescription& world, std::string& error);

std::string joinCommand(const std::vector<std::string>& words);
std::vector<std::string> splitCommand(const std::string& payload);

// Runs one command in the program that listens at the socket. Each answer
// line goes to print (toError for standard error). The result is the
// command's exit status, or -1 with the reason in error when the program
// could not be asked or did not answer in time.
using ControlPrinter = std::function<void(bool toError, const std::string& line)>;
int runControlCommand(const std::string& socketPath, const std::vector<std::string>& words,
                      const ControlPrinter& print, std::chrono::milliseconds answerTimeout, std::string& error);

} // namespace Platform
