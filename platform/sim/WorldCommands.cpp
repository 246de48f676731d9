/*
 * Turns one command, already split into words, into calls on the simulated world, and answers
 * through the reply and a returned control code. A badly worded command ends in usage, which adds
 * the command summary; a request that cannot be carried out ends in refused, which gives the
 * reason alone. Plug, unplug, send and list each come down to one call on the world, while watch
 * stays in a loop until its count, its deadline or a cancel ends it. Nothing is kept here between
 * commands.
 */
#include "platform/sim/WorldCommands.h"

#include "platform/sim/MidiBytesText.h"
#include "platform/sim/SimulatedWorld.h"
#include "platform/sim/WorldControl.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace Platform {

namespace {

// A watch looks this often whether it is still wanted.
constexpr std::chrono::milliseconds kCancelCheck{100};
constexpr long long kMaxWatchCount = 1000000;
constexpr long long kMaxWatchMillis = 24LL * 60 * 60 * 1000;

int usage(WorldCommandReply& reply, const std::string& problem)
{
    reply.error(problem);
    reply.error(std::string("usage:\n") + worldCommandUsage());
    return kControlUsage;
}

int refused(WorldCommandReply& reply, const std::string& reason)
{
    reply.error(reason);
    return kControlRefused;
}

// A decimal number from 0 to limit, or -1.
long long readNumber(const std::string& text, long long limit)
{
    // Twelve digits always fit a long long, so stoll below cannot overflow or throw. A sign or a
    // space is not a digit and gives -1 too.
    if (text.empty() || text.size() > 12 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        return -1;
    const long long value = std::stoll(text);
    return value <= limit ? value : -1;
}

int plugOrUnplug(SimulatedWorld& world, const std::vector<std::string>& words, WorldCommandReply& reply)
{
    if (words.size() != 2)
        return usage(reply, words[0] + " takes the name of one unit or device");
    // Anything but "plug" unplugs, so the dispatcher must pass only these two words here.
    const std::string why = words[0] == "plug" ? world.plug(words[1]) : world.unplug(words[1]);
    return why.empty() ? kControlDone : refused(reply, why);
}

int send(SimulatedWorld& world, const std::vector<std::string>& words, WorldCommandReply& reply)
{
    if (words.size() < 3)
        return usage(reply, "send takes a port and the bytes to send");
    std::vector<std::vector<std::uint8_t>> messages;
    std::string error;
    // All the bytes are parsed before any are sent, so one bad word refuses the whole command
    // instead of leaving it half sent.
    if (!parseMidiMessages(std::vector<std::string>(words.begin() + 2, words.end()), messages, error))
        return refused(reply, error + ": nothing was sent");
    const std::string why = world.send(words[1], messages);
    return why.empty() ? kControlDone : refused(reply, why);
}

int watch(SimulatedWorld& world, const std::vector<std::string>& words, WorldCommandReply& reply)
{
    std::vector<std::string> ports;
    // The starting values mean no limit: 0 is below the least count accepted, and -1 is below the
    // least timeout, since a timeout of 0 is valid.
    long long count = 0;
    long long timeoutMillis = -1;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--count" || word == "--timeout") {
            if (i + 1 == words.size())
                return usage(reply, word + " needs a number");
            const bool isCount = word == "--count";
            const long long value = readNumber(words[++i], isCount ? kMaxWatchCount : kMaxWatchMillis);
            // The -1 for malformed or too large text is below both minimums, so this one test
            // catches it along with a count of 0.
            if (value < (isCount ? 1 : 0))
                return usage(reply, word + " takes a whole number from " + (isCount ? "1 to " : "0 to ") +
                                        std::to_string(isCount ? kMaxWatchCount : kMaxWatchMillis) + ", not '" +
                                        words[i] + "'");
            (isCount ? count : timeoutMillis) = value;
        } else if (word.rfind("--", 0) == 0) {
            return usage(reply, "unknown option " + word);
        } else {
            ports.push_back(word);
        }
    }
    if (ports.empty())
        return usage(reply, "watch takes at least one port");
    std::string error;
    // The watch is made before the "watching" line goes out, so whoever waits for that line before
    // causing traffic misses none of it.
    const std::unique_ptr<SimulatedWorld::Watch> watching = world.watch(ports, error);
    if (!watching)
        return refused(reply, error);

    // Only the limits given are named: a count of 3 with a timeout of 500 reads "until 3 messages
    // or 500 ms".
    std::string until;
    if (count > 0)
        until = std::to_string(count) + (count == 1 ? " message" : " messages");
    if (timeoutMillis >= 0)
        until += (until.empty() ? "" : " or ") + std::to_string(timeoutMillis) + " ms";
    std::string names;
    for (const std::string& port : ports)
        names += (names.empty() ? "" : ", ") + port;
    if (!reply.error("watching " + names + (until.empty() ? "" : " (until " + until + ")")))
        return kControlDone;

    using Clock = std::chrono::steady_clock;
    const auto deadline = timeoutMillis >= 0 ? Clock::now() + std::chrono::milliseconds(timeoutMillis)
                                             : Clock::time_point::max();
    long long seen = 0;
    while (count == 0 || seen < count) {
        const auto now = Clock::now();
        if (now >= deadline || reply.cancelled())
            break;
        // Waits are cut into short slices so that a cancel is noticed even when no message comes.
        // A silent watch of 250 ms waits about 100, 100 and 50 ms; without a timeout every slice
        // is the full 100.
        const auto wait = std::min<Clock::duration>(deadline - now, kCancelCheck);
        SimulatedWorld::Watch::Message message;
        // An empty slice is not the end: the loop goes back to check the deadline and the cancel.
        if (!watching->next(message, std::chrono::duration_cast<std::chrono::milliseconds>(wait)))
            continue;
        if (!reply.output(message.port + " " + midiBytesText(message.bytes)))
            return kControlDone;
        // A message counts only once the reply has accepted it.
        ++seen;
    }
    if (watching->lost() > 0)
        reply.error(std::to_string(watching->lost()) + " messages were lost: they came faster than they were taken");
    // Falling short matters only when a count was asked for: 3 messages out of 5 are refused,
    // while a watch with just a timeout is done when its time is up.
    if (count > 0 && seen < count)
        return refused(reply, "time-out: " + std::to_string(seen) + " of " + std::to_string(count) + " messages came");
    return kControlDone;
}

int list(SimulatedWorld& world, const std::vector<std::string>& words, WorldCommandReply& reply)
{
    if (words.size() != 1)
        return usage(reply, "list takes no arguments");
    // A reply that takes no more lines ends the listing early, still as done.
    for (const std::string& line : world.list())
        if (!reply.output(line))
            break;
    return kControlDone;
}

} // namespace

// The check for an empty command comes first because the handlers read the first word without
// testing that it exists.
int runWorldCommand(SimulatedWorld& world, const std::vector<std::string>& words, WorldCommandReply& reply)
{
    if (words.empty())
        return usage(reply, "no command given");
    const std::string& command = words[0];
    if (command == "plug" || command == "unplug")
        return plugOrUnplug(world, words, reply);
    if (command == "send")
        return send(world, words, reply);
    if (command == "watch")
        return watch(world, words, reply);
    if (command == "list")
        return list(world, words, reply);
    return usage(reply, "unknown command '" + command + "'");
}

// The options and forms named here are parsed by hand in the handlers above, so a change to either
// needs the other changed too.
const char* worldCommandUsage()
{
    return "  plug <name>                 plug a unit or device of the world file in\n"
           "  unplug <name>               pull it out\n"
           "  send <port> <hex bytes>...  feed MIDI into a unit's or device's input, or into a\n"
           "                              virtual port's To side (by its id or To name)\n"
           "  watch <port>... [--count N] [--timeout MS]\n"
           "                              print what the program sends to an output or to a\n"
           "                              virtual port's From side (by its id or From name),\n"
           "                              one message a line: <port> <hex bytes>\n"
           "  list                        the world's bus, units, devices and virtual ports";
}

} // namespace Platform
