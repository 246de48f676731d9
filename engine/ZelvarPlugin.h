#pragma once

// The services a plug-in of the translation engine receives: the engine's
// global variables by index or by name, worker threads, locks, events, the
// system clock and sleeping. A plug-in sees only these abstract classes;
// names cross as standard 8-bit strings and variable values as 32-bit signed
// integers, so a plug-in needs none of the engine's own types.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZelvarPlugin {

// A recursive lock: the thread that holds it may enter again and leaves as
// often as it entered.
class Lock {
public:
    virtual void enter() = 0;
    virtual void leave() = 0;
    virtual ~Lock() = default;
};

// An auto-reset event, not signalled when made: one wait consumes a set.
class Event {
public:
    virtual void set() = 0;
    // Without limit; true when signalled.
    virtual bool wait() = 0;
    // At most the given milliseconds (below 1: without limit); true when
    // signalled, false on time-out.
    virtual bool wait(int milliseconds) = 0;
    virtual ~Event() = default;
};

// The body of a plug-in thread.
using ThreadFunction = void (*)(void* argument);

class PluginInterface {
public:
    // Global variables have the indices 10 to 369 and two-character names
    // ("ga" to "z9", either letter case). Reads and writes take no lock, as
    // for every other user of the variables.

    // The index of a global variable's name; -1 for any other name, the local
    // variables' names ("oo" to "xx") included.
    virtual int variableIndex(const std::string& name) = 0;
    // False for an index outside 10 to 369.
    virtual bool setVariable(int index, int32_t value) = 0;
    // False when the name names no variable; a local variable's name is
    // accepted (true) and changes nothing.
    virtual bool setVariableByName(const std::string& name, int32_t value) = 0;
    // False for an index outside 10 to 369.
    virtual bool getVariable(int index, int32_t& value) = 0;
    // False when the name names no variable; a local variable's name reads 0.
    virtual bool getVariableByName(const std::string& name, int32_t& value) = 0;

    // Starts a named thread that runs the function with the argument and is
    // gone when the function returns. The priority code is the engine's
    // (1 highest, 2 time-critical, 3 lowest, 4 idle, others normal); a stack
    // size of 0 is the system default. False when it could not be started.
    virtual bool startThread(ThreadFunction function, void* argument, const std::string& name,
                             int priorityCode, size_t stackSize) = 0;
    virtual unsigned currentThreadId() = 0;

    // Locks and events are made and destroyed by the engine's side; null is
    // ignored by the destroy calls.
    virtual Lock* createLock() = 0;
    virtual void destroyLock(Lock* lock) = 0;
    virtual Event* createEvent() = 0;
    virtual void destroyEvent(Event* event) = 0;

    // Milliseconds of the engine's clock; it wraps after about 49.7 days.
    virtual unsigned millis() = 0;
    virtual void sleep(int milliseconds) = 0;

    // Reserved places for later services, so that the ones above keep their
    // position; they do nothing.
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}

    virtual ~PluginInterface() = default;
};

} // namespace ZelvarPlugin
