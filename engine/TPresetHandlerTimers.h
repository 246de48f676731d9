#pragma once

namespace Tr {

// What the preset handler needs of the named timers: closing and restarting
// a project stop them all. The engine connects it to the timer manager.
//
// killAllTimers is called without the translation lock held by the handler
// itself, but while a project is read the caller's thread may hold the write
// side (a caller that reads a project in several steps); an implementation
// must therefore not wait for a timer tick that is itself translating.
class TPresetHandlerTimers {
public:
    virtual void killAllTimers() = 0;

protected:
    ~TPresetHandlerTimers() = default;
};

} // namespace Tr
