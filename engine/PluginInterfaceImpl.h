#pragma once

#include "engine/TransVariables.h"
#include "engine/ZelvarPlugin.h"
#include "foundation/ZEvent.h"
#include "foundation/ZLock.h"
#include "foundation/ZThread.h"

namespace Tr {

// The engine's side of the plug-in services, over the engine's global
// variables and the foundation's threads, locks, events and clock.
class PluginInterfaceImpl : public ZelvarPlugin::PluginInterface {
public:
    // globals: the engine's 360 global variables (index 10 is globals[0]);
    // null gives a plug-in no variables (reads 0, writes are dropped).
    explicit PluginInterfaceImpl(TGlobalVariable* globals) : globals(globals) {}

    int variableIndex(const std::string& name) override;
    bool setVariable(int index, int32_t value) override;
    bool setVariableByName(const std::string& name, int32_t value) override;
    bool getVariable(int index, int32_t& value) override;
    bool getVariableByName(const std::string& name, int32_t& value) override;
    bool startThread(ZelvarPlugin::ThreadFunction function, void* argument, const std::string& name,
                     int priorityCode, size_t stackSize) override;
    unsigned currentThreadId() override;
    ZelvarPlugin::Lock* createLock() override;
    void destroyLock(ZelvarPlugin::Lock* lock) override;
    ZelvarPlugin::Event* createEvent() override;
    void destroyEvent(ZelvarPlugin::Event* event) override;
    unsigned millis() override;
    void sleep(int milliseconds) override;

private:
    TGlobalVariable* globals;
};

class LockImpl : public ZelvarPlugin::Lock {
public:
    void enter() override { lock.enter(); }
    void leave() override { lock.leave(); }

private:
    ZLock lock;
};

class EventImpl : public ZelvarPlugin::Event {
public:
    void set() override { event.set(); }
    bool wait() override { return event.wait(0); }
    bool wait(int milliseconds) override { return event.wait(milliseconds); }

private:
    ZEvent event;
};

// A worker thread whose body is a plug-in's function.
class PluginThread : public ZThread {
public:
    PluginThread(const TString& name, ZelvarPlugin::ThreadFunction function, void* argument)
        : ZThread(name), function(function), argument(argument)
    {
    }

protected:
    void run() override
    {
        if (function != nullptr)
            function(argument);
    }

private:
    ZelvarPlugin::ThreadFunction function;
    void* argument;
};

} // namespace Tr
