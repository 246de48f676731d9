#include "platform/ipc/QuitSignals.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace Platform {

namespace {

// Lock-free, so the handler may set it.
std::atomic<bool> signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void noteQuitSignal(int)
{
    signalled.store(true);
}

} // namespace

void watchQuitSignals()
{
    struct sigaction action {};
    action.sa_handler = noteQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

bool quitSignalled()
{
    return signalled.load();
}

void clearQuitSignal()
{
    signalled.store(false);
}

} // namespace Platform
