#pragma once

// A periodic timer with a short period (a few milliseconds), calling back on a
// thread of its own. Used by the timer manager of the translation engine.
//
// - startPeriodicTimer reports failure with the identifier 0.
// - The callbacks of one timer never overlap: each runs after the previous one
//   has returned. Ticks are due at fixed times (absolute deadlines on the
//   monotonic clock, shortly after the start of a millisecond of now()), so a
//   late tick does not delay the ones after it; the first comes at most one
//   period after the start. A timer that falls behind runs the late tick once
//   and skips the ticks it missed.
// - cancelPeriodicTimer never blocks and may be called from inside the timer's
//   own callback; no callback starts after it has returned, but one already
//   running on another thread runs to its end.
// - joinPeriodicTimer waits until a callback of a cancelled timer that is
//   still running has returned. Called from inside that callback it returns
//   at once (a thread cannot wait for itself).
//
// The timers run on a backend: by default real threads and the steady clock;
// tests install a ManualPeriodicTimerBackend to drive the ticks and the clock.

#include <cstdint>

namespace Platform {

using PeriodicTimerId = std::uint32_t;
using PeriodicTimerCallback = void (*)(void* user);

class PeriodicTimerBackend {
public:
    virtual ~PeriodicTimerBackend() = default;
    // Milliseconds of the clock that timers are scheduled by (32 bits, wraps).
    virtual std::uint32_t now() = 0;
    virtual PeriodicTimerId start(std::uint32_t periodMs, PeriodicTimerCallback callback, void* user) = 0;
    virtual bool cancel(PeriodicTimerId id) = 0;
    virtual void join(PeriodicTimerId id) = 0;
    virtual bool isDone(PeriodicTimerId id) = 0;
};

// 0 when the timer cannot be made (period 0, no callback, no thread).
PeriodicTimerId startPeriodicTimer(std::uint32_t periodMs, PeriodicTimerCallback callback, void* user);
// False when the identifier names no live timer.
bool cancelPeriodicTimer(PeriodicTimerId id);
void joinPeriodicTimer(PeriodicTimerId id);
// True when no callback of the timer runs or can run any more (cancelled and
// ended, or never started); a join would return at once.
bool isPeriodicTimerDone(PeriodicTimerId id);
// The clock of the current backend: the process's elapsed milliseconds, or the
// manual backend's settable clock.
std::uint32_t periodicTimerNow();

// Requests and gives back a finer system timer resolution. The timers here
// keep their period without it, so both do nothing.
void beginTimerResolution(std::uint32_t ms);
void endTimerResolution(std::uint32_t ms);

// Installs a backend for the timers started afterwards; null restores the
// real one. The caller keeps ownership and uninstalls it before deleting it.
void setPeriodicTimerBackend(PeriodicTimerBackend* backend);
PeriodicTimerBackend* getPeriodicTimerBackend();

} // namespace Platform
