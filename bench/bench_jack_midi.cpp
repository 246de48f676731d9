// The whole road of MIDI on JACK: another client plays a keyboard into the
// program's input, the program translates each controller into a note and
// sends it to a third client, a synthesizer. Both stand-in clients, the
// bridge, the world, the MIDI manager and the engine run in this process on
// a JACK server of its own (the dummy driver, 48 kHz, 256 frames a period,
// 5.33 ms), which runs as JACK runs by default: a client late for a cycle is
// an xrun.
//
// Each iteration sends one second of paced traffic at the rate given (every
// message a controller the project turns into a note on, or every other one a
// pitch bend that no translator takes), waits for what must arrive, and
// checks the bytes. Counters:
//   cpu_us_per_event   CPU time of the whole process (both stand-ins included,
//                      and the idle cycles) per message sent
//   periods_p50/p99/max the cycles between the keyboard's cycle that wrote a
//                      message and the synthesizer's that read its note: 1 is
//                      "what arrives in a cycle leaves in the next"
//   lost, xruns        messages that did not arrive; the server's xruns
//   ring_lost          messages the bridge's own rings had no room for
//   rt_allocs          allocations on the bridge's process-callback thread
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
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>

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

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
        static JackRoad* road = new JackRoad();
        return *road;
    }

    bool ready() const { return failure.empty(); }
    const std::string& why() const { return failure; }

    JackTestServer& server() { return jackServer; }
    JackTestClient& keys() { return *keyboard; }
    JackTestClient& synth() { return *synthesizer; }
    // The server's xruns, as every client hears of each.
    std::uint64_t xruns() const { return bridge->counts().xruns; }
    // Messages the bridge's rings had no room for.
    std::uint64_t ringLosses() const { return bridge->counts().lost; }

private:
    JackRoad() : jackServer(false)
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
        bridge = Platform::JackMidiBridge::open(jack, failure, JackTestClient::uniqueName("VNX.7 Mivano"));
        if (!bridge)
            return;
        watchedThread.store(bridge->processThread());
        failure = connectTheProgram();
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

    JackTestServer jackServer;
    std::unique_ptr<JackTestClient> keyboard;
    std::unique_ptr<JackTestClient> synthesizer;
    std::unique_ptr<Platform::JackMidiBridge> bridge;
    Tr::TTransEngine* engine = nullptr;
    std::string failure;
};

// Message n: a controller (its number and value count n), or for every other
// one of mixed traffic a pitch bend that no translator takes.
Bytes messageOf(std::uint32_t n, bool mixed)
{
    if (mixed && n % 2 == 1)
        return {0xE0, static_cast<std::uint8_t>(n & 0x7F), 0x40};
    return {0xB0, static_cast<std::uint8_t>((n >> 7) & 0x7F), static_cast<std::uint8_t>(n & 0x7F)};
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
    const std::uint32_t period = synth.bufferSize();
    std::uint32_t next = 0;
    std::vector<double> periods;
    std::uint64_t sent = 0;
    std::uint64_t lost = 0;
    bool wrong = false;
    double cpu = 0.0;
    const std::uint64_t xrunsBefore = road.xruns();
    const std::uint64_t ringLossesBefore = road.ringLosses();
    const std::uint64_t allocationsBefore = watchedAllocations.load();

    for (auto _ : state) {
        const std::size_t keysBefore = keys.writtenAt("out").size();
        const std::size_t synthBefore = synth.receivedCount("in");
        const std::uint32_t first = next;
        std::vector<std::uint32_t> notSent;  // the keyboard's ring was full: never written, never expected
        const double cpuBefore = cpuSeconds();
        // One second, a millisecond's share at a time.
        const auto start = std::chrono::steady_clock::now();
        for (int ms = 0; ms < 1000; ++ms) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
            for (std::uint32_t i = 0; i < rate / 1000; ++i, ++next)
                if (!keys.send("out", messageOf(next % 16384, mixed))) {
                    notSent.push_back(next);
                    ++lost;
                }
            // The stand-ins' own rings are emptied as a program reads its input.
            if (ms % 10 == 9) {
                synth.receivedCount("in");
                keys.writtenAt("out");
            }
        }
        const std::uint32_t count = next - first;
        std::size_t expected = mixed ? (count + 1) / 2 : count;
        for (const std::uint32_t n : notSent)
            expected -= !mixed || n % 2 == 0 ? 1 : 0;
        ThreadTestSupport::eventually([&] { return synth.receivedCount("in") >= synthBefore + expected; },
                                      std::chrono::seconds(10), std::chrono::milliseconds(5));
        cpu += cpuSeconds() - cpuBefore;
        sent += count;

        state.PauseTiming();
        const auto written = keys.writtenAt("out");
        const auto arrived = synth.received("in");
        std::size_t k = synthBefore;
        std::size_t w = keysBefore;
        auto skipped = notSent.begin();
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t n = first + i;
            if (skipped != notSent.end() && *skipped == n) {
                ++skipped;
                continue;
            }
            const std::size_t writtenAt = w++;
            if (mixed && n % 2 == 1)
                continue;
            if (k >= arrived.size() || writtenAt >= written.size()) {
                ++lost;
                continue;
            }
            Bytes note = messageOf(n % 16384, false);
            note[0] = 0x90;
            wrong = wrong || arrived[k].bytes != note;
            const std::uint32_t wroteAt = written[writtenAt];
            periods.push_back(static_cast<double>(arrived[k].frame - wroteAt) / period);
            ++k;
        }
        state.ResumeTiming();
    }
    const std::uint64_t xruns = road.xruns() - xrunsBefore;
    if (wrong && xruns == 0)
        state.SkipWithError("wrong output bytes");
    state.counters["cpu_us_per_event"] = sent > 0 ? cpu * 1e6 / static_cast<double>(sent) : 0.0;
    state.counters["periods_p50"] = percentile(periods, 0.50);
    state.counters["periods_p99"] = percentile(periods, 0.99);
    state.counters["periods_max"] = percentile(periods, 1.0);
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["xruns"] = static_cast<double>(xruns);
    state.counters["ring_lost"] = static_cast<double>(road.ringLosses() - ringLossesBefore);
    if (road.keys().lost() + road.synth().lost() > 0)
        state.SkipWithError("a stand-in client lost events of its own");
    state.counters["rt_allocs"] = static_cast<double>(watchedAllocations.load() - allocationsBefore);
}

BENCHMARK(BM_JackRoad)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
