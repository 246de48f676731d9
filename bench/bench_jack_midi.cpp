// The whole road of MIDI on JACK: another client plays a keyboard into the
// program's input, the program translates each controller into a note and
// sends it to a third client, a synthesizer. Both stand-in clients, the
// bridge, the world, the MIDI manager and the engine run in this process on
// a JACK server of its own (the dummy driver, 48 kHz, 128 frames a period,
// 2.67 ms; real-time scheduling where the machine allows it), which runs as
// JACK runs by default: a client late for a cycle is an xrun.
//
// Each iteration sends ten seconds of paced traffic at the rate given, every
// message numbered (every message a controller the project turns into a note
// on, or every other one a pitch bend that no translator takes), waits for
// what must arrive, and matches each note that arrived to the message it came
// from by its number, checking all of its bytes. Counters:
//   cpu_us_per_msg      CPU time of the program's threads (every thread of the
//                       process but the benchmark's and the two stand-ins'),
//                       idle cycles included, per message sent
//   periods_p50/p99/max the cycles between the keyboard's cycle that wrote a
//                       message and the synthesizer's that read its note: 1 is
//                       "what arrives in a cycle leaves in the next"
//   lost                notes that never arrived
//   ring_lost           messages the program's own rings had no room for (in
//                       and out; in mixed traffic the bends count too)
//   xrun_lost           the rest of the lost notes: JACK's, in cycles an xrun
//                       skipped (a loss with neither is an error)
//   doubled             notes that arrived twice (an xrun repeats a cycle)
//   out_of_order        notes that came after later ones (from a cycle an
//                       xrun repeated); without an xrun, an error
//   jack_in_net         messages the keyboard wrote less those the program's
//                       process callback took (JACK's losses less its repeats)
//   jack_out_net        the same from the program's process callback to the
//                       synthesizer
//   inside_lost         messages the program took in and did not send on nor
//                       find a full ring for (all matching traffic only; any
//                       is an error)
//   xruns               the server's xruns
//   ring_peak_kib       the most one of the program's rings held, ring_kib its room
//   rt                  1 when the program's process callback ran real-time
//   rt_allocs           allocations on the program's process-callback thread
//   load                the machine's load average (1 minute) at the start
// A note whose bytes are wrong or that matches no message sent before it, a
// note out of order or doubled without an xrun, and a loss with neither an
// xrun nor a full ring end the run with an error (Debian's Google Benchmark
// 1.7 then fails while it sums up the repetitions: run one at a time to see
// which).
#include <benchmark/benchmark.h>

#include "engine/ActionTypeRegistry.h"
#include "engine/TTransEngine.h"
#include "foundation/TIniFile.h"
#include "midi/MidiManager.h"
#include "midi/MidiManagerDev.h"
#include "midi/MidiWinFactory.h"
#include "midi/TMidiAliasManager.h"
#include "midi/TMidiRouter.h"
#include "platform/host/JackMidiBridge.h"
#include "tests/platform/host/JackTestClient.h"
#include "tests/platform/host/JackTestServer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Allocations on one watched thread, the bridge's process callback: every
// other form of new ends in this one. The replacements pair malloc with free,
// which the compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<unsigned long> watchedThread{0};
std::atomic<std::uint64_t> watchedAllocations{0};
} // namespace

void* operator new(std::size_t size)
{
    if (watchedThread.load(std::memory_order_relaxed) == pthread_self())
        watchedAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using Bytes = std::vector<std::uint8_t>;
using JackTesting::JackTestClient;
using JackTesting::JackTestServer;

// Message numbers on the wire: the 14 bits of a controller's number and value.
constexpr std::uint32_t kNumbers = 1 << 14;
constexpr auto kRunLength = std::chrono::seconds(10);

// ---- CPU time of the program's threads ----------------------------------------

std::set<pid_t> threadsNow()
{
    std::set<pid_t> threads;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        threads.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return threads;
}

// The CPU time of one thread of this process (0 for one that has ended): the
// kernel's clock of a thread by its id, as glibc makes it for pthread_getcpuclockid.
double threadCpuSeconds(pid_t thread)
{
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(thread) << 3) | 6);
    timespec spent{};
    if (clock_gettime(clock, &spent) != 0)
        return 0.0;
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

// The CPU time of every thread but the excluded ones, by thread.
std::map<pid_t, double> cpuOfThreads(const std::set<pid_t>& excluded)
{
    std::map<pid_t, double> spent;
    for (const pid_t thread : threadsNow())
        if (excluded.count(thread) == 0)
            spent[thread] = threadCpuSeconds(thread);
    return spent;
}

// What the threads spent between two looks (a thread that began meanwhile from 0).
double cpuBetween(const std::map<pid_t, double>& before, const std::map<pid_t, double>& after)
{
    double total = 0.0;
    for (const auto& [thread, seconds] : after) {
        const auto earlier = before.find(thread);
        total += seconds - (earlier != before.end() ? earlier->second : 0.0);
    }
    return total;
}

double loadAverage()
{
    double load = 0.0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = 0.0;
        std::fclose(file);
    }
    return load;
}

double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0.0;
    const std::size_t index =
        std::min(samples.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
}

// The program as far as MIDI goes, on its own JACK server, with the two
// stand-in clients. Made once; lives to the end of the process.
class JackRoad {
public:
    static JackRoad& instance()
    {
        if (made == nullptr)
            made = new JackRoad();
        return *made;
    }
    // Stops the server, if one was started.
    static void end()
    {
        if (made != nullptr)
            made->jackServer.stop();
    }

    bool ready() const { return failure.empty(); }
    const std::string& why() const { return failure; }

    JackTestClient& keys() { return *keyboard; }
    JackTestClient& synth() { return *synthesizer; }
    Platform::JackMidiBridge& program() { return *bridge; }
    // The threads that are not the program's: the benchmark's own, the
    // server's helpers and the stand-in clients'.
    const std::set<pid_t>& notTheProgram() const { return others; }
    // Whether the program's process callback runs with a real-time policy.
    bool realTime() const
    {
        int policy = 0;
        sched_param parameters{};
        return pthread_getschedparam(bridge->processThread(), &policy, &parameters) == 0 &&
               (policy == SCHED_FIFO || policy == SCHED_RR);
    }

private:
    JackRoad() : jackServer(serverOptions())
    {
        if (!jackServer.running()) {
            failure = jackServer.installed() ? jackServer.failure() : JackTestServer::kMissing;
            return;
        }
        setenv("JACK_DEFAULT_SERVER", jackServer.name().c_str(), 1);
        const Platform::JackLibrary& jack = *jackServer.library();
        keyboard = std::make_unique<JackTestClient>(jack, "Keys", std::vector<std::string>{},
                                                    std::vector<std::string>{"out"});
        synthesizer = std::make_unique<JackTestClient>(jack, "Synth", std::vector<std::string>{"in"},
                                                       std::vector<std::string>{});
        others = threadsNow();
        bridge = Platform::JackMidiBridge::open(jack, failure, JackTestClient::uniqueName("VNX.7 Mivano"));
        if (!bridge)
            return;
        watchedThread.store(bridge->processThread());
        failure = connectTheProgram();
    }

    static JackTestServer::Options serverOptions()
    {
        JackTestServer::Options options;
        options.synchronous = false;
        options.realTime = true;
        options.periodFrames = 128;
        return options;
    }

    // The MIDI manager opens the keyboard and the synthesizer, and the
    // engine runs a project of one translator: any controller on channel 1
    // becomes a note on, to the synthesizer.
    std::string connectTheProgram()
    {
        Tr::registerBuiltInActionTypes();
        Tr::registerWindowsMidiPorts();
        Tr::TMidiRouter::getInstance();
        Tr::MidiManager* manager = Tr::MidiManager::getInstance();
        manager->setDisabled(false);
        manager->rescanDevices(true, true);
        const std::string from = keyboard->port("out");
        const std::string to = synthesizer->port("in");
        Tr::TMidiAliasManager::getInstance()->setAliasDevice("Synth", Tr::TMidiAlias::MidiOut, to.c_str());
        const int in = manager->findInputByName(from.c_str());
        const int out = manager->findOutputByName(to.c_str());
        if (in < 0 || out < 0)
            return "the program does not list the stand-in clients' ports";
        manager->openInput(in);
        manager->openOutput(out);
        Tr::TStringList lines;
        lines.setText("[Project]\nVersion=2\nDefaultOutPorts=MIDA00010005Synth\n[Preset.0]\nName=P0\nActive=1\n"
                      "Name0=controller to note\nIncoming0=MID1B0ppqq\nOutgoing0=MID190ppqq\n");
        Tr::TMemIniFile project;
        project.setLines(lines);
        engine = new Tr::TTransEngine();
        engine->getPresetHandler().readProject(project, "bench", nullptr, false);
        engine->getPresetHandler().restartProject();
        const std::string ours = bridge->clientName() + ":";
        const bool connected = ThreadTestSupport::eventually(
            [&] { return keyboard->hasPort(ours + "from " + from) && keyboard->hasPort(ours + "to " + to); },
            std::chrono::seconds(30));
        if (!connected || !bridge->waitUntilSettled(std::chrono::seconds(30)) || !keyboard->waitForCycles(3))
            return "the program's ports were not connected";
        // Warm-up, outside every measurement: the first notes go the whole road.
        for (int n = 0; n < 1000; ++n)
            keyboard->send("out", {0xB0, 0x01, static_cast<std::uint8_t>(n & 0x7F)});
        if (!synthesizer->waitForCount("in", 1000))
            return "the warm-up's notes did not arrive";
        return "";
    }

    static inline JackRoad* made = nullptr;
    JackTestServer jackServer;
    std::unique_ptr<JackTestClient> keyboard;
    std::unique_ptr<JackTestClient> synthesizer;
    std::set<pid_t> others;
    std::unique_ptr<Platform::JackMidiBridge> bridge;
    Tr::TTransEngine* engine = nullptr;
    std::string failure;
};

// Message n: a controller whose number and value carry n's number, or for
// every other one of mixed traffic a pitch bend that no translator takes.
Bytes messageOf(std::uint64_t n, bool mixed)
{
    const auto number = static_cast<std::uint32_t>(n % kNumbers);
    if (mixed && n % 2 == 1)
        return {0xE0, static_cast<std::uint8_t>(number & 0x7F), 0x40};
    return {0xB0, static_cast<std::uint8_t>(number >> 7), static_cast<std::uint8_t>(number & 0x7F)};
}

struct Arrival {
    std::uint32_t frame = 0;
    std::uint8_t size = 0;
    std::uint8_t bytes[3] = {};
};

// A message that must come out as a note, with the frame of the cycle that wrote it.
struct Expected {
    std::uint64_t n = 0;
    std::uint32_t frame = 0;
};

// The arrivals matched to what was sent by number. Numbers repeat every
// kNumbers messages: a note is taken for the first message of its number
// after the last one matched, when that was written before the note arrived
// or lies within half a round of numbers of the last one; else it is a note
// again (of a message that arrived) or out of order. An xrun makes both: JACK
// hands a client the same cycle of another's port twice, and a cycle may be
// lost in part, so the second copy brings notes of which the first brought
// only the end. A note that comes late is matched right; only a loss of half
// a round of numbers in a row could mislead the matching.
struct Matching {
    std::uint64_t lost = 0;
    std::uint64_t doubled = 0;
    std::uint64_t reordered = 0;
    std::uint64_t wrong = 0;
    std::vector<double> periods;
};

Matching match(const std::vector<Expected>& expected, const std::vector<Arrival>& arrivals, std::uint32_t period)
{
    Matching result;
    std::vector<std::vector<std::uint32_t>> byNumber(kNumbers);
    for (std::uint32_t i = 0; i < expected.size(); ++i)
        byNumber[expected[i].n % kNumbers].push_back(i);
    std::vector<bool> arrived(expected.size(), false);
    long long last = -1; // the latest message matched so far
    // Frame times wrap after a day at 48 kHz; a run is far shorter.
    auto writtenBefore = [&](std::uint32_t i, const Arrival& arrival) {
        return static_cast<std::int32_t>(arrival.frame - expected[i].frame) > 0;
    };
    for (const Arrival& arrival : arrivals) {
        if (arrival.size != 3 || arrival.bytes[0] != 0x90 || arrival.bytes[1] > 0x7F || arrival.bytes[2] > 0x7F) {
            ++result.wrong;
            continue;
        }
        const std::uint32_t number = static_cast<std::uint32_t>(arrival.bytes[1]) << 7 | arrival.bytes[2];
        const auto& candidates = byNumber[number];
        const auto next = std::upper_bound(candidates.begin(), candidates.end(), last,
                                           [](long long value, std::uint32_t i) { return value < static_cast<long long>(i); });
        if (next != candidates.end() &&
            (writtenBefore(*next, arrival) || last < 0 || expected[*next].n - expected[last].n < kNumbers / 2)) {
            arrived[*next] = true;
            last = *next;
            result.periods.push_back(static_cast<double>(arrival.frame - expected[*next].frame) / period);
            continue;
        }
        // Nothing of that number after the last one: a note again, or out of order.
        if (next == candidates.begin())
            ++result.wrong;
        else if (arrived[*(next - 1)])
            ++result.doubled;
        else {
            arrived[*(next - 1)] = true;
            ++result.reordered;
        }
    }
    result.lost = static_cast<std::uint64_t>(std::count(arrived.begin(), arrived.end(), false));
    return result;
}

// Args: messages a second, mixed traffic (0: every message matches, 1: every other one).
void BM_JackRoad(benchmark::State& state)
{
    JackRoad& road = JackRoad::instance();
    if (!road.ready()) {
        state.SkipWithError(road.why().c_str());
        return;
    }
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const bool mixed = state.range(1) == 1;
    state.SetLabel(std::to_string(rate) + "/s " + (mixed ? "every other matching" : "all matching"));
    JackTestClient& keys = road.keys();
    JackTestClient& synth = road.synth();
    Platform::JackMidiBridge& program = road.program();
    const std::uint32_t period = synth.bufferSize();
    static std::uint64_t next = 0;

    const double load = loadAverage();
    std::uint64_t sent = 0;
    std::uint64_t notSent = 0;
    double cpu = 0.0;
    double jackInNet = 0.0;
    double jackOutNet = 0.0;
    double inside = 0.0;
    Matching total;
    // The server tells every client that asks of each xrun: the stand-in does.
    const std::uint64_t xrunsBefore = synth.xruns();
    const std::uint64_t ringLostBefore = program.counts().lost;
    const std::uint64_t allocationsBefore = watchedAllocations.load();
    program.takeRingUse();

    for (auto _ : state) {
        // What is left of an earlier iteration is no part of this one.
        keys.takeWrittenAt("out");
        synth.takeReceived("in");
        std::vector<bool> accepted;  // by message of this iteration
        std::vector<std::uint32_t> written;
        std::vector<Arrival> arrivals;
        auto collect = [&] {
            for (const std::uint32_t frame : keys.takeWrittenAt("out"))
                written.push_back(frame);
            for (const auto& event : synth.takeReceived("in")) {
                Arrival arrival;
                arrival.frame = event.frame;
                arrival.size = static_cast<std::uint8_t>(std::min<std::size_t>(event.bytes.size(), 255));
                std::copy_n(event.bytes.begin(), std::min<std::size_t>(event.bytes.size(), 3), arrival.bytes);
                arrivals.push_back(arrival);
            }
        };
        const std::uint64_t first = next;
        const Platform::JackMidiBridge::Counts before = program.counts();
        const auto cpuBefore = cpuOfThreads(road.notTheProgram());
        const auto start = std::chrono::steady_clock::now();
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(kRunLength).count();
        for (long long ms = 0; ms < milliseconds; ++ms) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
            for (std::uint32_t i = 0; i < rate / 1000; ++i, ++next)
                accepted.push_back(keys.send("out", messageOf(next, mixed)));
            if (ms % 10 == 9)
                collect();
        }
        // Until every note is there, or none came for a second.
        std::size_t matching = 0;
        for (std::uint64_t n = first; n < next; ++n)
            matching += accepted[n - first] && (!mixed || n % 2 == 0) ? 1 : 0;
        auto quietSince = std::chrono::steady_clock::now();
        for (std::size_t seen = arrivals.size(); arrivals.size() < matching;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            collect();
            const auto now = std::chrono::steady_clock::now();
            if (arrivals.size() != seen) {
                seen = arrivals.size();
                quietSince = now;
            } else if (now - quietSince > std::chrono::seconds(1)) {
                break;
            }
        }
        collect();
        cpu += cpuBetween(cpuBefore, cpuOfThreads(road.notTheProgram()));
        sent += next - first;
        // What passed each boundary: the keyboard's port to the program's
        // process callback (JACK), through the program, its process callback
        // to the synthesizer's port (JACK).
        const Platform::JackMidiBridge::Counts after = program.counts();
        const std::uint64_t takenIn = (after.movedIn + after.lostIn) - (before.movedIn + before.lostIn);
        const std::uint64_t movedIn = after.movedIn - before.movedIn;
        const std::uint64_t movedOut = after.movedOut - before.movedOut;
        const std::uint64_t lostOut = after.lostOut - before.lostOut;
        jackInNet += static_cast<double>(written.size()) - static_cast<double>(takenIn);
        jackOutNet += static_cast<double>(movedOut) - static_cast<double>(arrivals.size());
        if (!mixed)
            inside += static_cast<double>(movedIn) - static_cast<double>(movedOut + lostOut);

        state.PauseTiming();
        std::vector<Expected> expected;
        std::size_t w = 0;
        for (std::uint64_t n = first; n < next; ++n) {
            if (!accepted[n - first]) {
                ++notSent;
                continue;
            }
            if (w >= written.size()) {
                state.SkipWithError("the keyboard did not write every message it took");
                return;
            }
            const std::uint32_t frame = written[w++];
            if (!mixed || n % 2 == 0)
                expected.push_back({n, frame});
        }
        Matching run = match(expected, arrivals, period);
        total.lost += run.lost;
        total.doubled += run.doubled;
        total.reordered += run.reordered;
        total.wrong += run.wrong;
        total.periods.insert(total.periods.end(), run.periods.begin(), run.periods.end());
        state.ResumeTiming();
    }
    const Platform::JackMidiBridge::Counts counts = program.counts();
    const std::uint64_t xruns = synth.xruns() - xrunsBefore;
    const std::uint64_t ringLost = counts.lost - ringLostBefore;
    const std::uint64_t xrunLost = total.lost > ringLost ? total.lost - ringLost : 0;
    const Platform::JackMidiBridge::RingUse rings = program.takeRingUse();
    state.counters["cpu_us_per_msg"] = sent > 0 ? cpu * 1e6 / static_cast<double>(sent) : 0.0;
    state.counters["periods_p50"] = percentile(total.periods, 0.50);
    state.counters["periods_p99"] = percentile(total.periods, 0.99);
    state.counters["periods_max"] = percentile(total.periods, 1.0);
    state.counters["lost"] = static_cast<double>(total.lost);
    state.counters["ring_lost"] = static_cast<double>(ringLost);
    state.counters["xrun_lost"] = static_cast<double>(xrunLost);
    state.counters["doubled"] = static_cast<double>(total.doubled);
    state.counters["out_of_order"] = static_cast<double>(total.reordered);
    state.counters["jack_in_net"] = jackInNet;
    state.counters["jack_out_net"] = jackOutNet;
    state.counters["inside_lost"] = inside;
    state.counters["xruns"] = static_cast<double>(xruns);
    state.counters["ring_peak_kib"] = static_cast<double>(rings.peak) / 1024.0;
    state.counters["ring_kib"] = static_cast<double>(rings.capacity) / 1024.0;
    state.counters["rt"] = road.realTime() ? 1.0 : 0.0;
    state.counters["rt_allocs"] = static_cast<double>(watchedAllocations.load() - allocationsBefore);
    state.counters["load"] = load;
    if (total.wrong > 0)
        state.SkipWithError("notes with wrong bytes, or that match no message sent before them");
    else if (total.reordered > 0 && xruns == 0)
        state.SkipWithError("notes out of order without an xrun");
    else if (inside != 0.0)
        state.SkipWithError("notes lost inside the program, between its rings");
    else if (xrunLost > 0 && xruns == 0)
        state.SkipWithError("notes lost with neither an xrun nor a full ring");
    else if (total.doubled > 0 && xruns == 0)
        state.SkipWithError("notes doubled without an xrun");
    else if (notSent > 0 || keys.lost() + synth.lost() > 0)
        state.SkipWithError("a stand-in client lost events of its own");
}

BENCHMARK(BM_JackRoad)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The server ends first, as a person stops JACK; the program's threads
    // and JACK's own in this process are not taken down one by one.
    std::fflush(nullptr);
    JackRoad::end();
    std::_Exit(0);
}
