#pragma once

#include "platform/desktop/LowLevelHooks.h"

#include <mutex>
#include <thread>

namespace Platform {

// A hook source for tests: it accepts or refuses each kind as told, counts
// starts and stops, and hands the records a test injects to the hooks, on
// the injecting thread. While it lives it is the current hook source.
class FakeHookSource : public HookSource {
public:
    FakeHookSource();
    ~FakeHookSource() override;
    FakeHookSource(const FakeHookSource&) = delete;
    FakeHookSource& operator=(const FakeHookSource&) = delete;

    // Later starts of the kind fail (or succeed again).
    void refuse(int kind, bool refused = true);

    bool startKind(int kind) override;
    void stopKind(int kind) override;

    int starts(int kind) const;
    int stops(int kind) const;
    bool isActive(int kind) const;
    // The thread of the last successful start of the kind.
    std::thread::id startThread(int kind) const;

    // Hands one record to the hooks of its kind, as the desktop would.
    void injectKey(uint32_t message, const KBDLLHOOKSTRUCT& record);
    void injectMouse(uint32_t message, const MSLLHOOKSTRUCT& record);

private:
    struct Kind {
        bool refused = false;
        bool active = false;
        int starts = 0;
        int stops = 0;
        std::thread::id startThread;
    };
    Kind& kindLocked(int kind);
    const Kind& kindLocked(int kind) const;

    mutable std::mutex lock_;
    Kind keyboard_;
    Kind mouse_;
    Kind other_;
    HookSource* previous_;
};

} // namespace Platform
