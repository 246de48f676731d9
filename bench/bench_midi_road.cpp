// The whole road of a MIDI message over the simulated device world: bytes
// handed over by the input port's callback helper (or fed into the world,
// whose own thread delivers them), through the MIDI manager, the engine and
// the MIDI action, to the bytes the simulated output port records. Every
// benchmark checks the recorded output bytes against what the project must
// send.
//
// Projects are generated: N translators, each matching one status-specific
// message (note off, note on, poly pressure or controller on one channel and
// one note or controller number, value in a variable) and sending a note on
// with that value; presets of at most 50 translators, all active. Options
// are either the defaults (no "Stop", the message passed on) or "Stop" on and
// the message swallowed. Traffic is one of:
//   cycle   - every message matches, the messages visit every translator in turn
//   mix     - every other message matches (cycling), the others match nothing
//   first   - every message matches the first translator of the project
//   last    - every message matches the last translator
//   absent  - no message matches (pitch bend, which no translator takes)
//   clock   - no message matches (one-byte clock ticks, F8, as a sequencer
//             sends them all the time)
#include <benchmark/benchmark.h>

#include "engine/ActionTypeRegistry.h"
#include "engine/TTransEngine.h"
#include "foundation/Clock.h"
#include "foundation/TIniFile.h"
#include "foundation/ZReaderSlots.h"
#include "midi/MidiManager.h"
#include "midi/MidiManagerDev.h"
#include "midi/MidiOutDeviceFilter.h"
#include "midi/MidiWinFactory.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasManager.h"
#include "midi/TMidiInputBase.h"
#include "midi/TMidiOutputBase.h"
#include "midi/TMidiRouter.h"
#include "platform/midiworld/MidiWorld.h"
#include "platform/midiworld/VirtualMidiBus.h"
#include "platform/win/ZMidiLib.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

// ---------------------------------------------------------------------------
// Allocation counting: every operator new on a thread that asked for it.

namespace {
std::atomic<uint64_t> allocationCount{0};
thread_local bool countAllocations = false;

void* countedAllocate(std::size_t size)
{
    if (countAllocations)
        allocationCount.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new(std::size_t size)
{
    return countedAllocate(size);
}
void* operator new[](std::size_t size)
{
    return countedAllocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;
using Sent = Platform::MidiWorld::SentMessage;

enum Traffic { kCycle, kMix, kFirst, kLast, kAbsent, kClock };
enum Options { kDefaults, kStop };

const char* trafficName(int traffic)
{
    static const char* const names[] = {"cycle", "mix", "first", "last", "absent", "clock"};
    return names[traffic];
}

struct ProjectShape {
    int translators = 1;
    int options = kDefaults;
    int delayMs = 0;
    // Translator 0 takes any controller on channel 1 (number and value in variables).
    bool anyNumber = false;
    // One more translator, undelayed, passing pitch bends on channel 1 to the
    // same output.
    bool bendsToo = false;
    bool operator==(const ProjectShape& o) const
    {
        return translators == o.translators && options == o.options && delayMs == o.delayMs
            && anyNumber == o.anyNumber && bendsToo == o.bendsToo;
    }
};

// Translator k's incoming status and number.
uint8_t statusOf(int k)
{
    static const uint8_t kinds[] = {0xB0, 0x90, 0xA0, 0x80};
    return static_cast<uint8_t>(kinds[(k / 2048) % 4] + k % 16);
}
uint8_t numberOf(int k)
{
    return static_cast<uint8_t>((k / 16) % 128);
}

uint32_t packed(uint8_t status, uint8_t data1, uint8_t data2)
{
    return static_cast<uint32_t>(status) | (static_cast<uint32_t>(data1) << 8) | (static_cast<uint32_t>(data2) << 16);
}

// What goes in and what must come out, message by message.
struct Messages {
    std::vector<uint32_t> in;
    std::vector<int32_t> out; // packed note on, or -1 for nothing
};

Messages makeTraffic(int translators, int traffic)
{
    Messages t;
    const size_t count = traffic == kCycle || traffic == kMix ? static_cast<size_t>(std::max(translators, 64)) * 2 : 64;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t value = static_cast<uint8_t>(i % 128);
        int k = -1;
        switch (traffic) {
        case kCycle: k = static_cast<int>(i % static_cast<size_t>(translators)); break;
        case kMix: k = i % 2 == 0 ? static_cast<int>((i / 2) % static_cast<size_t>(translators)) : -1; break;
        case kFirst: k = 0; break;
        case kLast: k = translators - 1; break;
        default: break;
        }
        if (traffic == kClock) {
            t.in.push_back(0xF8);
            t.out.push_back(-1);
        } else if (k < 0) {
            t.in.push_back(packed(static_cast<uint8_t>(0xE0 + i % 16), value, 0x40));
            t.out.push_back(-1);
        } else {
            t.in.push_back(packed(statusOf(k), numberOf(k), value));
            t.out.push_back(static_cast<int32_t>(packed(static_cast<uint8_t>(0x90 + k % 16), numberOf(k), value)));
        }
    }
    return t;
}

// Stamps the moment a message reaches the output path (delayed runs only).
class SendStamp : public Tr::MidiOutDeviceFilter {
public:
    void filterMidiOutput(int32_t, const uint8_t*& data, uint32_t& length, bool&) override
    {
        if (length == 3 && (data[0] & 0xF0) == 0x90) {
            const uint32_t id = (static_cast<uint32_t>(data[1]) << 7) | data[2];
            sentAt[id % sentAt.size()].store(Clock::now().time_since_epoch().count(), std::memory_order_release);
            if (!policyKnown.exchange(true, std::memory_order_relaxed))  // once: a system call per send would be measured too
                realTime.store(sched_getscheduler(0) == SCHED_FIFO, std::memory_order_relaxed);
        }
    }
    std::vector<std::atomic<Clock::rep>> sentAt = std::vector<std::atomic<Clock::rep>>(16384);
    std::atomic<bool> realTime{false}; // the sending thread's policy
    std::atomic<bool> policyKnown{false};
};

class Road {
public:
    static Road& instance()
    {
        static Road* road = new Road(); // lives to the end of the process
        return *road;
    }

    void loadProject(const ProjectShape& shape)
    {
        if (loaded && shape == current)
            return;
        Tr::TMemIniFile file;
        file.writeInt("Project", "Version", 2);
        file.writeString("Project", "DefaultOutPorts", "MIDA00010009Synth Out");
        Tr::TString options = shape.options == kStop ? "Actv01Stop01OutO00" : "";
        if (shape.delayMs > 0)
            options = options + "Dlay" + Tr::TString::fromInt(shape.delayMs) + ":Millis";
        constexpr int kPerPreset = 50;
        for (int k = 0; k < shape.translators; ++k) {
            const Tr::TString section = "Preset." + Tr::TString::fromInt(k / kPerPreset);
            const int t = k % kPerPreset;
            if (t == 0) {
                file.writeString(section, "Name", "P" + Tr::TString::fromInt(k / kPerPreset));
                file.writeString(section, "Active", "1");
            }
            const Tr::TString n = Tr::TString::fromInt(t);
            file.writeString(section, "Name" + n, "t" + n);
            if (shape.anyNumber && k == 0) {
                file.writeString(section, "Incoming" + n, "MID1B0ppqq");
                file.writeString(section, "Outgoing" + n, "MID190ppqq");
                file.writeString(section, "Options" + n, options);
                continue;
            }
            file.writeString(section, "Incoming" + n,
                             "MID1" + Tr::TString::fromHex(statusOf(k), 2, 2) + Tr::TString::fromHex(numberOf(k), 2, 2)
                                 + "pp");
            file.writeString(section, "Outgoing" + n,
                             "MID1" + Tr::TString::fromHex(0x90 + k % 16, 2, 2) + Tr::TString::fromHex(numberOf(k), 2, 2)
                                 + "pp");
            file.writeString(section, "Options" + n, options);
        }
        if (shape.bendsToo) {
            const Tr::TString section = "Preset." + Tr::TString::fromInt(shape.translators / kPerPreset);
            const Tr::TString n = Tr::TString::fromInt(shape.translators % kPerPreset);
            if (shape.translators % kPerPreset == 0) {
                file.writeString(section, "Name", "Bends");
                file.writeString(section, "Active", "1");
            }
            file.writeString(section, "Name" + n, "bends");
            file.writeString(section, "Incoming" + n, "MID1E0ppqq");
            file.writeString(section, "Outgoing" + n, "MID1E0ppqq");
            file.writeString(section, "Options" + n, "");
        }
        Tr::TPresetHandler& handler = engine->getPresetHandler();
        handler.readProject(file, "bench", nullptr, false);
        handler.restartProject();
        current = shape;
        loaded = true;
    }

    // What the input port's driver callback does with one short message.
    void deliver(uint32_t message) { input->deliverShortMessage(0, message); }
    // What the simulated device does when it receives one.
    void feed(uint32_t message)
    {
        world.feedShort(ctrlIn, static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                        static_cast<uint8_t>(message >> 16));
    }
    void waitIdle() { world.waitIdle(); }
    // Every queued and delayed action dropped.
    void flushDispatcher() { engine->resetVariablesAndQueue(); }

    void clearOutput() { world.clearSent(synthOut); }
    std::vector<Sent> output() const { return world.sentTo(synthOut); }

    // True when the output holds exactly what `traffic` must send for the
    // messages [first, first + count) of its cycle.
    bool outputMatches(const Messages& traffic, size_t first, size_t count) const
    {
        const std::vector<Sent> sent = output();
        size_t s = 0;
        for (size_t i = 0; i < count; ++i) {
            const int32_t expected = traffic.out[(first + i) % traffic.out.size()];
            if (expected < 0)
                continue;
            if (s >= sent.size() || sent[s] != Sent::shortMessage(static_cast<uint32_t>(expected)))
                return false;
            ++s;
        }
        return s == sent.size();
    }

    Tr::MidiManager* manager = nullptr;
    Tr::TMidiOutputBase* synthPort = nullptr;

private:
    Road()
    {
        Tr::setElapsedMillisOffset(10000);
        Tr::registerBuiltInActionTypes();
        Tr::registerWindowsMidiPorts();
        Tr::TMidiRouter::getInstance();
        manager = Tr::MidiManager::getInstance();
        Platform::MidiWorld::DeviceSpec spec;
        spec.capsName = "Ctrl In";
        ctrlIn = world.plugInput(spec);
        spec.capsName = "Synth Out";
        synthOut = world.plugOutput(spec);
        world.waitIdle();
        Tr::setElapsedMillisOffset(20000);
        manager->setDisabled(false);
        manager->rescanDevices(true, true);
        Tr::TMidiAliasManager::getInstance()->setAliasDevice("Synth Out", Tr::TMidiAlias::MidiOut, "Synth Out");
        const int in = manager->findInputByName("Ctrl In");
        const int out = manager->findOutputByName("Synth Out");
        manager->openInput(in);
        manager->openOutput(out);
        inputPort = manager->getInput(in)->getPort();
        input = static_cast<Tr::TMidiInputBase*>(inputPort.get());
        outputPort = manager->getOutput(out)->getPort();
        synthPort = static_cast<Tr::TMidiOutputBase*>(outputPort.get());
        engine = new Tr::TTransEngine();
    }

    Platform::MidiWorld& world = Platform::MidiWorld::instance();
    Platform::MidiWorld::DeviceId ctrlIn = 0;
    Platform::MidiWorld::DeviceId synthOut = 0;
    std::shared_ptr<Tr::TMidiDeviceBase> inputPort;
    std::shared_ptr<Tr::TMidiDeviceBase> outputPort;
    Tr::TMidiInputBase* input = nullptr;
    Tr::TTransEngine* engine = nullptr;
    ProjectShape current;
    bool loaded = false;
};

double percentile(std::vector<double>& samples, double fraction)
{
    if (samples.empty())
        return 0.0;
    const size_t index =
        std::min(samples.size() - 1, static_cast<size_t>(fraction * static_cast<double>(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
}

constexpr size_t kCheckEvery = 512;

// Reads the arguments (translators, options, traffic), loads the project and
// makes the messages.
Messages prepare(benchmark::State& state)
{
    const int translators = static_cast<int>(state.range(0));
    const int options = static_cast<int>(state.range(1));
    const int traffic = static_cast<int>(state.range(2));
    state.SetLabel(std::to_string(translators) + (options == kStop ? " stop" : " defaults") + " " + trafficName(traffic));
    Road::instance().loadProject({translators, options, 0});
    return makeTraffic(translators, traffic);
}

// Compares the output with what the messages must send, every kCheckEvery
// messages, outside the timing, and starts the record afresh.
class OutputCheck {
public:
    explicit OutputCheck(const Messages& messages) : t(messages) {}

    void afterMessage(benchmark::State& state, size_t next)
    {
        if (++since < kCheckEvery)
            return;
        state.PauseTiming();
        const bool counting = countAllocations;
        countAllocations = false;
        check();
        first = next;
        countAllocations = counting;
        state.ResumeTiming();
    }
    // At the end: the messages since the last check.
    bool passed()
    {
        check();
        return !wrong;
    }

private:
    void check()
    {
        wrong = wrong || !Road::instance().outputMatches(t, first, since);
        since = 0;
        Road::instance().clearOutput(); // keeps the record's capacity
    }

    const Messages& t;
    size_t first = 0;
    size_t since = 0;
    bool wrong = false;
};

// Throughput and allocations per message, from the input callback helper.
// Args: translators, options, traffic.
void BM_Road(benchmark::State& state)
{
    const Messages t = prepare(state);
    Road& road = Road::instance();
    road.clearOutput();
    for (size_t i = 0; i < kCheckEvery; ++i) // warm-up: the output record reaches its working size
        road.deliver(t.in[i % t.in.size()]);
    if (!road.outputMatches(t, 0, kCheckEvery)) {
        state.SkipWithError("wrong output bytes");
        return;
    }
    road.clearOutput();

    OutputCheck output(t);
    size_t next = 0;
    allocationCount.store(0);
    countAllocations = true;
    for (auto _ : state) {
        road.deliver(t.in[next]);
        if (++next == t.in.size())
            next = 0;
        output.afterMessage(state, next);
    }
    countAllocations = false;
    if (!output.passed())
        state.SkipWithError("wrong output bytes");
    const double iterations = static_cast<double>(state.iterations());
    state.counters["msgs_per_s"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
    state.counters["allocs_per_msg"] = static_cast<double>(allocationCount.load()) / iterations;
}

// Latency of each message from the input callback until the output device
// has taken it (the send happens on the input thread, before the callback
// returns). Args as BM_Road.
void BM_RoadLatency(benchmark::State& state)
{
    const Messages t = prepare(state);
    Road& road = Road::instance();
    std::vector<double> samples;
    samples.reserve(1 << 21);
    road.clearOutput();
    OutputCheck output(t);
    size_t next = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        road.deliver(t.in[next]);
        const Clock::time_point end = Clock::now();
        if (samples.size() < samples.capacity())
            samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        if (++next == t.in.size())
            next = 0;
        output.afterMessage(state, next);
    }
    if (!output.passed())
        state.SkipWithError("wrong output bytes");
    state.counters["p50_ns"] = percentile(samples, 0.50);
    state.counters["p99_ns"] = percentile(samples, 0.99);
    state.counters["p999_ns"] = percentile(samples, 0.999);
}

// From the simulated device's own feed: the world queues each message and
// delivers it on its own thread, as a driver does. Batches of messages are
// fed, then waited for. Args as BM_Road. The time includes the world's own
// queue and its hand-over between threads.
void BM_RoadFromWorldFeed(benchmark::State& state)
{
    const Messages t = prepare(state);
    Road& road = Road::instance();
    constexpr size_t kBatch = 1024;
    size_t next = 0;
    bool wrong = false;
    for (auto _ : state) {
        state.PauseTiming();
        road.clearOutput();
        const size_t first = next;
        state.ResumeTiming();
        for (size_t i = 0; i < kBatch; ++i) {
            road.feed(t.in[next]);
            if (++next == t.in.size())
                next = 0;
        }
        road.waitIdle();
        state.PauseTiming();
        wrong = wrong || !road.outputMatches(t, first, kBatch);
        state.ResumeTiming();
    }
    if (wrong)
        state.SkipWithError("wrong output bytes");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBatch));
    state.counters["ns_per_msg"] = benchmark::Counter(
        static_cast<double>(state.iterations() * static_cast<int64_t>(kBatch)),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The simulated output device alone: one short message handed to the port,
// as the road's last step does.
void BM_SimulatedDeviceSend(benchmark::State& state)
{
    Road& road = Road::instance();
    road.clearOutput();
    size_t sinceClear = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(road.synthPort->sendShortPacked(0x00403C90));
        if (++sinceClear == kCheckEvery) {
            state.PauseTiming();
            road.clearOutput();
            sinceClear = 0;
            state.ResumeTiming();
        }
    }
    state.SetLabel(Tr::ZReaderSlots::hasSystemBarrier() ? "readers without fences" : "readers with fences");
}

// The virtual bus's From side alone: one short message sent on a virtual
// port's connection, as the program's virtual output port sends it, with no
// From observer (0) or with one that counts what it sees (1). The port's From
// side is checked against what was sent every kCheckEvery messages.
void BM_VirtualPortSend(benchmark::State& state)
{
    using Platform::VirtualMidiBus;
    constexpr std::uint32_t kMessage = 0x00403C90;
    VirtualMidiBus& bus = VirtualMidiBus::instance();
    bus.reset();
    Platform::ZMidiHandle handle = 0;
    Platform::PZMIDI_PORT_INFO info = nullptr;
    if (bus.addPort({u"Bench", Platform::ZMIDI_SIDE_FROM, u"From Bench", u""}) != Platform::ZMIDI_OK ||
        Platform::ZMIDI_GetPortInfo(0, &info) != Platform::ZMIDI_OK ||
        Platform::ZMIDI_Connect(info, &handle) != Platform::ZMIDI_OK) {
        state.SkipWithError("no virtual port to send on");
        return;
    }
    Platform::ZMIDI_DestroyInfo(info);
    std::uint64_t seen = 0;
    if (state.range(0) == 1)
        bus.setFromObserver([&seen](const std::u16string&, std::uint32_t, const VirtualMidiBus::Message&) { ++seen; });
    std::uint64_t sent = 0;
    size_t sinceCheck = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Platform::ZMIDI_SendShort(handle, kMessage));
        if (++sinceCheck == kCheckEvery) {
            state.PauseTiming();
            const std::vector<VirtualMidiBus::Message> logged = bus.readFrom(u"Bench");
            const bool allSent = logged.size() == kCheckEvery &&
                                 std::all_of(logged.begin(), logged.end(), [](const VirtualMidiBus::Message& m) {
                                     return m == VirtualMidiBus::Message::shortMessage(kMessage);
                                 });
            sent += sinceCheck;
            bus.clearFrom(u"Bench");
            sinceCheck = 0;
            state.ResumeTiming();
            if (!allSent) {
                state.SkipWithError("the From side does not hold what was sent");
                break;
            }
        }
    }
    sent += sinceCheck;
    if (state.range(0) == 1 && seen != sent)
        state.SkipWithError("the From observer did not see every message");
    state.SetLabel(state.range(0) == 1 ? "with a From observer" : "no From observer");
    bus.reset();
}

// A delayed action: what the input thread pays for a message whose
// translator's action waits (it is queued for the dispatcher), with some
// thousands of actions already pending. Arg: pending actions.
void BM_DelayedActionInputThread(benchmark::State& state)
{
    Road& road = Road::instance();
    const int pending = static_cast<int>(state.range(0));
    // Long enough that nothing falls due while measuring.
    road.loadProject({1, kDefaults, 60000});
    const uint32_t message = packed(statusOf(0), numberOf(0), 0x40);
    for (int i = 0; i < pending; ++i)
        road.deliver(message);
    allocationCount.store(0);
    countAllocations = true;
    int64_t queued = 0;
    for (auto _ : state) {
        road.deliver(message);
        if (++queued == 20000) {
            // Keep the pending count where it was asked to be: drop them all
            // and queue the wanted number again.
            state.PauseTiming();
            countAllocations = false;
            road.flushDispatcher();
            for (int i = 0; i < pending; ++i)
                road.deliver(message);
            queued = 0;
            countAllocations = true;
            state.ResumeTiming();
        }
    }
    countAllocations = false;
    state.counters["allocs_per_msg"] =
        static_cast<double>(allocationCount.load()) / static_cast<double>(state.iterations());
    road.flushDispatcher();
}

// Lateness of delayed actions while 10,000 messages a second flow: each
// message's action waits the delay (Arg, ms), then runs on the dispatcher,
// under a real-time policy where the limits allow it. Lateness is the
// time from when the action fell due (the message's delivery plus the delay)
// until it reached the output path; a negative one would be an action run
// early. One paced second per iteration (10,000 messages, fed from this
// thread, which sleeps between them). With the second Arg 1, a pitch bend
// follows each message and goes out at once to the same output, on this
// thread, while the delayed notes go out on the dispatcher: both take the
// output's lock (run it pinned to one core to have them share a processor).
void BM_DelayedActionLateness(benchmark::State& state)
{
    Road& road = Road::instance();
    const int kDelayMs = static_cast<int>(state.range(0));
    constexpr int kRate = 10000;
    const bool bends = state.range(1) != 0;
    road.loadProject({1, kDefaults, kDelayMs, true, bends});
    SendStamp stamp;
    road.manager->addOutputFilter(&stamp);
    std::vector<double> lateness;
    int64_t early = 0;
    int64_t missing = 0;
    for (auto _ : state) {
        std::vector<Clock::rep> deliveredAt(stamp.sentAt.size(), 0);
        for (auto& s : stamp.sentAt)
            s.store(0);
        const Clock::time_point start = Clock::now();
        const auto step = std::chrono::nanoseconds(1000000000 / kRate);
        for (int i = 0; i < kRate; ++i) {
            // Paced by sleeping, as input arrives: a spinning feeder would
            // take the one core from the dispatcher.
            std::this_thread::sleep_until(start + step * i);
            const uint32_t id = static_cast<uint32_t>(i) % 16384;
            deliveredAt[id] = Clock::now().time_since_epoch().count();
            road.deliver(packed(0xB0, static_cast<uint8_t>(id >> 7), static_cast<uint8_t>(id & 0x7F)));
            if (bends)
                road.deliver(packed(0xE0, static_cast<uint8_t>(id & 0x7F), 0x40));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kDelayMs + 50));
        for (size_t id = 0; id < deliveredAt.size(); ++id) {
            if (deliveredAt[id] == 0)
                continue;
            const Clock::rep sent = stamp.sentAt[id].load(std::memory_order_acquire);
            if (sent == 0) {
                ++missing;
                continue;
            }
            const double ns = static_cast<double>(sent - deliveredAt[id]) - kDelayMs * 1e6;
            if (ns < 0)
                ++early;
            lateness.push_back(ns);
        }
    }
    road.manager->removeOutputFilter(&stamp);
    state.counters["late_p50_us"] = percentile(lateness, 0.50) / 1000.0;
    state.counters["late_p99_us"] = percentile(lateness, 0.99) / 1000.0;
    state.counters["late_max_us"] = percentile(lateness, 1.0) / 1000.0;
    state.counters["early"] = static_cast<double>(early);
    state.counters["missing"] = static_cast<double>(missing);
    state.counters["realtime"] = stamp.realTime.load() ? 1 : 0;
}

} // namespace

// The targets: 1 translator (both options); 200 translators, default options,
// mixed traffic.
BENCHMARK(BM_Road)->Args({1, kStop, kCycle})->Args({1, kDefaults, kCycle})->Args({200, kDefaults, kMix});
BENCHMARK(BM_RoadLatency)->Args({1, kStop, kCycle})->Args({1, kDefaults, kCycle})->Args({200, kDefaults, kMix});
// Growth: 1 to 5,000 translators, default options, the match first, last and absent.
BENCHMARK(BM_Road)->ArgsProduct({{1, 10, 100, 1000, 5000}, {kDefaults}, {kFirst, kLast, kAbsent, kClock}});
BENCHMARK(BM_Road)->Args({1000, kStop, kCycle})->Args({5000, kStop, kCycle});
BENCHMARK(BM_RoadFromWorldFeed)->Args({1, kStop, kCycle})->Args({200, kDefaults, kMix})->UseRealTime();
BENCHMARK(BM_SimulatedDeviceSend);
BENCHMARK(BM_VirtualPortSend)->Arg(0)->Arg(1);
BENCHMARK(BM_DelayedActionInputThread)->Arg(0)->Arg(10000);
BENCHMARK(BM_DelayedActionLateness)->Args({5, 0})->Args({10, 0})->Args({10, 1})->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
