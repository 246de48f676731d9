#pragma once

#include "foundation/MidiMessageLength.h"
#include "platform/testing/FakeAlsaSequencer.h"
#include "platform/win/WinMM.h"
#include "tests/foundation/ThreadTestSupport.h"
#include "tests/platform/MidiWorldTestSupport.h"

#include <cstdint>
#include <cstdlib>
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
    // The numbers that begin the lines holding every one of the texts (after
    // their "...: "), added up: what several reports of one kind counted.
    std::uint64_t total(const std::vector<std::string>& texts) const
    {
        std::uint64_t sum = 0;
        for (const std::string& line : all()) {
            bool matches = true;
            for (const std::string& text : texts)
                matches = matches && line.find(text) != std::string::npos;
            const std::size_t colon = line.find(": ");
            if (matches && colon != std::string::npos)
                sum += std::strtoull(line.c_str() + colon + 2, nullptr, 10);
        }
        return sum;
    }
    bool waitForTotal(const std::vector<std::string>& texts, std::uint64_t expected) const
    {
        return ThreadTestSupport::eventually([&] { return total(texts) >= expected; }) && total(texts) == expected;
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

// The names of the world's input or output devices, in index order.
inline std::vector<std::string> deviceNames(bool input)
{
    std::vector<std::string> names;
    const std::uint32_t count = input ? Platform::midiInGetNumDevs() : Platform::midiOutGetNumDevs();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (Platform::MidiWorld::instance().driverCaps(input, i, name) == Platform::MMSYSERR_NOERROR)
            names.push_back(name);
    }
    return names;
}

// The index of the device of that name; -1 for none.
inline int deviceIndex(bool input, const std::string& name)
{
    const std::vector<std::string> names = deviceNames(input);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return static_cast<int>(i);
    return -1;
}

inline std::string interfacePathOf(bool input, const std::string& name)
{
    std::string path;
    const int index = deviceIndex(input, name);
    if (index >= 0)
        Platform::MidiWorld::instance().driverInterfacePath(input, static_cast<std::uint32_t>(index), path);
    return path;
}

// An input device opened as the program opens one: started, with buffers for
// system exclusive queued. It records every message that arrives.
class OpenedInput {
public:
    explicit OpenedInput(const std::string& name, int buffers = 16, std::size_t size = 1024)
    {
        const int index = deviceIndex(true, name);
        if (index < 0)
            return;
        opened = Platform::midiInOpen(&handle, static_cast<std::uint32_t>(index), &MidiWorldTesting::Recorder::callback,
                                      recorder.instance(), Platform::CALLBACK_FUNCTION);
        if (opened != Platform::MMSYSERR_NOERROR)
            return;
        for (int i = 0; i < buffers; ++i) {
            headers.push_back(std::make_unique<MidiWorldTesting::OwnedHeader>(size));
            Platform::midiInPrepareHeader(handle, &headers.back()->header, sizeof(Platform::MidiHdr));
            Platform::midiInAddBuffer(handle, &headers.back()->header, sizeof(Platform::MidiHdr));
        }
        result = Platform::midiInStart(handle);
    }
    ~OpenedInput() { close(); }
    OpenedInput(const OpenedInput&) = delete;
    OpenedInput& operator=(const OpenedInput&) = delete;

    bool isOpen() const { return handle != 0 && opened == Platform::MMSYSERR_NOERROR && result == Platform::MMSYSERR_NOERROR; }

    void close()
    {
        if (handle == 0)
            return;
        Platform::midiInReset(handle);
        for (auto& header : headers)
            Platform::midiInUnprepareHeader(handle, &header->header, sizeof(Platform::MidiHdr));
        Platform::midiInClose(handle);
        handle = 0;
    }

    // Whole messages in the order they arrived: short ones as their bytes,
    // system exclusive joined from its buffers (one still arriving is left out).
    std::vector<Bytes> messages()
    {
        std::vector<Bytes> result;
        Bytes sysEx; // the one being joined
        for (const MidiWorldTesting::Notification& n : recorder.all()) {
            if (n.message == Platform::MIM_DATA) {
                const auto status = static_cast<std::uint8_t>(n.param1);
                const int length = Tr::midiMessageLength(status);
                Bytes bytes;
                for (int i = 0; i < (length > 0 ? length : 3); ++i)
                    bytes.push_back(static_cast<std::uint8_t>(n.param1 >> (8 * i)));
                result.push_back(bytes);
            } else if (n.message == Platform::MIM_LONGDATA && !n.bytes.empty()) {
                sysEx.insert(sysEx.end(), n.bytes.begin(), n.bytes.end());
                if (sysEx.back() == 0xF7) {
                    result.push_back(sysEx);
                    sysEx.clear();
                }
            }
        }
        return result;
    }

    bool waitForMessages(std::size_t count)
    {
        return ThreadTestSupport::eventually([&] { return messages().size() >= count; });
    }

    MidiWorldTesting::Recorder recorder;
    Platform::MidiInHandle handle = 0;
    Platform::MMResult opened = Platform::MMSYSERR_ERROR;
    Platform::MMResult result = Platform::MMSYSERR_ERROR; // of starting it

private:
    std::vector<std::unique_ptr<MidiWorldTesting::OwnedHeader>> headers;
};

// An output device opened as the program opens one.
class OpenedOutput {
public:
    explicit OpenedOutput(const std::string& name)
    {
        const int index = deviceIndex(false, name);
        if (index >= 0)
            result = Platform::midiOutOpen(&handle, static_cast<std::uint32_t>(index), &MidiWorldTesting::Recorder::callback,
                                           recorder.instance(), Platform::CALLBACK_FUNCTION);
    }
    ~OpenedOutput() { close(); }
    OpenedOutput(const OpenedOutput&) = delete;
    OpenedOutput& operator=(const OpenedOutput&) = delete;

    bool isOpen() const { return handle != 0 && result == Platform::MMSYSERR_NOERROR; }

    Platform::MMResult send(const Bytes& bytes)
    {
        if (bytes.front() != 0xF0)
            return Platform::midiOutShortMsg(handle, Tr::packShortMessage(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
        MidiWorldTesting::OwnedHeader header(bytes);
        const std::size_t done = recorder.of(Platform::MOM_DONE).size();
        Platform::MMResult sent = Platform::midiOutPrepareHeader(handle, &header.header, sizeof(Platform::MidiHdr));
        if (sent == Platform::MMSYSERR_NOERROR)
            sent = Platform::midiOutLongMsg(handle, &header.header, sizeof(Platform::MidiHdr));
        if (sent == Platform::MMSYSERR_NOERROR)
            recorder.waitFor(Platform::MOM_DONE, done + 1); // the header is the driver's until then
        Platform::midiOutUnprepareHeader(handle, &header.header, sizeof(Platform::MidiHdr));
        return sent;
    }

    void close()
    {
        if (handle == 0)
            return;
        Platform::midiOutReset(handle);
        Platform::midiOutClose(handle);
        handle = 0;
    }

    MidiWorldTesting::Recorder recorder;
    Platform::MidiOutHandle handle = 0;
    Platform::MMResult result = Platform::MMSYSERR_ERROR;
};

} // namespace AlsaTesting
