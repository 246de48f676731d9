#include "app/EventMonitorTimer.h"

#include "engine/TTransEngine.h"

#include <algorithm>

namespace Tr {

EventMonitorTimer::EventMonitorTimer(ImageActive* const* lightList, const juce::String& baseName, int count)
    : frameCount(count), frameDuration(count > 0 ? kAnimationMs / count : kAnimationMs)
{
    frames = ImageActive::loadFrameImages(baseName, frameCount);
    for (int i = 0; i < kLightCount; ++i) {
        lights[i] = lightList[i];
        if (lights[i] == nullptr)
            continue;
        if (!frames.empty() && frames.front().isValid())
            lights[i]->setSize(frames.front().getWidth(), frames.front().getHeight());
        lights[i]->setFrames(frames);
        lights[i]->setFrame(frameCount - 1);
    }
}

EventMonitorTimer::~EventMonitorTimer()
{
    stop();
}

void EventMonitorTimer::start(TTransEngine* listenedEngine)
{
    engine = listenedEngine;
    if (wakeWatch == nullptr)
        wakeWatch = std::make_unique<DescriptorWatch>(wake.descriptor(), [this] { reportArrived(); });
    sleeping.store(false);
    startTimer(kTickMs);
    running = true;
    if (engine != nullptr)
        engine->setShowEventsListener(this);
}

void EventMonitorTimer::stop()
{
    if (engine != nullptr && engine->getParams().showEventsListener.load() == this)
        engine->setShowEventsListener(nullptr);
    engine = nullptr;
    stopTimer();
    running = false;
    sleeping.store(false);
    wakeWatch.reset();
    wake.take();
}

void EventMonitorTimer::showEvents(void*, ActivityBits bits)
{
    // Sequentially consistent with the tick's going to sleep: either the tick
    // sees these bits, or this report sees it asleep and wakes it.
    pendingBits.fetch_or(bits);
    if (sleeping.load() && sleeping.exchange(false))
        wake.wake();
}

void EventMonitorTimer::timerCallback()
{
    tick(juce::Time::currentTimeMillis());
    if (hasSomethingToShow())
        return;
    stopTimer();
    sleeping.store(true);
    // A report between the look and the sleep found the ticks still running.
    if (pendingBits.load() != 0 && sleeping.exchange(false))
        startTimer(kTickMs);
}

void EventMonitorTimer::reportArrived()
{
    wake.take();
    if (!running || isTimerRunning())
        return;
    // The report is shown now, not up to a tick later.
    tick(juce::Time::currentTimeMillis());
    startTimer(kTickMs);
}

bool EventMonitorTimer::hasSomethingToShow() const
{
    if (pendingBits.load() != 0)
        return true;
    for (const ImageActive* light : lights) {
        if (light != nullptr && light->getLastActivity() != 0 && light->getFrame() < frameCount - 1)
            return true;
    }
    return false;
}

void EventMonitorTimer::tick(int64_t now)
{
    // One exchange: a report that arrives meanwhile lands in the next tick.
    const ActivityBits bits = pendingBits.exchange(0, std::memory_order_relaxed);
    for (ImageActive* light : lights) {
        if (light == nullptr)
            continue;
        if ((bits & light->getActivityMask()) != 0)
            light->setLastActivity(now);
        const int64_t last = light->getLastActivity();
        if (last == 0)
            continue;
        const int64_t elapsed = now - last;
        const int64_t frame = elapsed <= 0 ? 0 : std::min<int64_t>(elapsed / frameDuration, frameCount - 1);
        light->setFrame(static_cast<int>(frame));
    }
}

} // namespace Tr
