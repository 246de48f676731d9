/*
 * Answers from one atomic that is read without a lock once the probe has run; the mutex lets only
 * one thread probe at a time.
 */
#include "midi/ZMidiLibrary.h"

#include "platform/win/ZMidiLib.h"

#include <atomic>
#include <mutex>

namespace Tr {

namespace {

enum ProbeState : int { NotProbed = 0, Missing = 1, Present = 2 };

std::atomic<int> probeState{NotProbed};
std::mutex probeMutex;

} // namespace

bool isDriverLibraryAvailable()
{
    const int known = probeState.load(std::memory_order_acquire);
    if (known != NotProbed)
        return known == Present;
    std::lock_guard<std::mutex> hold(probeMutex);
    if (probeState.load() == NotProbed) {
        const bool present = Platform::zmidiLibraryLoadable();
        if (present)
            Platform::ZMIDI_GetPortCount(); // binds the library for every later call
        // Stored only after the binding call, so a thread that reads Present without the lock also
        // finds that call finished.
        probeState.store(present ? Present : Missing, std::memory_order_release);
    }
    return probeState.load() == Present;
}

void resetDriverLibraryProbe()
{
    std::lock_guard<std::mutex> hold(probeMutex);
    probeState.store(NotProbed, std::memory_order_release);
}

} // namespace Tr
