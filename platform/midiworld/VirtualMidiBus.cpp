// The bus itself: the library's presence and version, counters, error
// injection, reset, and the port lookups the other shares use.

#include "platform/midiworld/VirtualMidiBus.h"

#include <algorithm>

namespace Platform {

VirtualMidiBus& VirtualMidiBus::instance()
{
    // Never destroyed: receive threads may still call in during process exit.
    static VirtualMidiBus* bus = new VirtualMidiBus();
    return *bus;
}

VirtualMidiBus::VirtualMidiBus() = default;

// ---- the library itself ----------------------------------------------------

void VirtualMidiBus::setLibraryPresent(bool present)
{
    std::lock_guard<std::mutex> hold(mutex);
    libraryPresent = present;
}

bool VirtualMidiBus::isLibraryPresent() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return libraryPresent;
}

void VirtualMidiBus::setVersion(std::uint32_t value)
{
    std::lock_guard<std::mutex> hold(mutex);
    version = value;
}

std::uint32_t VirtualMidiBus::getVersion() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return version;
}

void VirtualMidiBus::setBusInstalled(bool installed)
{
    std::lock_guard<std::mutex> hold(mutex);
    busInstalled = installed;
}

bool VirtualMidiBus::isBusInstalled() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return busInstalled;
}

std::uint64_t VirtualMidiBus::callsWhileAbsent() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return absentCalls;
}

void VirtualMidiBus::setReceiveWaitMillis(int milliseconds)
{
    std::lock_guard<std::mutex> hold(mutex);
    // A negative wait becomes 0, so -3 makes libReceive look at the queue and return without
    // waiting. A receive already waiting keeps the time it started with.
    receiveWaitMillis = std::max(0, milliseconds);
}

std::vector<std::u16string> VirtualMidiBus::installRequests() const
{
    std::lock_guard<std::mutex> hold(mutex);
    // Failed calls are listed too: libInstallBusDriver records the path before it checks for an
    // injected error or an empty path, though after it has turned away calls made while the
    // library is absent.
    return installPaths;
}

std::size_t VirtualMidiBus::openHandleCount() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return connections.size();
}

std::size_t VirtualMidiBus::liveInfoRecords() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return liveRecords.size();
}

std::uint64_t VirtualMidiBus::strayDestroyCalls() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return strayDestroys;
}

std::uint64_t VirtualMidiBus::deviceChangeCount() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return deviceChanges;
}

std::uint64_t VirtualMidiBus::receiveCalls() const
{
    std::lock_guard<std::mutex> hold(mutex);
    return receives;
}

// ---- error injection ---------------------------------------------------------

void VirtualMidiBus::injectError(Call call, std::uint32_t code, int times)
{
    std::lock_guard<std::mutex> hold(mutex);
    // Zero takes back the injection for this call; another count replaces the earlier one and is
    // not added to it.
    if (times == 0)
        injected.erase(call);
    else
        injected[call] = {code, times};
}

void VirtualMidiBus::injectOversizeByteCount(std::uint32_t extra)
{
    std::lock_guard<std::mutex> hold(mutex);
    oversizeExtra = extra;
}

void VirtualMidiBus::clearInjectedErrors()
{
    std::lock_guard<std::mutex> hold(mutex);
    injected.clear();
    oversizeExtra = 0;
}

// Needs the lock held. The return value tells whether an error was forced; code is left alone when
// none was.
bool VirtualMidiBus::takeInjected(Call call, std::uint32_t& code)
{
    auto it = injected.find(call);
    if (it == injected.end())
        return false;
    code = it->second.first;
    // With times 2, the first call leaves 1 and the second reaches 0 and removes the entry. A
    // negative count fails the first test, so it is never lowered and lasts until cleared.
    if (it->second.second > 0 && --it->second.second == 0)
        injected.erase(it);
    return true;
}

void VirtualMidiBus::reset()
{
    // The observers go before the lock is taken: replacing the port observer waits for its call on
    // another thread, and that call may need this mutex to finish.
    setPortObserver(nullptr);
    setFromObserver(nullptr);
    std::lock_guard<std::mutex> hold(mutex);
    libraryPresent = true;
    version = 0x1001;
    busInstalled = true;
    receiveWaitMillis = 5;
    fromLimit = MidiMessageLog::kUnlimited;
    absentCalls = 0;
    installPaths.clear();
    portList.clear();
    // The handle and key counters are not set back, so a handle from before the reset cannot match
    // a connection made after it.
    connections.clear();
    strayDestroys = 0;
    deviceChanges = 0;
    receives = 0;
    injected.clear();
    oversizeExtra = 0;
    // Records still held by their owners stay valid until destroyed.
    changed.notify_all();
}

// ---- port lookups (with the lock held) -------------------------------------

int VirtualMidiBus::indexOfUnlocked(const std::u16string& id) const
{
    for (size_t i = 0; i < portList.size(); ++i)
        if (portList[i]->id == id)
            return static_cast<int>(i);
    return -1;
}

VirtualMidiBus::Port* VirtualMidiBus::portById(const std::u16string& id) const
{
    const int index = indexOfUnlocked(id);
    // The test for -1 must come before the cast, which would turn it into a huge index. The
    // pointer survives growth of the list, since unique_ptr holds each port, but not the port's
    // removal.
    return index < 0 ? nullptr : portList[static_cast<size_t>(index)].get();
}

std::size_t VirtualMidiBus::connectionsOf(const std::u16string& id) const
{
    return static_cast<std::size_t>(std::count_if(connections.begin(), connections.end(),
                                                  [&](const auto& entry) { return entry.second == id; }));
}

} // namespace Platform
