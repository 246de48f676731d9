// The whole road of a MIDI message with the simulated device world: bytes
// handed over by the input port's callback helper, through the MIDI manager,
// the engine and the MIDI action, to the bytes the simulated output port
// records. Generated projects of 1, 200 (10 presets x 20) and 1,000 (100 x 10)
// translators; each message matches exactly one translator (controller in,
// note out, one variable), and the messages visit every translator in turn.
#include <benchmark/benchmark.h>

#include "engine/ActionTypeRegistry.h"
#include "engine/TTransEngine.h"
#include "foundation/Clock.h"
#include "foundation/TIniFile.h"
#include "midi/MidiManager.h"
#include "midi/MidiManagerDev.h"
#include "midi/MidiOutDeviceFilter.h"
#include "midi/MidiWinFactory.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasManager.h"
#include "midi/TMidiInputBase.h"
#include "midi/TMidiRouter.h"
#include "platform/MidiWorld.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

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

// Notes when a message reaches the output port.
class SendClock : public Tr::MidiOutDeviceFilter {
public:
    void filterMidiOutput(int32_t, const uint8_t*&, uint32_t&, bool&) override
    {
        sentAt = Clock::now();
    }
    Clock::time_point sentAt;
};

class Road {
public:
    static Road& instance()
    {
        static Road* road = new Road(); // lives to the end of the process
        return *road;
    }

    void loadProject(int presets, int perPreset)
    {
        if (presets == loadedPresets && perPreset == loadedPerPreset)
            return;
        Tr::TMemIniFile file;
        file.writeInt("Project", "Version", 2);
        file.writeString("Project", "DefaultOutPorts", "MIDA00010009Synth Out");
        messages.clear();
        int k = 0;
        for (int p = 0; p < presets; ++p) {
            const Tr::TString section = "Preset." + Tr::TString::fromInt(p);
            file.writeString(section, "Name", "P" + Tr::TString::fromInt(p));
            file.writeString(section, "Active", "1");
            for (int t = 0; t < perPreset; ++t, ++k) {
                const int channel = k % 16;
                const int controller = k / 16;
                const Tr::TString n = Tr::TString::fromInt(t);
                file.writeString(section, "Name" + n, "t" + n);
                file.writeString(section, "Incoming" + n,
                                 "MID1" + Tr::TString::fromHex(0xB0 + channel, 2, 2)
                                     + Tr::TString::fromHex(controller, 2, 2) + "pp");
                file.writeString(section, "Outgoing" + n,
                                 "MID1" + Tr::TString::fromHex(0x90 + channel, 2, 2)
                                     + Tr::TString::fromHex(controller, 2, 2) + "pp");
                file.writeString(section, "Options" + n, "Actv01Stop01OutO00");
                messages.push_back(static_cast<uint32_t>(0xB0 + channel) | (static_cast<uint32_t>(controller) << 8)
                                   | (0x40u << 16));
            }
        }
        Tr::TPresetHandler& handler = engine->getPresetHandler();
        handler.readProject(file, "bench", nullptr, false);
        handler.restartProject();
        loadedPresets = presets;
        loadedPerPreset = perPreset;
    }

    // What the input port's driver callback does with one short message.
    void deliver(uint32_t packed) { input->deliverShortMessage(0, packed); }

    void clearOutput() { world.clearSent(synthOut); }
    size_t outputCount() const { return world.sentTo(synthOut).size(); }

    std::vector<uint32_t> messages;
    Tr::MidiManager* manager = nullptr;
    SendClock sendClock;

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
        world.plugInput(spec);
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
        engine = new Tr::TTransEngine();
    }

    Platform::MidiWorld& world = Platform::MidiWorld::instance();
    Platform::MidiWorld::DeviceId synthOut = 0;
    std::shared_ptr<Tr::TMidiDeviceBase> inputPort;
    Tr::TMidiInputBase* input = nullptr;
    Tr::TTransEngine* engine = nullptr;
    int loadedPresets = -1;
    int loadedPerPreset = -1;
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

constexpr size_t kClearEvery = 4096;

// Throughput and allocations per message.
void BM_MidiRoad(benchmark::State& state)
{
    Road& road = Road::instance();
    road.loadProject(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<uint32_t>& messages = road.messages;
    road.clearOutput();
    // Warm up: the output record reaches its working size.
    for (size_t i = 0; i < kClearEvery; ++i)
        road.deliver(messages[i % messages.size()]);
    if (road.outputCount() != kClearEvery) {
        state.SkipWithError("translated messages did not reach the output");
        return;
    }
    road.clearOutput();

    size_t next = 0;
    size_t sinceClear = 0;
    allocationCount.store(0);
    countAllocations = true;
    for (auto _ : state) {
        road.deliver(messages[next]);
        if (++next == messages.size())
            next = 0;
        if (++sinceClear == kClearEvery) {
            sinceClear = 0;
            road.clearOutput(); // keeps the record's capacity
        }
    }
    countAllocations = false;
    const double iterations = static_cast<double>(state.iterations());
    state.counters["msgs_per_s"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
    state.counters["allocs_per_msg"] = static_cast<double>(allocationCount.load()) / iterations;
    state.counters["translators"] = static_cast<double>(messages.size());
    state.SetItemsProcessed(state.iterations());
}

// Latency from the input callback to the output send, message by message.
void BM_MidiRoadLatency(benchmark::State& state)
{
    Road& road = Road::instance();
    road.loadProject(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<uint32_t>& messages = road.messages;
    road.manager->addOutputFilter(&road.sendClock);
    std::vector<double> samples;
    samples.reserve(1 << 20);
    size_t next = 0;
    size_t sinceClear = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        road.deliver(messages[next]);
        const double ns = std::chrono::duration<double, std::nano>(road.sendClock.sentAt - start).count();
        if (samples.size() < samples.capacity())
            samples.push_back(ns);
        if (++next == messages.size())
            next = 0;
        if (++sinceClear == kClearEvery) {
            sinceClear = 0;
            road.clearOutput();
        }
    }
    road.manager->removeOutputFilter(&road.sendClock);
    state.counters["p50_ns"] = percentile(samples, 0.50);
    state.counters["p90_ns"] = percentile(samples, 0.90);
    state.counters["p99_ns"] = percentile(samples, 0.99);
    state.counters["p999_ns"] = percentile(samples, 0.999);
    state.counters["translators"] = static_cast<double>(messages.size());
}

} // namespace

BENCHMARK(BM_MidiRoad)->Args({1, 1})->Args({10, 20})->Args({100, 10});
BENCHMARK(BM_MidiRoadLatency)->Args({1, 1})->Args({10, 20})->Args({100, 10});

BENCHMARK_MAIN();
