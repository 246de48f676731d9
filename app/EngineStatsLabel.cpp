/*
 * Turns the engine's running counters into rates per second. While the label is visible its timer
 * calls refresh, which asks the source for the engine anew, takes the counts and divides them by
 * the time since lastTime. With an engine present the counters are emptied even when no line is
 * written, so older counts stay out of the next rates.
 */
#include "app/EngineStatsLabel.h"

#include "engine/TRuntimeDispatcherImpl.h"
#include "engine/TTransEngine.h"
#include "foundation/Clock.h"

#include <cstdio>

namespace Tr {

namespace {

const char* const kNoStats = "<no stats>";

} // namespace

EngineStatsLabel::EngineStatsLabel(EngineSource source) : juce::Label("stats", kNoStats), engineSource(std::move(source))
{
}

EngineStatsLabel::~EngineStatsLabel()
{
    stopTimer();
}

void EngineStatsLabel::setVisible(bool shouldBeVisible)
{
    juce::Label::setVisible(shouldBeVisible);
    if (shouldBeVisible) {
        // 0 means that no start time is known: the first refresh with an engine then only empties
        // the counters and sets the time, and a later one shows the first line.
        lastTime = 0;
        startTimer(kRefreshMs);
    } else {
        stopTimer();
        setText(kNoStats, juce::dontSendNotification);
    }
}

void EngineStatsLabel::timerCallback()
{
    refresh(getElapsedMillis());
}

void EngineStatsLabel::refresh(uint32_t now)
{
    TTransEngine* engine = engineSource ? engineSource() : nullptr;
    if (engine == nullptr) {
        lastTime = now;
        return;
    }
    TTransStats& stats = engine->getParams().stats;
    // Taking each total and leaving 0 in one step loses no count made meanwhile.
    const int32_t events = stats.events.exchange(0);
    const int32_t triggers = stats.triggers.exchange(0);
    const int32_t actions = stats.actions.exchange(0);
    if (lastTime != 0) {
        // The unsigned difference stays right when the clock wraps: from 4294967196 to 400 is 500
        // ms, so 12 events in that time show as 24.0 events/s.
        const double seconds = static_cast<uint32_t>(now - lastTime) / 1000.0;
        if (seconds > 0) {
            TRuntimeDispatcherImpl* dispatcher = engine->getDispatcher();
            const int queue = dispatcher != nullptr ? dispatcher->getQueueFillPercent() : 0;
            setText(formatStats(queue, events / seconds, triggers / seconds, actions / seconds),
                    juce::dontSendNotification);
        }
    }
    for (int type = 0; type < kEventTypeCount; ++type) {
        stats.eventsPerType[type].store(0);
        stats.triggersPerType[type].store(0);
        stats.actionsPerType[type].store(0);
    }
    lastTime = now;
}

juce::String EngineStatsLabel::formatStats(int queuePercent, double events, double triggers, double actions)
{
    char text[160];
    std::snprintf(text, sizeof text, "Queue:%d%% -- %.1f events/s  %.1f triggers/s  %.1f actions/s", queuePercent,
                  events, triggers, actions);
    return text;
}

} // namespace Tr
