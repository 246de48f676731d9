// JackMidiBridge: opening and ending, JACK's callbacks, the bridge's and the
// delivery threads, the reports of what was lost, and what the program sends.

#include "platform/host/JackMidiBridge.h"
#include "platform/host/JackCancelHeldOff.h"
#include "platform/host/JackRingSize.h"

#include "foundation/ErrorMessageCallback.h"
#include "foundation/MidiMessageLength.h"
#include "foundation/TString.h"
#include "foundation/Trace.h"
#include "foundation/Translate.h"
#include "platform/midiworld/VirtualMidiBus.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include <pthread.h>

namespace Platform {

namespace {

// What a MIDI buffer of JACK holds besides the event: a little more than
// JACK's own header and event record take.
constexpr std::size_t kMidiBufferOverhead = 64;

// Names the server for the lines a user reads; a variable that is set but empty counts as unset.
std::string serverDescription()
{
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    return named != nullptr && *named != '\0' ? std::string("the JACK server '") + named + "'"
                                              : std::string("the default JACK server");
}

} // namespace

// Opens the client first and builds the bridge around it only when that worked, so a bridge starts
// out with a client. Every failure returns null with whyNot filled in.
std::unique_ptr<JackMidiBridge> JackMidiBridge::open(const JackLibrary& jack, std::string& whyNot,
                                                     const std::string& clientName)
{
    // Throws away an older error, so that the text read after a failure belongs to this attempt.
    JackLibrary::takeLastError();
    jack_status_t status{};
    jack_client_t* client = jack.client_open(clientName.c_str(), JackNoStartServer, &status);
    if (client == nullptr) {
        whyNot = serverDescription() + ((status & JackServerFailed) != 0
                                            ? " does not run: start it (jackd, or PipeWire's JACK), or run on the "
                                              "ALSA sequencer with VNX7_MIDI_BACKEND=alsa"
                                            : " refused this program");
        // JACK's own words are for the developer: the program's line says it in its own.
        const std::string said = JackLibrary::takeLastError();
        if (!said.empty())
            Tr::trace(1, "JACK on opening the client: %s", said.c_str());
        return nullptr;
    }
    // The bridge owns the client from here. When start fails, the destructor still runs, over a
    // bridge without a client and without a thread to join.
    std::unique_ptr<JackMidiBridge> bridge(new JackMidiBridge(jack, client, clientName));
    if (!bridge->start(whyNot))
        return nullptr;
    return bridge;
}

// Only stores what it is given; threads and callbacks begin in start, once the object is whole.
JackMidiBridge::JackMidiBridge(const JackLibrary& jack, jack_client_t* client, std::string clientName)
    : jack(jack), client(client), requestedName(std::move(clientName)), realtime(jack)
{
}

// Brings the parts up in order: JACK's callbacks, the delivery thread, the bridge's thread, the
// bus watch, then the first task. Callbacks may post tasks as soon as attach returns; they stay
// queued until the bridge's thread runs.
bool JackMidiBridge::start(std::string& whyNot)
{
    if (!attach(whyNot)) {
        // Not this bridge's to end any more: nothing of it runs yet.
        jack.client_close(client);
        // Null keeps the destructor from closing the client a second time.
        client = nullptr;
        return false;
    }
    startDelivery();
    bridgeThread = std::thread([this] {
        pthread_setname_np(pthread_self(), kBridgeThreadName);
        runBridge();
    });
    watchBus(true);
    // The wait below adds a rescan behind this task when none is queued, so both the bus and
    // JACK's ports have been looked at when it ends well.
    post({Task::Kind::BusChanged, 0});
    // The devices are there before the program first looks for them.
    waitUntilSettled(std::chrono::seconds(10));
    // The result of the wait is not looked at: after ten seconds the program goes on, and devices
    // found later still come in through the bridge's thread.
    return true;
}

// Reads the sizes that limit an event, sets the callbacks and activates the client. On failure the
// client is left for start to close.
bool JackMidiBridge::attach(std::string& whyNot)
{
    std::size_t midiBuffer = 0;
    // The call may be missing from the library; midiBuffer then stays 0 and longestEvent is left
    // as it was.
    if (jack.port_type_get_buffer_size != nullptr) {
        midiBuffer = jack.port_type_get_buffer_size(client, JACK_DEFAULT_MIDI_TYPE);
        // A buffer of 32768 bytes gives a longest event of 32704. The test also keeps the unsigned
        // subtraction from wrapping round.
        if (midiBuffer > kMidiBufferOverhead)
            longestEvent.store(static_cast<std::uint32_t>(midiBuffer - kMidiBufferOverhead));
    }
    ringBytes = JackRingSize::bytesFor(jack.get_buffer_size(client), jack.get_sample_rate(client), midiBuffer);
    // JACK takes callbacks only while a client is inactive, so all of them are set before
    // activate.
    jack.set_process_callback(client, &JackMidiBridge::onProcess, this);
    jack.set_port_registration_callback(client, &JackMidiBridge::onPortRegistration, this);
    jack.set_port_rename_callback(client, &JackMidiBridge::onPortRename, this);
    // A client that ends takes its ports without a word about each of them.
    jack.set_client_registration_callback(client, &JackMidiBridge::onClientRegistration, this);
    // No xrun callback: JACK would wake a thread of the program for each xrun,
    // which an idle program has nothing to do with.
    jack.on_shutdown(client, &JackMidiBridge::onShutdown, this);
    // From this call on, callbacks may arrive on JACK's threads, even before activate returns.
    if (jack.activate(client) != 0) {
        whyNot = serverDescription() + " did not take this program's client";
        return false;
    }
    return true;
}

// Takes things down in the order that leaves no thread using what goes next: bus watch, bridge's
// thread, JACK's cycles, delivery thread, devices, and the client last.
JackMidiBridge::~JackMidiBridge()
{
    watchBus(false);
    {
        // Set under the lock, so the bridge's thread cannot check it, miss the change and then
        // sleep through the notification.
        std::lock_guard<std::mutex> guard(taskLock);
        stopping = true;
    }
    taskWake.notify_all();
    settled.notify_all();
    // From here on the client is this thread's alone.
    if (bridgeThread.joinable())
        bridgeThread.join();
    // Ends the process callbacks before the ports go. The client may be null here, and with the
    // server gone there are no cycles left to end.
    if (client != nullptr && !serverGone.load())
        jack.deactivate(client);
    realtime.cyclesEnded();
    stopDelivery();
    unplugAll();
    if (client != nullptr)
        jack.client_close(client);
}

// The name JACK gave, which may differ from the one asked for when another client already had it;
// empty without a client. It is copied while the lock is held.
std::string JackMidiBridge::clientName() const
{
    std::lock_guard<std::mutex> guard(deviceLock);
    const char* name = client != nullptr ? jack.get_client_name(client) : nullptr;
    return name != nullptr ? name : "";
}

// Without a client this is a zeroed id, which names no thread; hasClient tells the two cases
// apart.
jack_native_thread_t JackMidiBridge::processThread() const
{
    std::lock_guard<std::mutex> guard(deviceLock);
    return client != nullptr ? jack.client_thread_id(client) : jack_native_thread_t{};
}

bool JackMidiBridge::hasClient() const
{
    std::lock_guard<std::mutex> guard(deviceLock);
    return client != nullptr;
}

// Adds up the ports of the devices and bus pairs that exist at the moment of the call. The
// counters go on moving while they are read, so the sums are close but not one exact instant.
JackMidiBridge::Counts JackMidiBridge::counts() const
{
    Counts result;
    result.cycles = realtime.cyclesDone();
    std::lock_guard<std::mutex> guard(deviceLock);
    // A device may have only one direction, so either port can be null. Each port is sorted by its
    // own flow, not by its place in the pair.
    auto add = [&result](const std::shared_ptr<JackBridgePort>& port) {
        if (!port)
            return;
        const bool in = port->flow == JackBridgePort::Flow::In;
        result.lost += port->lost.load();
        result.tooLarge += port->tooLarge.load();
        result.dropped += port->dropped.load();
        (in ? result.lostIn : result.lostOut) += port->lost.load();
        (in ? result.movedIn : result.movedOut) += port->moved.load();
    };
    for (const auto& device : devices) {
        add(device->inPort);
        add(device->outPort);
    }
    for (const auto& pair : busPairs) {
        add(pair->from);
        add(pair->to);
    }
    return result;
}

// Gives the largest ring and the highest fill over all ports, which may come from two different
// ports. Taking the peak resets it, so each call covers the time since the one before.
JackMidiBridge::RingUse JackMidiBridge::takeRingUse()
{
    RingUse use;
    auto take = [&use](const std::shared_ptr<JackBridgePort>& port) {
        if (!port)
            return;
        use.capacity = std::max(use.capacity, port->ring.capacityBytes());
        use.peak = std::max(use.peak, port->ring.takePeakBytes());
    };
    std::lock_guard<std::mutex> guard(deviceLock);
    for (const auto& device : devices) {
        take(device->inPort);
        take(device->outPort);
    }
    for (const auto& pair : busPairs) {
        take(pair->from);
        take(pair->to);
    }
    return use;
}

// ---- JACK's callbacks ------------------------------------------------------

int JackMidiBridge::onProcess(jack_nframes_t frames, void* self)
{
    // The result goes back to JACK, which takes anything but zero as a failure of the client.
    return withJackCancelHeldOff([&] { return static_cast<JackMidiBridge*>(self)->realtime.process(frames); });
}

void JackMidiBridge::onPortRegistration(jack_port_id_t, int, void* self)
{
    // Only queues the work: the ports are read on the bridge's thread, not inside JACK's
    // notification. Coming and going are treated alike, as a rescan looks at everything.
    withJackCancelHeldOff([&] { static_cast<JackMidiBridge*>(self)->post({Task::Kind::Rescan, 0}); });
}

void JackMidiBridge::onPortRename(jack_port_id_t, const char*, const char*, void* self)
{
    withJackCancelHeldOff([&] { static_cast<JackMidiBridge*>(self)->post({Task::Kind::Rescan, 0}); });
}

void JackMidiBridge::onClientRegistration(const char*, int, void* self)
{
    withJackCancelHeldOff([&] { static_cast<JackMidiBridge*>(self)->post({Task::Kind::Rescan, 0}); });
}

void JackMidiBridge::onShutdown(void* self)
{
    // JACK calls this from a thread of its own, maybe its process thread: no
    // lock is taken; the delivery thread wakes the bridge's thread for it.
    withJackCancelHeldOff([&] {
        auto* bridge = static_cast<JackMidiBridge*>(self);
        bridge->realtime.cyclesEnded();
        // Set before attention is called, so the bridge's thread finds it true when the delivery
        // thread wakes it.
        bridge->serverGone.store(true);
        bridge->realtime.callAttention();
    });
}

// ---- the bridge's thread -----------------------------------------------------

void JackMidiBridge::post(Task task)
{
    {
        std::lock_guard<std::mutex> guard(taskLock);
        if (stopping)
            return;
        // One rescan still in the queue covers any number of port changes, so a burst of them
        // costs one entry. The other kinds are queued each time.
        if (task.kind == Task::Kind::Rescan) {
            if (rescanQueued)
                return;
            rescanQueued = true;
        }
        tasks.push_back(task);
        ++tasksPosted;
    }
    taskWake.notify_all();
}

// Waits until every task posted so far, and one rescan, has been done. With 5 tasks posted and no
// rescan waiting, the target becomes 6. False means the time ran out or the bridge is ending.
// Called on the bridge's own thread it could only time out, since that thread does the counting.
bool JackMidiBridge::waitUntilSettled(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(taskLock);
    if (stopping)
        return false;
    if (!rescanQueued) {
        rescanQueued = true;
        tasks.push_back({Task::Kind::Rescan, 0});
        ++tasksPosted;
    }
    // Tasks are taken in order and counted one by one, so a plain number is enough; tasks posted
    // later do not prolong the wait.
    const std::uint64_t target = tasksPosted;
    lock.unlock();
    taskWake.notify_all();
    lock.lock();
    return settled.wait_for(lock, limit, [&] { return stopping || tasksDone >= target; }) && !stopping;
}

// The loop of the bridge's thread: sleep, take at most one task, do it without the lock, then look
// after the server and the losses. A wake without a task still runs the last two.
void JackMidiBridge::runBridge()
{
    bool lossesWait = false;
    for (;;) {
        Task task;
        bool any = false;
        {
            std::unique_lock<std::mutex> lock(taskLock);
            // Asleep until there is something to do: a task, a loss, the
            // server's end; while the server is away, its next try; while
            // losses wait, their next report (more losses meanwhile wait
            // for it too, so a stream of them wakes it once a second).
            const auto ready = [this, lossesWait] {
                // A look is held back while losses wait, but the server's end is not: it is tested
                // on its own.
                return stopping || !tasks.empty() || (lookAsked && !lossesWait) ||
                       (client != nullptr && serverGone.load());
            };
            // Stays empty when there is nothing to wait for by the clock; with both a server to
            // try and losses to tell, the earlier time counts.
            std::optional<std::chrono::steady_clock::time_point> wakeAt;
            if (client == nullptr)
                wakeAt = nextAttempt;
            if (lossesWait)
                wakeAt = std::min(wakeAt.value_or(std::chrono::steady_clock::time_point::max()),
                                  lastLossReport + kLossReportPause);
            if (wakeAt)
                taskWake.wait_until(lock, *wakeAt, ready);
            else
                taskWake.wait(lock, ready);
            // Leaves even with tasks still queued; those waiting for them see stopping and return
            // false.
            if (stopping)
                return;
            // Cleared before the counters are read, so a loss counted after that asks for a new
            // look and is not missed.
            lookAsked = false;
            if (!tasks.empty()) {
                task = tasks.front();
                tasks.pop_front();
                // Cleared when the task is taken, not when it is done: a port that changes during
                // the rescan queues another.
                if (task.kind == Task::Kind::Rescan)
                    rescanQueued = false;
                any = true;
            }
        }
        // Runs without taskLock, so JACK's callbacks and other threads can post meanwhile.
        if (any)
            handle(task);
        followServer();
        lossesWait = reportLosses();
        if (any) {
            {
                std::lock_guard<std::mutex> guard(taskLock);
                // Counted only after the server and the losses were seen to as well;
                // waitUntilSettled relies on the task being finished by then.
                ++tasksDone;
            }
            settled.notify_all();
        }
    }
}

// Called by the delivery thread to have the losses or the server's end looked at; a call while an
// earlier one is still open changes nothing.
void JackMidiBridge::askForLook()
{
    {
        std::lock_guard<std::mutex> guard(taskLock);
        // Asked already and not taken: the bridge's thread waits for the next
        // report, and a stream of losses does not wake it meanwhile.
        if (std::exchange(lookAsked, true))
            return;
    }
    taskWake.notify_all();
}

void JackMidiBridge::handle(const Task& task)
{
    switch (task.kind) {
    case Task::Kind::Rescan:
        rescan();
        return;
    case Task::Kind::Opened:
    case Task::Kind::Closed:
        // Only the device is handed on, not whether it was opened or closed.
        followOpenState(task.device);
        return;
    case Task::Kind::BusChanged:
        busChanged();
        return;
    }
}

// Tells the user what was refused, dropped or lost. Returns true while losses are held back, which
// makes runBridge wake for them when the pause is over.
bool JackMidiBridge::reportLosses()
{
    struct Watched {
        std::string name;
        std::shared_ptr<JackBridgePort> port;
        MidiWorld::DeviceId refusingDevice; // an output whose too long messages the world refuses
    };
    // Copied under the lock and used without it, so telling the user does not hold up others. The
    // shared pointers keep a port alive if its device goes meanwhile.
    std::vector<Watched> watched;
    {
        std::lock_guard<std::mutex> guard(deviceLock);
        for (const auto& device : devices) {
            watched.push_back({device->name, device->inPort, 0});
            watched.push_back({device->name, device->outPort, device->outPort ? device->id : 0});
        }
        for (const auto& pair : busPairs) {
            watched.push_back({pair->fromName, pair->from, 0});
            watched.push_back({pair->toName, pair->to, 0});
        }
    }
    MidiWorld& world = MidiWorld::instance();
    const auto now = std::chrono::steady_clock::now();
    // Losses are told at most once a second, each port's since the last time.
    const bool lossesDue = lastLossReport == std::chrono::steady_clock::time_point{} ||
                           now - lastLossReport >= kLossReportPause;
    bool waiting = false;
    for (const Watched& one : watched) {
        if (!one.port)
            continue;
        const bool tooLong = one.port->tooLarge.load() > 0 ||
                             (one.refusingDevice != 0 && world.refusedLongCount(one.refusingDevice) > 0);
        // The exchange lets this be told once per port, as long as the flag stays set. It does not
        // wait for the pause between loss reports.
        if (tooLong && !one.port->sizeReported.exchange(true))
            tellUser(Tr::TString::formatC(
                Tr::translate("JACK: a system-exclusive message for '%s' was longer than JACK's largest event "
                              "(%u bytes) and was not sent.")
                    .c_str(),
                one.name.c_str(), static_cast<unsigned>(longestEvent.load())));
        if (one.port->dropped.load() > 0 && !one.port->droppedReported.exchange(true))
            tellUser(Tr::TString::formatC(
                Tr::translate("JACK: MIDI from '%s' held bytes that made no whole message (cut off, or too long to "
                              "keep); they were dropped.")
                    .c_str(),
                one.name.c_str()));
        const std::uint64_t lost = one.port->lost.load();
        // lost only grows and lostReported is what was told: 12 against 5 gives a report of 7.
        if (lost == one.port->lostReported)
            continue;
        // Decided once before the loop, so several ports can report in the same round although the
        // first of them moves lastLossReport.
        if (!lossesDue) {
            waiting = true;
            continue;
        }
        const auto count = static_cast<unsigned long long>(lost - one.port->lostReported);
        one.port->lostReported = lost;
        lastLossReport = now;
        tellUser(Tr::TString::formatC(
            Tr::translate(one.port->flow == JackBridgePort::Flow::In
                              ? "JACK: MIDI from '%s' came faster than the program took it; %llu message(s) lost."
                              : "JACK: MIDI to '%s' was sent faster than JACK took it; %llu message(s) lost.")
                .c_str(),
            one.name.c_str(), count));
    }
    return waiting;
}

// The line goes through "%s", so a percent sign in a port's name is printed as it stands.
void JackMidiBridge::tellUser(const Tr::TString& line)
{
    // The program's error list, and the standard error for a program without
    // a window (or one whose list nobody looks at).
    Tr::reportGlobalError(line);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// ---- the delivery thread -----------------------------------------------------

void JackMidiBridge::runDelivery()
{
    std::uint64_t seen = 0;
    std::vector<std::shared_ptr<JackBridgePort>> inputs;
    // Kept over the rounds: its memory grows to the longest event and is used again.
    std::vector<std::uint8_t> event;
    while (!deliveryStopping.load()) {
        realtime.waitForInput();
        realtime.inPorts(seen, inputs);
        bool droppedAny = false;
        // Empties one ring before the next: order holds within a port, not between ports. This
        // thread is the one reader each ring allows.
        for (const auto& port : inputs)
            while (port->ring.pop(event))
                if (const std::size_t dropped = port->deliver(event.data(), event.size())) {
                    port->dropped.fetch_add(dropped);
                    droppedAny = true;
                }
        // takeAttention stands first so that it is called in any case; behind droppedAny it could
        // be skipped and leave a call standing for the next round.
        if (realtime.takeAttention() || droppedAny)
            askForLook();
    }
}

// ---- what the program sends ----------------------------------------------------

void JackMidiBridge::carryOut(JackBridgePort& port, const LoggedMidiMessage& message)
{
    // A long message goes into the ring whole or not at all. The ring allows one writing thread,
    // so calls for the same port must not overlap.
    if (message.isLong) {
        const auto size = static_cast<std::uint32_t>(message.bytes.size());
        if (size == 0)
            return;
        // 0 means the longest event is not known; then the ring's size alone decides.
        const std::uint32_t longest = longestEvent.load(std::memory_order_relaxed);
        if ((longest != 0 && size > longest) || !port.ring.fits(size)) {
            port.tooLarge.fetch_add(1);
            realtime.callAttention();
            return;
        }
        // It would fit an emptier ring, so this counts as a loss, one per message, and not as too
        // large.
        if (!port.ring.push(message.bytes.data(), size)) {
            port.lost.fetch_add(1);
            realtime.callAttention();
        }
        return;
    }
    const std::uint8_t status = static_cast<std::uint8_t>(message.packed & 0xFF);
    const std::int32_t length = Tr::midiMessageLength(status);
    if (length <= 0)
        return; // no message a JACK event can carry on its own
    // Unpacks from the lowest byte up: 0x403C90 becomes 90 3C 40. A program change has length 2,
    // so its third byte is not pushed.
    const std::uint8_t bytes[3] = {status, static_cast<std::uint8_t>(message.packed >> 8),
                                   static_cast<std::uint8_t>(message.packed >> 16)};
    if (!port.ring.push(bytes, static_cast<std::uint32_t>(length))) {
        port.lost.fetch_add(1);
        realtime.callAttention();
    }
}

} // namespace Platform
