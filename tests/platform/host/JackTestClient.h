#pragma once

// Another program on the JACK server, as a test plays it: a client with MIDI
// ports of its own that sends what the test gives it and keeps what arrives,
// with the server's frame time of each event. Its process callback moves
// bytes through lock-free rings only, as a well-behaved client does.

#include "platform/host/JackCancelHeldOff.h"
#include "platform/host/JackEventRing.h"
#include "platform/host/JackLibrary.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace JackTesting {

class JackTestClient {
public:
    struct Event {
        std::uint32_t frame = 0; // the server's frame time at which it arrived
        std::vector<std::uint8_t> bytes;
    };

    // A client named `name` and this process's id (JACK wants the names of
    // clients that open at the same moment to differ even on different
    // servers), with these MIDI input and output ports; it writes at most
    // eventsPerCycle events to a port in one cycle.
    JackTestClient(const Platform::JackLibrary& jack, const std::string& name, const std::vector<std::string>& inputs,
                   const std::vector<std::string>& outputs,
                   std::uint32_t eventsPerCycle = std::numeric_limits<std::uint32_t>::max())
        : jack(jack), perCycle(eventsPerCycle)
    {
        jack_status_t status{};
        client = jack.client_open(uniqueName(name).c_str(), JackNoStartServer, &status);
        if (client == nullptr) {
            why = "status " + std::to_string(status) + ": " + Platform::JackLibrary::takeLastError();
            return;
        }
        for (const std::string& input : inputs)
            addPort(input, true);
        for (const std::string& output : outputs)
            addPort(output, false);
        jack.set_process_callback(client, &JackTestClient::onProcess, this);
        jack.set_xrun_callback(client, &JackTestClient::onXrun, this);
        if (jack.activate(client) != 0) {
            jack.client_close(client);
            client = nullptr;
        }
    }

    ~JackTestClient() { close(); }

    static std::string uniqueName(const std::string& name) { return name + "-" + std::to_string(getpid()); }

    JackTestClient(const JackTestClient&) = delete;
    JackTestClient& operator=(const JackTestClient&) = delete;

    // Takes the client and its ports off the server, as a program that ends.
    void close()
    {
        if (client == nullptr)
            return;
        jack.deactivate(client);
        jack.client_close(client);
        client = nullptr;
    }

    // Lets go of a client whose server has gone without a call to it: JACK
    // 2's library frees every such client of the process itself as soon as
    // the process opens another client (the bridge does at once), so one
    // closed after that would be closed twice.
    void abandon() { client = nullptr; }

    bool isOpen() const { return client != nullptr; }
    // Why it did not open.
    const std::string& failure() const { return why; }
    std::string name() const { return client != nullptr ? jack.get_client_name(client) : ""; }
    // A port's full name.
    std::string port(const std::string& shortName) const { return name() + ":" + shortName; }

    // Queues an event for the port's next cycle.
    bool send(const std::string& output, const std::vector<std::uint8_t>& bytes)
    {
        Port* found = find(output, false);
        return found != nullptr && found->ring->push(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }

    // Every event that arrived on the input so far, oldest first.
    std::vector<Event> received(const std::string& input)
    {
        Port* found = find(input, true);
        if (found == nullptr)
            return {};
        std::lock_guard<std::mutex> guard(readLock);
        collect(*found);
        return found->history;
    }

    // The events that arrived on the input since the last take, oldest
    // first; they are not kept (for a long run).
    std::vector<Event> takeReceived(const std::string& input)
    {
        Port* found = find(input, true);
        if (found == nullptr)
            return {};
        std::lock_guard<std::mutex> guard(readLock);
        collect(*found);
        std::vector<Event> taken;
        taken.swap(found->history);
        return taken;
    }

    // How many events arrived on the input so far.
    std::size_t receivedCount(const std::string& input)
    {
        Port* found = find(input, true);
        if (found == nullptr)
            return 0;
        std::lock_guard<std::mutex> guard(readLock);
        collect(*found);
        return found->history.size();
    }

    bool waitForCount(const std::string& input, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        return ThreadTestSupport::eventually([&] { return receivedCount(input) >= count; }, limit);
    }

    // Whether a port of that full name is on the server now.
    bool hasPort(const std::string& fullName) const
    {
        return client != nullptr && jack.port_by_name(client, fullName.c_str()) != nullptr;
    }

    bool connect(const std::string& from, const std::string& to)
    {
        return jack.connect(client, from.c_str(), to.c_str()) == 0;
    }
    bool disconnect(const std::string& from, const std::string& to)
    {
        return jack.disconnect(client, from.c_str(), to.c_str()) == 0;
    }

    // Ports that carry nothing, made and taken away while the client runs.
    bool registerSpare(const std::string& shortName, bool isInput)
    {
        std::lock_guard<std::mutex> guard(spareLock);
        jack_port_t* port = jack.port_register(client, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                               isInput ? JackPortIsInput : JackPortIsOutput, 0);
        if (port == nullptr)
            return false;
        spares.push_back({shortName, port});
        return true;
    }
    bool unregisterSpare(const std::string& shortName)
    {
        std::lock_guard<std::mutex> guard(spareLock);
        for (auto it = spares.begin(); it != spares.end(); ++it)
            if (it->first == shortName) {
                jack.port_unregister(client, it->second);
                spares.erase(it);
                return true;
            }
        return false;
    }

    // The server's frame time of the cycle each event of the output went in, oldest first.
    std::vector<std::uint32_t> writtenAt(const std::string& output)
    {
        Port* found = find(output, false);
        if (found == nullptr)
            return {};
        std::lock_guard<std::mutex> guard(readLock);
        collectWritten(*found);
        return found->writtenFrames;
    }

    // The frames of the events written since the last take, not kept.
    std::vector<std::uint32_t> takeWrittenAt(const std::string& output)
    {
        Port* found = find(output, false);
        if (found == nullptr)
            return {};
        std::lock_guard<std::mutex> guard(readLock);
        collectWritten(*found);
        std::vector<std::uint32_t> taken;
        taken.swap(found->writtenFrames);
        return taken;
    }

    // Waits until this many more cycles of the client have run: a connection
    // just made holds from the cycle after next on.
    bool waitForCycles(std::uint64_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const
    {
        const std::uint64_t target = cycles.load() + count;
        return ThreadTestSupport::eventually([&] { return cycles.load() >= target; }, limit);
    }

    std::uint64_t xruns() const { return xrunCount.load(); }
    std::uint64_t lost() const { return lostCount.load(); }
    std::uint32_t bufferSize() const { return jack.get_buffer_size(client); }

    const Platform::JackLibrary& jack;

private:
    static constexpr std::size_t kRingBytes = 1 << 20;
    static constexpr std::size_t kLargestEvent = 1 << 16;

    struct Port {
        std::string name;
        bool isInput = true;
        jack_port_t* port = nullptr;
        std::unique_ptr<Platform::JackEventRing> ring;
        std::unique_ptr<Platform::JackEventRing> written; // outputs: the frame of each event written
        std::vector<Event> history;                        // guarded by readLock
        std::vector<std::uint32_t> writtenFrames;          // guarded by readLock
    };

    void addPort(const std::string& shortName, bool isInput)
    {
        auto made = std::make_unique<Port>();
        made->name = shortName;
        made->isInput = isInput;
        made->port = jack.port_register(client, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                        isInput ? JackPortIsInput : JackPortIsOutput, 0);
        made->ring = std::make_unique<Platform::JackEventRing>(kRingBytes);
        if (!isInput)
            made->written = std::make_unique<Platform::JackEventRing>(kRingBytes);
        if (made->port != nullptr)
            ports.push_back(std::move(made));
    }

    // With readLock held: what the process callback handed over joins the history.
    static void collect(Port& port)
    {
        std::vector<std::uint8_t> record;
        while (port.ring->pop(record)) {
            Event event;
            std::memcpy(&event.frame, record.data(), sizeof event.frame);
            event.bytes.assign(record.begin() + sizeof event.frame, record.end());
            port.history.push_back(std::move(event));
        }
    }

    // With readLock held: the frames the process callback noted join the list.
    static void collectWritten(Port& port)
    {
        std::vector<std::uint8_t> record;
        while (port.written->pop(record)) {
            std::uint32_t frame = 0;
            std::memcpy(&frame, record.data(), sizeof frame);
            port.writtenFrames.push_back(frame);
        }
    }

    Port* find(const std::string& shortName, bool isInput)
    {
        for (const auto& port : ports)
            if (port->name == shortName && port->isInput == isInput)
                return port.get();
        return nullptr;
    }

    // As the bridge's: JACK may cancel these threads at any instruction.
    static int onXrun(void* self)
    {
        Platform::withJackCancelHeldOff([&] { static_cast<JackTestClient*>(self)->xrunCount.fetch_add(1); });
        return 0;
    }

    static int onProcess(jack_nframes_t frames, void* self)
    {
        Platform::withJackCancelHeldOff([&] { static_cast<JackTestClient*>(self)->process(frames); });
        return 0;
    }

    void process(jack_nframes_t frames)
    {
        cycles.fetch_add(1);
        const jack_nframes_t cycleStart = jack.last_frame_time(client);
        for (const auto& port : ports) {
            void* buffer = jack.port_get_buffer(port->port, frames);
            if (port->isInput) {
                const std::uint32_t count = jack.midi_get_event_count(buffer);
                for (std::uint32_t i = 0; i < count; ++i) {
                    jack_midi_event_t event{};
                    if (jack.midi_event_get(&event, buffer, i) != 0 || event.size + 4 > kLargestEvent)
                        continue;
                    const std::uint32_t frame = cycleStart + event.time;
                    std::memcpy(scratch, &frame, sizeof frame);
                    Platform::copyJackBytes(scratch + sizeof frame, event.buffer, event.size);
                    if (!port->ring->push(scratch, static_cast<std::uint32_t>(event.size + sizeof frame)))
                        lostCount.fetch_add(1);
                }
                continue;
            }
            jack.midi_clear_buffer(buffer);
            for (std::uint32_t written = 0; written < perCycle; ++written) {
                const std::uint32_t size = port->ring->frontSize();
                if (size == 0)
                    break;
                jack_midi_data_t* at = jack.midi_event_reserve(buffer, 0, size);
                if (at == nullptr)
                    break;
                port->ring->popInto(at, &Platform::copyJackBytes);
                const std::uint8_t* frame = reinterpret_cast<const std::uint8_t*>(&cycleStart);
                if (!port->written->push(frame, sizeof cycleStart))
                    lostCount.fetch_add(1);
            }
        }
    }

    jack_client_t* client = nullptr;
    std::string why;
    const std::uint32_t perCycle;
    std::vector<std::unique_ptr<Port>> ports; // fixed once the client runs
    std::uint8_t scratch[kLargestEvent];      // the process callback's
    std::mutex readLock;
    std::mutex spareLock;
    std::vector<std::pair<std::string, jack_port_t*>> spares;
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> xrunCount{0};
    std::atomic<std::uint64_t> lostCount{0};
};

} // namespace JackTesting
