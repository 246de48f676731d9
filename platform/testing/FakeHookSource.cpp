/*
 * Keeps a refusal flag, start and stop counts and the last starting thread for keyboard, mouse and
 * remaining hook kinds, and passes injected records straight to the hook dispatchers. Construction
 * makes the object the current source and keeps the one it replaced; destruction puts that one
 * back, so nested fakes must go in reverse order of construction.
 */
#include "platform/testing/FakeHookSource.h"

namespace Platform {

FakeHookSource::FakeHookSource() : previous_(setHookSource(this)) {}

FakeHookSource::~FakeHookSource()
{
    setHookSource(previous_);
}

// The caller holds lock_ for as long as it uses the reference. Kinds other than WH_KEYBOARD_LL and
// WH_MOUSE_LL share one record, so refusing one of them refuses them all.
FakeHookSource::Kind& FakeHookSource::kindLocked(int kind)
{
    return kind == WH_KEYBOARD_LL ? keyboard_ : kind == WH_MOUSE_LL ? mouse_ : other_;
}

const FakeHookSource::Kind& FakeHookSource::kindLocked(int kind) const
{
    return kind == WH_KEYBOARD_LL ? keyboard_ : kind == WH_MOUSE_LL ? mouse_ : other_;
}

void FakeHookSource::refuse(int kind, bool refused)
{
    std::lock_guard<std::mutex> guard(lock_);
    kindLocked(kind).refused = refused;
}

bool FakeHookSource::startKind(int kind)
{
    std::lock_guard<std::mutex> guard(lock_);
    Kind& k = kindLocked(kind);
    // A refused start leaves the count, active and startThread as they were.
    if (k.refused)
        return false;
    ++k.starts;
    k.active = true;
    k.startThread = std::this_thread::get_id();
    return true;
}

void FakeHookSource::stopKind(int kind)
{
    std::lock_guard<std::mutex> guard(lock_);
    Kind& k = kindLocked(kind);
    ++k.stops;
    k.active = false;
}

int FakeHookSource::starts(int kind) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return kindLocked(kind).starts;
}

int FakeHookSource::stops(int kind) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return kindLocked(kind).stops;
}

bool FakeHookSource::isActive(int kind) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return kindLocked(kind).active;
}

std::thread::id FakeHookSource::startThread(int kind) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return kindLocked(kind).startThread;
}

void FakeHookSource::injectKey(uint32_t message, const KBDLLHOOKSTRUCT& record)
{
    // Runs without lock_, so a hook may call back into this object without deadlock.
    dispatchKeyboardHook(message, record);
}

void FakeHookSource::injectMouse(uint32_t message, const MSLLHOOKSTRUCT& record)
{
    dispatchMouseHook(message, record);
}

} // namespace Platform
