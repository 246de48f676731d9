#pragma once

#include "foundation/TString.h"
#include "foundation/ZLock.h"
#include "platform/host/HostMidiBackend.h"
#include "platform/host/JackLibrary.h"
#include "platform/host/JackProcessPorts.h"
#include "platform/midiworld/MidiWorld.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Platform {

// A JACK server as the program's MIDI system: one client of the server that
// drives the device world and the virtual bus.
//
// - Every MIDI port of another client is a device: their output port an
//   input device, their input port an output device. Ports that come and go
//   are plugged and unplugged as JACK announces them.
// - While the program has a device open, a port of this client is connected
//   to the device's port; closing the device takes it away again.
// - Every virtual bus port is a pair of this client's ports under the bus
//   port's names: what other clients send to its To port arrives on the bus
//   port's To side, what the program sends on its From side leaves on the
//   From port.
//
// - When the server lets go of the client (JACK calls the shutdown callback,
//   also while the server runs on), the client is closed and its devices and bus ports are
//   unplugged; a new client of the same server name is tried at once and
//   then about every second (a server is never started). A new client
//   registers the bus ports again and plugs the other clients' ports anew.
//
// Threads: JACK's process callback moves bytes between JACK and rings only
// (JackProcessPorts); a delivery thread feeds what came in to the world and
// the bus; the bridge's thread does everything else (JACK's notifications
// only post to it), so no JACK callback ever calls the world.
class JackMidiBridge : public HostMidiBackend {
public:
    // This client's name (JACK numbers it when the name is taken).
    static constexpr const char* kClientName = "VNX.7 Mivano";
    // The names of the bridge's own threads (as ps and a debugger show them).
    static constexpr const char* kBridgeThreadName = "vnx7 jackbridge";
    static constexpr const char* kDeliveryThreadName = "vnx7 jackdeliv";

    // The server named by JACK_DEFAULT_SERVER, else the default one; never
    // starts one. Null, with the reason, when it cannot be reached. JACK
    // wants the names of clients that open at the same moment to differ even
    // on different servers of one user: processes that run side by side (the
    // tests) give names of their own.
    static std::unique_ptr<JackMidiBridge> open(const JackLibrary& jack, std::string& whyNot,
                                                const std::string& clientName = kClientName);
    ~JackMidiBridge() override;

    std::string systemName() const override { return "JACK"; }

    // As other clients see it.
    std::string clientName() const;
    // The JACK name of the port that carries a device of the world, or of a
    // bus port's side ("" while there is none).
    std::string portOfDevice(MidiWorld::DeviceId device) const;

    // The thread that runs the process callback (for a benchmark's count of
    // what it allocates: nothing).
    jack_native_thread_t processThread() const;
    // Whether a client of the server is open now, and how many clients the
    // bridge opened after the first (a test waits for a new one).
    bool hasClient() const;
    std::uint64_t clientsReopened() const { return reopened.load(); }

    struct Counts {
        std::uint64_t cycles = 0;
        std::uint64_t lost = 0;     // events that found a ring full
        std::uint64_t tooLarge = 0; // events no JACK event can hold
        std::uint64_t dropped = 0;  // bytes in that made no whole message
        // The same by direction, and the events the process callback moved:
        // taken from JACK into the rings, written from the rings to JACK.
        std::uint64_t lostIn = 0;
        std::uint64_t lostOut = 0;
        std::uint64_t movedIn = 0;
        std::uint64_t movedOut = 0;
    };
    Counts counts() const;
    // The room of each port's ring, and the most any ring held since the
    // last call (for a benchmark's look at how close they came to full).
    struct RingUse {
        std::size_t capacity = 0;
        std::size_t peak = 0;
    };
    RingUse takeRingUse();
    // Waits until every notification of JACK so far has been handled (ports
    // plugged, unplugged, connected): for tests.
    bool waitUntilSettled(std::chrono::milliseconds limit);

private:
    // A port of another client, as a device of the world.
    struct Device {
        std::string fullName; // the other client's port
        std::uint64_t uuid = 0;
        bool theirOutput = true; // an input device of the program
        std::string name;        // as the port layer shows it
        MidiWorld::DeviceId id = 0;
        // In: made while the program has the device open. Out: made at
        // plug, since what the program sends goes into it.
        std::shared_ptr<JackBridgePort> inPort;
        std::shared_ptr<JackBridgePort> outPort;
        bool connected = false;
    };
    // A port of the virtual bus, as a pair of this client's ports.
    struct BusPair {
        std::u16string id;
        std::uint32_t key = 0;
        std::string fromName;
        std::string toName;
        std::shared_ptr<JackBridgePort> from; // Out: the From side
        std::shared_ptr<JackBridgePort> to;   // In: the To side
    };
    struct Task {
        enum class Kind { Rescan, Opened, Closed, BusChanged };
        Kind kind = Kind::Rescan;
        MidiWorld::DeviceId device = 0;
    };

    JackMidiBridge(const JackLibrary& jack, jack_client_t* client, std::string clientName);
    bool start(std::string& whyNot);

    // ---- the client (JackMidiBridgeClient.cpp), the bridge's thread --------
    // Sets JACK's callbacks and activates the client.
    bool attach(std::string& whyNot);
    // Drops a client the server has let go of, or opens a new one when it is
    // time to try; whether it did either.
    bool followServer();
    void dropClient();
    void tryNewClient();
    // Says it in the error list and on standard error.
    static void tell(const char* text);
    void startDelivery();
    void stopDelivery();

    // JACK's callbacks: they only post.
    static int onProcess(jack_nframes_t frames, void* self);
    static void onPortRegistration(jack_port_id_t port, int registered, void* self);
    static void onPortRename(jack_port_id_t port, const char* before, const char* after, void* self);
    static void onClientRegistration(const char* name, int registered, void* self);
    static void onShutdown(void* self);

    void post(Task task);
    void runBridge();
    void runDelivery();
    void handle(const Task& task);
    // Tells the user what the ports lost since the last time (on the bridge's
    // thread); whether losses wait for a later report.
    bool reportLosses();
    // From the delivery thread: the bridge's thread has something to see to
    // (a loss, a refusal, the server's end).
    void askForLook();
    static void tellUser(const Tr::TString& line);

    // Brings `known` to what is there `now`, as the bridge's thread: takes
    // away what went (erased under deviceLock, for the readers), then adds
    // what came, in the order it is there.
    template <typename Known, typename Seen, typename Same, typename Remove, typename Add>
    void follow(std::vector<std::unique_ptr<Known>>& known, const std::vector<Seen>& now, Same same, Remove remove,
                Add add)
    {
        for (std::size_t i = 0; i < known.size();) {
            if (std::any_of(now.begin(), now.end(), [&](const Seen& seen) { return same(*known[i], seen); })) {
                ++i;
                continue;
            }
            remove(*known[i]);
            std::lock_guard<std::mutex> guard(deviceLock);
            known.erase(known.begin() + static_cast<std::ptrdiff_t>(i));
        }
        for (const Seen& seen : now)
            if (std::none_of(known.begin(), known.end(), [&](const auto& item) { return same(*item, seen); }))
                add(seen);
    }

    // ---- devices (JackMidiBridgeDevices.cpp), the bridge's thread ----------
    void rescan();
    void plug(const std::string& fullName, std::uint64_t uuid, bool theirOutput);
    void unplug(Device& device);
    // Connects or disconnects a device as the program has it open or not.
    void followOpenState(MidiWorld::DeviceId id);
    void connect(Device& device);
    void disconnect(Device& device);
    void reconnectIfLost(Device& device);
    Device* findDevice(MidiWorld::DeviceId id);
    // A port of this client for a device or bus port, named after it.
    jack_port_t* registerPort(const std::string& name, bool isInput);
    // Takes a port of this client out of the cycle, then out of JACK.
    void retire(std::shared_ptr<JackBridgePort>& port);
    void unplugAll();

    // ---- virtual bus (JackMidiBridgeBus.cpp), the bridge's thread ---------
    // Starts or stops hearing of the bus's ports and of what is sent on them.
    void watchBus(bool on);
    void busChanged();
    void addBusPair(const std::u16string& id, std::uint32_t key, std::uint32_t sides, const std::u16string& fromName,
                    const std::u16string& toName);
    void removeBusPair(BusPair& pair);
    // On the sending thread: what the program sends on a bus port's From side.
    void sentOnBus(const std::u16string& id, std::uint32_t key, const LoggedMidiMessage& message);

    // ---- what the program sends, on its sending thread ----------------------
    // Into the port's ring, or counted as lost or too large.
    void carryOut(JackBridgePort& port, const LoggedMidiMessage& message);

    const JackLibrary& jack;
    // Null while the server is away. Changed by the bridge's thread alone,
    // under deviceLock (for the readers on other threads).
    jack_client_t* client;
    const std::string requestedName;
    JackProcessPorts realtime;
    // The current client's server let go of it (or a new one could not be
    // activated).
    std::atomic<bool> serverGone{false};
    std::atomic<std::uint64_t> reopened{0};
    // The bridge's thread alone: when to try a new client, and whether the
    // user was told that MIDI stopped.
    std::chrono::steady_clock::time_point nextAttempt;
    bool toldGone = false;
    // The largest system-exclusive message a JACK event holds here.
    std::atomic<std::uint32_t> longestEvent{0};
    // The room of each port's ring (JackRingSize), set when a client is attached.
    std::atomic<std::size_t> ringBytes{0};

    // The bridge thread's queue.
    mutable std::mutex taskLock;
    std::condition_variable taskWake;
    std::deque<Task> tasks;
    bool rescanQueued = false;
    bool lookAsked = false;
    static constexpr std::chrono::seconds kLossReportPause{1};
    std::chrono::steady_clock::time_point lastLossReport{}; // the bridge's thread alone
    bool stopping = false;
    std::uint64_t tasksPosted = 0;
    std::uint64_t tasksDone = 0;
    std::condition_variable settled;

    // The bridge's thread alone (readers for tests take deviceLock).
    mutable std::mutex deviceLock;
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::unique_ptr<BusPair>> busPairs;
    // The From sides of bus ports by id (with the port's key), for the
    // sending threads.
    // Taken by the program's sending threads, real-time ones among them: it
    // lends a holder their priority.
    mutable Tr::ZLock busSendLock;
    std::map<std::u16string, std::pair<std::uint32_t, std::shared_ptr<JackBridgePort>>> busFromPorts;

    std::atomic<bool> deliveryStopping{false};
    std::thread deliveryThread;
    std::thread bridgeThread;
};

} // namespace Platform
