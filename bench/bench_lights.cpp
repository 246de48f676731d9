// When the activity lights show a report: the main window's three lights and
// the monitor that drives them (app/EventMonitorTimer), on the toolkit's
// message loop under an X display of their own (Xvfb), fed by the engine
// from a thread of its own as a translating thread feeds them.
//
// Each round waits a while with every light idle (60 to 260 ms, so reports
// meet a ticking monitor at every phase of its ticks), then one report of
// MIDI output lights the output light. The message loop runs in 1 ms slices
// and notes when the light first shows each frame (a frame a late tick
// passed over counts as shown with the next):
//
//   lit_ms          from the report to the light's first frame
//   step_ms         between one frame and the next (three steps)
//   lit_to_idle_ms  from the first frame to the idle one (the last)
//
// Each is the median of the rounds of a run; lit_max_ms and step_max_ms are
// their largest. Times are the steady clock's, read at the end of the 1 ms
// slice in which the frame changed.

#include <benchmark/benchmark.h>

#include "app/ActivityLights.h"
#include "app/EventMonitorTimer.h"
#include "app/ImageActive.h"
#include "engine/TTransEngine.h"
#include "platform/x11/XDisplayConnection.h"
#include "tests/platform/XvfbTestDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tr;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 20;
constexpr auto kFrameDeadline = std::chrono::seconds(10);

double millisBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A display and the toolkit, set up as the program sets them up, for the
// whole benchmark process.
class Toolkit {
public:
    std::string start()
    {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            const std::string failure = server.start();
            if (!failure.empty())
                return failure;
            setenv("DISPLAY", server.display().c_str(), 1);
        }
        const std::string problem = Platform::openProgramDisplay();
        if (!problem.empty())
            return problem;
        juce::JUCEApplicationBase::createInstance = [] { return static_cast<juce::JUCEApplicationBase*>(nullptr); };
        toolkit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        return {};
    }

    void stop()
    {
        toolkit.reset();
        server.stop();
    }

private:
    VnxTest::XvfbServer server;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> toolkit;
};

Toolkit toolkit;
std::string toolkitFailure;

// Runs the message loop in 1 ms slices until the light is lit and back at
// its idle frame, noting when each frame was first reached (a frame that a
// late tick passed over is reached with the next one); false when the
// deadline passed first.
bool followLight(const ImageActive& light, int idleFrame, std::vector<Clock::time_point>& reached)
{
    const Clock::time_point deadline = Clock::now() + kFrameDeadline;
    int frame = -1;
    reached.assign(static_cast<std::size_t>(idleFrame) + 1, Clock::time_point{});
    while (frame < idleFrame) {
        if (Clock::now() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        const int shown = light.getFrame();
        if (frame < 0 && shown != 0)
            continue; // not lit yet
        const Clock::time_point now = Clock::now();
        for (int next = frame + 1; next <= shown; ++next)
            reached[static_cast<std::size_t>(next)] = now;
        frame = std::max(frame, shown);
    }
    return true;
}

void idleFor(std::chrono::milliseconds pause)
{
    const Clock::time_point end = Clock::now() + pause;
    while (Clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

void BM_ActivityLight(benchmark::State& state)
{
    if (!toolkitFailure.empty()) {
        state.SkipWithError(toolkitFailure.c_str());
        for (auto _ : state) {
        }
        return;
    }
    auto engine = std::make_unique<TTransEngine>();
    ImageActive input(kInputLightMask);
    ImageActive translating(kTranslatingLightMask);
    ImageActive output(kOutputLightMask);
    ImageActive* const lights[3] = {&input, &translating, &output};
    EventMonitorTimer monitor(lights, kLightFrameBase, kLightFrameCount);
    monitor.start(engine.get());
    const int idleFrame = kLightFrameCount - 1;
    std::mt19937 pauses(7);
    std::uniform_int_distribution<int> pauseMillis(60, 260);

    for (auto _ : state) {
        std::vector<double> lit;
        std::vector<double> steps;
        std::vector<double> toIdle;
        for (int round = 0; round < kRounds; ++round) {
            idleFor(std::chrono::milliseconds(pauseMillis(pauses)));
            Clock::time_point reported;
            std::thread translatingThread([&] {
                reported = Clock::now();
                engine->getParams().notifyShowEvents(engine.get(), kActivityMidiOutput);
            });
            std::vector<Clock::time_point> shown;
            const bool seen = followLight(output, idleFrame, shown);
            translatingThread.join();
            if (!seen) {
                state.SkipWithError("the light did not step through its frames");
                break;
            }
            lit.push_back(millisBetween(reported, shown[0]));
            for (int frame = 1; frame < kLightFrameCount; ++frame)
                steps.push_back(millisBetween(shown[static_cast<std::size_t>(frame - 1)],
                                              shown[static_cast<std::size_t>(frame)]));
            toIdle.push_back(millisBetween(shown[0], shown[static_cast<std::size_t>(idleFrame)]));
        }
        state.counters["lit_ms"] = median(lit);
        state.counters["lit_max_ms"] = lit.empty() ? 0 : *std::max_element(lit.begin(), lit.end());
        state.counters["step_ms"] = median(steps);
        state.counters["step_max_ms"] = steps.empty() ? 0 : *std::max_element(steps.begin(), steps.end());
        state.counters["lit_to_idle_ms"] = median(toIdle);
    }
    monitor.stop();
}
BENCHMARK(BM_ActivityLight)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    toolkitFailure = toolkit.start();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    toolkit.stop();
    return 0;
}
