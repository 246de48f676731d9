#pragma once

#include "platform/host/JackEventRing.h"
#include "platform/host/JackLibrary.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <semaphore.h>

namespace Platform {

// One port of this program's JACK client and the ring its events travel in.
// In: what other clients send to it, from JACK's process callback to the
// delivery thread. Out: what the program sends, to JACK's process callback.
struct JackBridgePort {
    enum class Flow { In, Out };

    JackBridgePort(Flow flow, std::size_t ringBytes) : flow(flow), ring(ringBytes) {}

    const Flow flow;
    // Set before the port is handed to the process callback, and never after.
    jack_port_t* port = nullptr;
    JackEventRing ring;
    // In: events that found the ring full. Out: events the program sent that
    // found the ring full, or that no JACK event can hold.
    std::atomic<std::uint64_t> lost{0};
    std::atomic<std::uint64_t> tooLarge{0};
    // Events moved through the port.
    std::atomic<std::uint64_t> moved{0};
    // Out: the callback clears the port's buffer and writes nothing. JACK
    // reads a buffer that nobody clears again every cycle, so a port leaves
    // the callback only after a cycle has left its buffer empty.
    std::atomic<bool> silent{false};
    // The bridge's thread alone: losses told to the user so far, and whether
    // a message too large was (once per port).
    std::uint64_t lostReported = 0;
    std::atomic<bool> sizeReported{false};
    // In: takes each event on the delivery thread (set before the port is
    // added); returns how many of its bytes made no whole message.
    std::function<std::size_t(const std::uint8_t* bytes, std::size_t size)> deliver;
    // In: bytes dropped that made no whole message (the delivery thread's count).
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<bool> droppedReported{false};
};

// The ports JACK's process callback serves, and the callback itself. The
// callback only moves bytes between JACK's buffers and the ports' rings: it
// takes no lock, allocates nothing and calls nothing of the program. It reads
// the set of ports through one pointer that the bridge's thread replaces; a
// port taken out is freed only once no cycle can still be using it.
class JackProcessPorts {
public:
    // At most this many events are written to one port in one cycle (some
    // servers lose a whole cycle of a port beyond about 1,400); the rest wait
    // for the next cycle.
    static constexpr std::uint32_t kEventsPerCycle = 1000;

    explicit JackProcessPorts(const JackLibrary& jack);
    ~JackProcessPorts();

    JackProcessPorts(const JackProcessPorts&) = delete;
    JackProcessPorts& operator=(const JackProcessPorts&) = delete;

    // ---- the bridge's thread -------------------------------------------------
    // Hands a port (its JACK port registered) to the process callback.
    void add(std::shared_ptr<JackBridgePort> port);
    // Takes a port away (an Out port after a cycle has emptied its buffer);
    // when this returns, no cycle uses it any more (or
    // the server runs no cycle for `limit`: then false, and the port is kept
    // until the end, never freed under a cycle).
    bool remove(JackBridgePort* port, std::chrono::milliseconds limit = std::chrono::seconds(2));
    // Waits until `count` more cycles have begun: a change of connections
    // holds from the second cycle on that begins after it.
    bool waitForCycles(std::uint64_t count, std::chrono::milliseconds limit) const;
    // Waits until the process callback has written out what the port holds.
    bool waitUntilSent(const JackBridgePort& port, std::chrono::milliseconds limit) const;

    // No cycle runs from now on (the client is deactivated, or the server
    // gone): nothing waits for one any more.
    void cyclesEnded() { stopped.store(true); }
    // The client is closed (no cycle runs, and the delivery thread is
    // stopped): forgets every port and serves the next client from empty.
    void restart();

    // ---- the delivery thread ---------------------------------------------
    // Waits until a cycle brought events in, or wake() or callAttention()
    // was called.
    void waitForInput();
    // Wakes waitForInput, for an end.
    void wake();
    // Whether callAttention() was called since the last look.
    bool takeAttention() { return attention.exchange(false); }
    // The In ports as they are now; `seen` holds the version the caller has,
    // and the list is filled only when it changed.
    bool inPorts(std::uint64_t& seen, std::vector<std::shared_ptr<JackBridgePort>>& ports) const;

    // ---- JACK's process thread ---------------------------------------------
    int process(jack_nframes_t frames);

    // ---- anyone --------------------------------------------------------------
    // Something the bridge's thread must see to (a loss to tell, the server's
    // end): wakes the delivery thread, which passes it on. Takes no lock and
    // allocates nothing, so real-time threads and JACK's own may call it.
    void callAttention()
    {
        // One wake-up until the delivery thread has looked, however many call.
        if (!attention.exchange(true))
            sem_post(&inputArrived);
    }
    std::uint64_t cyclesDone() const { return done.load(std::memory_order_acquire); }

private:
    struct Table {
        std::vector<JackBridgePort*> ports;
    };

    // With the lock held: the ports as they are now become the callback's.
    void publish();
    // Frees the tables before the current one once no cycle can read them;
    // false when a cycle still may after `limit`.
    bool retireTables(std::chrono::milliseconds limit);
    // Both: whether an event was lost or refused (the bridge's thread tells it).
    bool writeOut(JackBridgePort& port, jack_nframes_t frames);
    bool readIn(JackBridgePort& port, jack_nframes_t frames, bool& lostAny);
    // Until every cycle that began before `begunBefore` has ended.
    bool waitForCyclesEnded(std::uint64_t begunBefore, std::chrono::milliseconds limit) const;

    const JackLibrary& jack;
    std::atomic<const Table*> current{nullptr};
    // Cycles begun and ended: a cycle reads `current` after counting itself begun.
    std::atomic<std::uint64_t> begun{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> attention{false};
    sem_t inputArrived;

    // Guarded by lock; changed by the bridge's thread alone.
    mutable std::mutex lock;
    std::vector<std::shared_ptr<JackBridgePort>> ports;
    std::vector<std::unique_ptr<const Table>> tables; // the current one last; older ones kept only while a cycle may read them
    std::vector<std::shared_ptr<JackBridgePort>> keptToTheEnd;
    std::uint64_t version = 1;
};

} // namespace Platform
