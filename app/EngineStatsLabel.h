#pragma once

// A line with the dispatcher's queue fill and the rates of events, triggers and
// actions, refreshed twice a second while it is visible. Every refresh zeroes
// the engine's counters, so each line covers the time since the last one.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

namespace Tr {

class TTransEngine;

class EngineStatsLabel : public juce::Label, private juce::Timer {
public:
    static constexpr int kRefreshMs = 500;

    // Gives the engine to read at each refresh (null when there is none any more).
    using EngineSource = std::function<TTransEngine*()>;

    explicit EngineStatsLabel(EngineSource engineSource = nullptr);
    ~EngineStatsLabel() override;

    // Shown: the measurement starts over and the refreshes run; hidden: they
    // stop and the text becomes "<no stats>".
    void setVisible(bool shouldBeVisible) override;

    // One refresh at the given time (milliseconds of getElapsedMillis).
    void refresh(uint32_t now);
    bool isRefreshing() const { return isTimerRunning(); }

    // "Queue:%d%% -- %.1f events/s  %.1f triggers/s  %.1f actions/s".
    static juce::String formatStats(int queuePercent, double events, double triggers, double actions);

private:
    void timerCallback() override;

    EngineSource engineSource;
    uint32_t lastTime = 0;

    JUCE_DECLARE_NON_COPYABLE(EngineStatsLabel)
};

} // namespace Tr
