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
    if (engine != nullptr)
        engine->setShowEventsListener(this);
    startTimer(kTickMs);
    running = true;
}

void EventMonitorTimer::stop()
{
    stopTimer();
    running = false;
    if (engine != nullptr && engine->getParams().showEventsListener.load() == this)
        engine->setShowEventsListener(nullptr);
    engine = nullptr;
}

void EventMonitorTimer::showEvents(void*, ActivityBits bits)
{
    pendingBits.fetch_or(bits, std::memory_order_relaxed);
}

void EventMonitorTimer::timerCallback()
{
    tick(juce::Time::currentTimeMillis());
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
