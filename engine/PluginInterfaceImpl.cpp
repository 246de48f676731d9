#include "engine/PluginInterfaceImpl.h"

#include "foundation/Clock.h"
#include "foundation/ThreadId.h"

namespace Tr {

namespace {

// Variable names are exactly two characters, in either letter case.
int variableIndexOfName(const std::string& name)
{
    if (name.size() != 2)
        return -1;
    return variableIndexFromText(name.c_str(), 0);
}

bool isGlobalIndex(int index)
{
    return index >= kLocalVariableCount && index < kVariableCount;
}

} // namespace

int PluginInterfaceImpl::variableIndex(const std::string& name)
{
    const int index = variableIndexOfName(name);
    return isGlobalIndex(index) ? index : -1;
}

bool PluginInterfaceImpl::setVariable(int index, int32_t value)
{
    if (!isGlobalIndex(index))
        return false;
    setGlobal(index, value, globals);
    return true;
}

bool PluginInterfaceImpl::setVariableByName(const std::string& name, int32_t value)
{
    const int index = variableIndexOfName(name);
    if (index < 0)
        return false;
    // A local variable lives in an event; a plug-in has none to change.
    setGlobal(index, value, globals);
    return true;
}

bool PluginInterfaceImpl::getVariable(int index, int32_t& value)
{
    if (!isGlobalIndex(index))
        return false;
    value = getGlobal(index, globals);
    return true;
}

bool PluginInterfaceImpl::getVariableByName(const std::string& name, int32_t& value)
{
    const int index = variableIndexOfName(name);
    if (index < 0)
        return false;
    value = getGlobal(index, globals); // 0 for a local variable's name
    return true;
}

bool PluginInterfaceImpl::startThread(ZelvarPlugin::ThreadFunction function, void* argument,
                                      const std::string& name, int priorityCode, size_t stackSize)
{
    auto* thread = new PluginThread(TString(name.c_str()), function, argument);
    thread->setPriority(priorityCode);
    thread->setStackSize(stackSize);
    thread->setAutoDelete(true);
    if (thread->start())
        return true; // from here on the thread owns itself and may be gone already
    delete thread;
    return false;
}

unsigned PluginInterfaceImpl::currentThreadId()
{
    return getCurrentThreadId();
}

ZelvarPlugin::Lock* PluginInterfaceImpl::createLock()
{
    return new LockImpl();
}

void PluginInterfaceImpl::destroyLock(ZelvarPlugin::Lock* lock)
{
    delete lock;
}

ZelvarPlugin::Event* PluginInterfaceImpl::createEvent()
{
    return new EventImpl();
}

void PluginInterfaceImpl::destroyEvent(ZelvarPlugin::Event* event)
{
    delete event;
}

unsigned PluginInterfaceImpl::millis()
{
    return getElapsedMillis();
}

void PluginInterfaceImpl::sleep(int milliseconds)
{
    sleepMillis(milliseconds);
}

} // namespace Tr
