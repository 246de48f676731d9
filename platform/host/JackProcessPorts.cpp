/*
 * Moves MIDI events between JACK's port buffers and the ports' rings, and lets ports come and go
 * while cycles run. The list of ports is changed under the lock and published as a new table,
 * which process() reads through an atomic pointer without locking. Each cycle counts itself begun
 * before it reads that pointer and done after its last use of the table, and the waiting methods
 * compare these two counts to learn when an old table or port is out of use. A semaphore tells the
 * delivery thread of input and losses.
 */
#include "platform/host/JackProcessPorts.h"

#include <algorithm>
#include <cerrno>
#include <thread>

namespace Platform {

JackProcessPorts::JackProcessPorts(const JackLibrary& jack) : jack(jack)
{
    sem_init(&inputArrived, 0, 0);
    // An empty table from the start, so process() has one to read before the first add().
    tables.push_back(std::make_unique<const Table>());
    current.store(tables.back().get());
}

JackProcessPorts::~JackProcessPorts()
{
    // The client is closed by now: no cycle runs any more.
    sem_destroy(&inputArrived);
}

void JackProcessPorts::restart()
{
    std::lock_guard<std::mutex> guard(lock);
    // Ports and tables can go without waiting here only because no cycle runs; the version goes up
    // so that inPorts() hands out the emptied list.
    ports.clear();
    keptToTheEnd.clear();
    tables.clear();
    tables.push_back(std::make_unique<const Table>());
    current.store(tables.back().get());
    ++version;
    // A cycle that the server's end cut short never counted itself done.
    done.store(begun.load(), std::memory_order_release);
    stopped.store(false);
    while (sem_trywait(&inputArrived) == 0) {
    }
    // After the wake-ups are gone: a call that set it has its wake-up still
    // to come, or none is owed.
    attention.store(false);
}

void JackProcessPorts::add(std::shared_ptr<JackBridgePort> port)
{
    // An Out port may come back after remove() silenced it; left silent, it would write nothing.
    port->silent.store(false);
    {
        std::lock_guard<std::mutex> guard(lock);
        ports.push_back(std::move(port));
        ++version;
        publish();
    }
    retireTables(std::chrono::seconds(2));
}

bool JackProcessPorts::remove(JackBridgePort* port, std::chrono::milliseconds limit)
{
    if (port->flow == JackBridgePort::Flow::Out && !stopped.load()) {
        port->silent.store(true);
        // With 10 cycles begun, this waits for cycle 11, which starts after silent was set and so
        // clears the buffer without writing. The next wait lets cycle 11 finish before the port
        // leaves the table.
        waitForCycles(1, limit);
        waitForCyclesEnded(begun.load(), limit);
    }
    std::shared_ptr<JackBridgePort> taken;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = std::find_if(ports.begin(), ports.end(), [port](const auto& p) { return p.get() == port; });
        if (it == ports.end())
            return true;
        taken = std::move(*it);
        ports.erase(it);
        ++version;
        publish();
    }
    if (retireTables(limit))
        return true;
    // The older table is still held and points to this port, so the port must live as long as a
    // late cycle might read it.
    std::lock_guard<std::mutex> guard(lock);
    keptToTheEnd.push_back(std::move(taken));
    return false;
}

bool JackProcessPorts::retireTables(std::chrono::milliseconds limit)
{
    // The new table is already current when begun is read. If begun is 11, cycle 12 and later find
    // the new table, so the old ones are free once done reaches 11. On a timeout they stay until a
    // later call succeeds.
    if (!waitForCyclesEnded(begun.load(), limit))
        return false;
    std::lock_guard<std::mutex> guard(lock);
    tables.erase(tables.begin(), tables.end() - 1);
    return true;
}

void JackProcessPorts::publish()
{
    auto table = std::make_unique<Table>();
    for (const auto& port : ports)
        table->ports.push_back(port.get());
    current.store(table.get());
    // The tables before stay until a cycle has surely let go of them.
    tables.push_back(std::move(table));
}

bool JackProcessPorts::waitForCyclesEnded(std::uint64_t begunBefore, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (done.load(std::memory_order_acquire) < begunBefore) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

bool JackProcessPorts::waitForCycles(std::uint64_t count, std::chrono::milliseconds limit) const
{
    // Counts beginnings, not ends: from 10 begun, a count of 2 returns once cycle 12 has begun,
    // and by then cycle 11 is over.
    const std::uint64_t target = begun.load() + count;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (begun.load() < target) {
        if (stopped.load() || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

bool JackProcessPorts::waitUntilSent(const JackBridgePort& port, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!port.ring.empty()) {
        if (stopped.load() || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void JackProcessPorts::waitForInput()
{
    // A signal can interrupt the wait without any post, so only that case waits again. Posts made
    // before the call are counted and not missed.
    while (sem_wait(&inputArrived) != 0 && errno == EINTR) {
    }
}

void JackProcessPorts::wake()
{
    sem_post(&inputArrived);
}

bool JackProcessPorts::inPorts(std::uint64_t& seen, std::vector<std::shared_ptr<JackBridgePort>>& list) const
{
    std::lock_guard<std::mutex> guard(lock);
    if (seen == version)
        return false;
    seen = version;
    // The list holds shared pointers, so a port removed meanwhile stays alive until the caller
    // refreshes its list.
    list.clear();
    for (const auto& port : ports)
        if (port->flow == JackBridgePort::Flow::In)
            list.push_back(port);
    return true;
}

int JackProcessPorts::process(jack_nframes_t frames)
{
    begun.fetch_add(1);
    const Table* table = current.load();
    bool arrived = false;
    bool lostAny = false;
    for (JackBridgePort* port : table->ports) {
        // The call stands left of the || so that a loss at one port does not keep the ports after
        // it from being served.
        if (port->flow == JackBridgePort::Flow::Out)
            lostAny = writeOut(*port, frames) || lostAny;
        else
            arrived = readIn(*port, frames, lostAny) || arrived;
    }
    // Release pairs with the acquire in waitForCyclesEnded(): whoever sees this count knows the
    // cycle's use of the table and ports is over.
    done.fetch_add(1, std::memory_order_release);
    const bool newAttention = lostAny && !attention.exchange(true);
    if (arrived || newAttention)
        sem_post(&inputArrived);
    return 0;
}

bool JackProcessPorts::writeOut(JackBridgePort& port, jack_nframes_t frames)
{
    void* buffer = jack.port_get_buffer(port.port, frames);
    if (buffer == nullptr)
        return false;
    jack.midi_clear_buffer(buffer);
    if (port.silent.load())  // ordered after this cycle's begin, which remove() waits on
        return false;
    bool refused = false;
    std::uint32_t written = 0;
    while (written < kEventsPerCycle) {
        const std::uint32_t size = port.ring.frontSize();
        if (size == 0)
            return refused;
        // All events go at frame 0, the start of the cycle, and keep the order they had in the
        // ring.
        jack_midi_data_t* at = jack.midi_event_reserve(buffer, 0, size);
        if (at == nullptr) {
            // A full buffer and an oversized event look the same here. An event refused behind
            // others stays in the ring and comes first in the next cycle; if the empty buffer
            // refuses it too, it is dropped.
            if (written > 0)
                return refused; // the rest goes in the next cycle
            // Not even an empty buffer takes it: it can never go.
            port.ring.dropFront();
            port.tooLarge.fetch_add(1, std::memory_order_relaxed);
            refused = true;
            continue;
        }
        port.ring.popInto(at, &copyJackBytes);
        port.moved.fetch_add(1, std::memory_order_relaxed);
        ++written;
    }
    return refused;
}

bool JackProcessPorts::readIn(JackBridgePort& port, jack_nframes_t frames, bool& lostAny)
{
    void* buffer = jack.port_get_buffer(port.port, frames);
    if (buffer == nullptr)
        return false;
    const std::uint32_t count = jack.midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event{};
        if (jack.midi_event_get(&event, buffer, i) != 0 || event.size == 0)
            continue;
        if (port.ring.push(event.buffer, static_cast<std::uint32_t>(event.size), &copyJackBytes))
            port.moved.fetch_add(1, std::memory_order_relaxed);
        else {
            port.lost.fetch_add(1, std::memory_order_relaxed);
            lostAny = true;
        }
    }
    // True even if the ring took none of them; the delivery thread is then woken and finds nothing
    // new from this port.
    return count > 0;
}

} // namespace Platform
