#include "platform/desktop/LowLevelHooks.h"

#include "platform/desktop/X11CaptureSource.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct Platform::HookTag {
    int kind;
    HookProc procedure;
    int callsInProgress = 0; // on any thread, under the chain lock
};

namespace Platform {

namespace {

// Installed nowhere: every hook is refused.
class NoHookSource : public HookSource {
public:
    bool startKind(int) override { return false; }
    void stopKind(int) override {}
};

using HookPtr = std::shared_ptr<HookTag>;

struct Chains {
    // Serialises installing and removing, and with them the source's start
    // and stop; event delivery never takes it.
    std::mutex sourceLock;
    std::mutex lock; // guards hooks and every hook's callsInProgress
    std::condition_variable callEnded;
    std::vector<HookPtr> hooks; // newest first
};

Chains& chains()
{
    static Chains* instance = new Chains(); // never destroyed: sources may deliver late in the process's end
    return *instance;
}

std::atomic<HookSource*> currentSource{nullptr};

// Calls of hook procedures running on this thread, innermost last.
thread_local std::vector<HookTag*> callsOnThisThread;

HookSource& desktopSource()
{
    static HookSource* const source = []() -> HookSource* {
        if (HookSource* x11 = X11CaptureSource::open(nullptr).release())
            return x11;
        return new NoHookSource();
    }();
    return *source;
}

HookSource& source()
{
    HookSource* s = currentSource.load(std::memory_order_acquire);
    return s != nullptr ? *s : desktopSource();
}

bool isKnownKind(int kind)
{
    return kind == WH_KEYBOARD_LL || kind == WH_MOUSE_LL;
}

bool hasHookOfKindLocked(const Chains& c, int kind)
{
    return std::any_of(c.hooks.begin(), c.hooks.end(), [&](const HookPtr& h) { return h->kind == kind; });
}

// Runs the hook's procedure outside the lock; the shared pointer keeps the
// record alive for a procedure that removes its own hook.
LResult invoke(std::unique_lock<std::mutex>& guard, const HookPtr& hook, int code, WParam wParam, LParam lParam)
{
    ++hook->callsInProgress;
    guard.unlock();
    callsOnThisThread.push_back(hook.get());
    const LResult result = hook->procedure(code, wParam, lParam);
    callsOnThisThread.pop_back();
    guard.lock();
    --hook->callsInProgress;
    chains().callEnded.notify_all();
    return result;
}

void dispatch(int kind, WParam message, LParam record)
{
    Chains& c = chains();
    std::unique_lock<std::mutex> guard(c.lock);
    for (const HookPtr& hook : c.hooks) {
        if (hook->kind == kind) {
            const HookPtr head = hook;
            invoke(guard, head, HC_ACTION, message, record);
            return;
        }
    }
}

} // namespace

HookHandle setWindowsHookEx(int kind, HookProc procedure, void*, uint32_t)
{
    if (!isKnownKind(kind) || procedure == nullptr)
        return nullptr;
    Chains& c = chains();
    std::lock_guard<std::mutex> sourceGuard(c.sourceLock);
    bool first;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        first = !hasHookOfKindLocked(c, kind);
    }
    if (first && !source().startKind(kind))
        return nullptr;
    auto hook = std::make_shared<HookTag>();
    hook->kind = kind;
    hook->procedure = procedure;
    std::lock_guard<std::mutex> guard(c.lock);
    c.hooks.insert(c.hooks.begin(), hook);
    return hook.get();
}

LResult callNextHookEx(HookHandle hook, int code, WParam wParam, LParam lParam)
{
    Chains& c = chains();
    std::unique_lock<std::mutex> guard(c.lock);
    auto it = std::find_if(c.hooks.begin(), c.hooks.end(), [&](const HookPtr& h) { return h.get() == hook; });
    if (it == c.hooks.end())
        return 0;
    const int kind = (*it)->kind;
    for (++it; it != c.hooks.end(); ++it) {
        if ((*it)->kind == kind) {
            const HookPtr next = *it;
            return invoke(guard, next, code, wParam, lParam);
        }
    }
    return 0;
}

bool unhookWindowsHookEx(HookHandle hook)
{
    Chains& c = chains();
    std::lock_guard<std::mutex> sourceGuard(c.sourceLock);
    HookPtr removed;
    bool last;
    {
        std::unique_lock<std::mutex> guard(c.lock);
        auto it = std::find_if(c.hooks.begin(), c.hooks.end(), [&](const HookPtr& h) { return h.get() == hook; });
        if (it == c.hooks.end())
            return false;
        removed = *it;
        c.hooks.erase(it);
        // Calls of this procedure further up this thread's own stack cannot be waited for.
        const int ownCalls =
            static_cast<int>(std::count(callsOnThisThread.begin(), callsOnThisThread.end(), hook));
        c.callEnded.wait(guard, [&] { return removed->callsInProgress <= ownCalls; });
        last = !hasHookOfKindLocked(c, removed->kind);
    }
    if (last)
        source().stopKind(removed->kind);
    return true;
}

void dispatchKeyboardHook(WParam message, const KBDLLHOOKSTRUCT& record)
{
    dispatch(WH_KEYBOARD_LL, message, reinterpret_cast<LParam>(&record));
}

void dispatchMouseHook(WParam message, const MSLLHOOKSTRUCT& record)
{
    dispatch(WH_MOUSE_LL, message, reinterpret_cast<LParam>(&record));
}

HookSource* setHookSource(HookSource* source)
{
    return currentSource.exchange(source, std::memory_order_acq_rel);
}

int installedHookCount(int kind)
{
    Chains& c = chains();
    std::lock_guard<std::mutex> guard(c.lock);
    return static_cast<int>(
        std::count_if(c.hooks.begin(), c.hooks.end(), [&](const HookPtr& h) { return h->kind == kind; }));
}

} // namespace Platform
