#pragma once

#include "platform/testing/FakeAlsaSequencer.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace AlsaTesting {

using Bytes = std::vector<std::uint8_t>;

constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

// The lines a bridge reports, kept for a test to read.
class ReportedLines {
public:
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(mutex);
        lines.push_back(line);
    }
    std::function<void(const std::string&)> sink()
    {
        return [this](const std::string& line) { add(line); };
    }
    std::vector<std::string> all() const
    {
        std::lock_guard<std::mutex> hold(mutex);
        return lines;
    }
    // Waits for a line that holds every one of the texts.
    bool waitFor(const std::vector<std::string>& texts) const
    {
        return ThreadTestSupport::eventually([&] {
            for (const std::string& line : all()) {
                bool all = true;
                for (const std::string& text : texts)
                    all = all && line.find(text) != std::string::npos;
                if (all)
                    return true;
            }
            return false;
        });
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

// The messages in the events a test port received: system exclusive joined,
// every other event as it came.
inline std::vector<Bytes> joinedMessages(const std::vector<Bytes>& events)
{
    std::vector<Bytes> messages;
    bool open = false;
    for (const Bytes& event : events) {
        if (open) {
            messages.back().insert(messages.back().end(), event.begin(), event.end());
        } else {
            messages.push_back(event);
        }
        if (!event.empty() && event.front() == 0xF0)
            open = true;
        if (!event.empty() && event.back() == 0xF7)
            open = false;
    }
    return messages;
}

// A system-exclusive message of `length` bytes whose data counts up from `seed`.
inline Bytes sysEx(std::size_t length, std::uint8_t seed = 0)
{
    Bytes bytes(length, 0);
    bytes.front() = 0xF0;
    for (std::size_t i = 1; i + 1 < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((seed + i) & 0x7F);
    bytes.back() = 0xF7;
    return bytes;
}

// Note n of a numbered run: note-ons whose note and velocity count on.
inline Bytes numbered(std::size_t n, std::uint8_t channel = 0)
{
    return {static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(n & 0x7F),
            static_cast<std::uint8_t>((n >> 7) & 0x7F)};
}

} // namespace AlsaTesting
