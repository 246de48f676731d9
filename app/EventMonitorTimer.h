#pragma once

// Drives the activity lights: collects the activity bits that the engine
// reports from any translating thread and, every 50 ms on the message thread,
// restarts the animation of each light whose mask they hit and moves every
// running animation on by the time elapsed (200 ms from the first frame to
// the idle last one). The ticks run only while there is something to show:
// once every light is idle and no bits wait, the timer stops, and the next
// report wakes the message thread, which ticks at once and every 50 ms again.

#include "app/DescriptorWatch.h"
#include "app/ImageActive.h"
#include "engine/TShowEventsListener.h"
#include "platform/ipc/WakeDescriptor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tr {

class TTransEngine;

class EventMonitorTimer : public juce::Timer, public TShowEventsListener {
public:
    static constexpr int kLightCount = 3;
    static constexpr int kTickMs = 50;
    static constexpr int kAnimationMs = 200;

    // Loads base name + i + ".png" (i = 0 .. frameCount-1) and gives these frames
    // to each of the three lights, sized to the first frame and left idle.
    EventMonitorTimer(ImageActive* const* lights, const juce::String& baseName, int frameCount);
    ~EventMonitorTimer() override;

    // Becomes the engine's show-events listener and ticks every 50 ms while
    // a light is lit.
    void start(TTransEngine* engine);
    // Stops ticking and leaves the engine it listened to.
    void stop();
    bool isRunning() const { return running; }

    // TShowEventsListener, any thread: adds the bits for the next tick, and
    // wakes the message thread when the ticks sleep (no lock, no allocation).
    void showEvents(void* source, ActivityBits bits) override;

    // One tick at the given time (milliseconds, the toolkit's clock).
    void tick(int64_t now);
    // Whether a tick would change something: a light not yet idle, or bits
    // waiting.
    bool hasSomethingToShow() const;
    // Whether the 50 ms ticks run now (started, and something to show).
    bool isTicking() const { return isTimerRunning(); }

    int getFrameDuration() const { return frameDuration; }
    ActivityBits getPendingBits() const { return pendingBits.load(); }

private:
    void timerCallback() override;
    // Message thread, woken by a report while the ticks sleep.
    void reportArrived();

    ImageActive* lights[kLightCount];
    std::vector<juce::Image> frames;
    int frameCount;
    std::atomic<ActivityBits> pendingBits{0};
    bool running = false;
    int frameDuration;
    TTransEngine* engine = nullptr;
    // Set while the ticks sleep; the report that takes it wakes them.
    std::atomic<bool> sleeping{false};
    Platform::WakeDescriptor wake;
    std::unique_ptr<DescriptorWatch> wakeWatch;

    JUCE_DECLARE_NON_COPYABLE(EventMonitorTimer)
};

} // namespace Tr
