#pragma once

#include "foundation/TWndMessageListener.h"
#include "foundation/ZThreadTimer.h"

#include <atomic>
#include <cstdint>

namespace Tr {

// What the notifier makes rescan: the MIDI manager, unless a test gives another.
class MIDIDevChangeRescanTarget {
public:
    virtual bool isRescanDisabled() = 0;
    virtual void rescanDevices(bool force) = 0;

protected:
    ~MIDIDevChangeRescanTarget() = default;
};

// Makes the MIDI devices be rescanned when hardware comes or goes. Device-change
// messages reach its hidden window "MIDIDevChangeMsgQueue" on the thread that
// started it; one rescan follows on the notifier's timer thread, a delay after
// the last message of a burst. Without a window it polls instead.
//
// A device change that arrives while the rescan runs is never lost: it restarts
// the countdown, and the timer thread stays for one more rescan.
class MIDIDevChangeNotifier : public TTimerListener, public TWndMessageListener {
public:
    static constexpr int kDeviceChangeDelayMillis = 2000;
    static constexpr int kPollIntervalMillis = 10000;
    static constexpr WindowMessage kDeviceChangeMessage = 0x219;

    // Null: the MIDI manager. The target must outlive the notifier.
    explicit MIDIDevChangeNotifier(MIDIDevChangeRescanTarget* target = nullptr);
    // Destroys the window first, then stops and deletes the timer (waiting for
    // a rescan in progress).
    ~MIDIDevChangeNotifier() override;

    MIDIDevChangeNotifier(const MIDIDevChangeNotifier&) = delete;
    MIDIDevChangeNotifier& operator=(const MIDIDevChangeNotifier&) = delete;

    // Makes the window (on the calling thread, which must pump its messages);
    // without one, polling starts. True when the window exists.
    bool start();
    // Starts the countdown to the next rescan again (the poller's period when polling).
    void restartTimer();

    // Tests: shorter delays. Takes effect at the next restart of the timer.
    void setDelays(int deviceChangeDelayMillis, int pollIntervalMillis);

    bool isPolling() const { return polling.load(); }
    bool hasWindow() const { return windowMade; }
    WindowHandle getWindow() const { return window; }
    // Null until the first device change (or the start of polling).
    ZThreadTimer* getTimer() const { return timer; }

    // TTimerListener: one rescan.
    bool timerFired() override;
    // TWndMessageListener
    void wakeUp(WindowHandle window) override;
    void handleMessage(WindowHandle window, WindowMessage message, WParam wParam, LParam lParam,
                       bool& handled) override;

protected:
    // Makes the hidden window; null when it cannot be made.
    virtual WindowHandle makeWindow();

private:
    MIDIDevChangeRescanTarget* target;
    WindowHandle window;
    std::atomic<bool> polling;
    bool windowMade;
    ZThreadTimer* timer;
    std::atomic<int> changeDelayMillis;
    std::atomic<int> pollMillis;
    // Device changes seen so far; tells a rescan whether one came while it ran.
    std::atomic<uint64_t> changeCount;
};

} // namespace Tr
