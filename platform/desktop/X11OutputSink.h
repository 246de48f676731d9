#pragma once

#include "platform/desktop/OutputSink.h"

#include "foundation/ZPriorityCondition.h"
#include "foundation/ZPriorityMutex.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace Platform {

// Keyboard and mouse input on an X display through the XTest extension.
// A key pressed and not yet released is not auto-repeated by the server (its
// setting comes back with the release), so only the program's own presses
// repeat a held key.
// Windows virtual keys (or, for a virtual key of 0 or 255, scan codes) go
// through the program's key table to X key symbols and from there to the
// display's own key codes; absolute pointer positions are scaled from
// 0..65535 to the screen; wheel units collect until a whole notch is there.
// Key and mouse events do not wait for the X server: the caller (the
// real-time dispatcher among others) only queues them, without allocating and
// under a lock that lends priority, and a writer thread of normal priority
// sends them to the display in their order. A full queue drops the event and
// counts it; the release of a key or button whose press was queued always
// finds room. Queries wait for the server as before.
// One display connection, used under one lock.
class X11OutputSink : public OutputSink {
public:
    // Events the queue holds at most: far beyond a user's key macro.
    static constexpr std::size_t kQueueCapacity = 4096;

    // Opens the display (null: the one named by DISPLAY) and starts the
    // writer; null when the display cannot be opened or lacks XTest, or no
    // thread can be started.
    static std::unique_ptr<X11OutputSink> open(const char* displayName);
    ~X11OutputSink() override;
    X11OutputSink(const X11OutputSink&) = delete;
    X11OutputSink& operator=(const X11OutputSink&) = delete;

    void keybdEvent(uint8_t virtualKey, uint8_t scanCode, uint32_t flags, uintptr_t extraInfo) override;
    void mouseEvent(uint32_t flags, int32_t dx, int32_t dy, int32_t data, uintptr_t extraInfo) override;
    // The display's auto-repeat delay and rate in the Windows settings'
    // units; the Windows defaults when the display does not tell.
    bool systemParametersInfo(uint32_t action, uint32_t& value) override;
    int32_t getSystemMetrics(int32_t index) override;
    intptr_t shellExecute(WindowHandle owner, const char* operation, const char* file, const char* parameters,
                          const char* directory, int32_t show) override;
    // The window with the input focus.
    WindowHandle getForegroundWindow() override;

    // Key and mouse events dropped so far because the queue was full.
    uint64_t droppedEvents() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct QueuedEvent {
        bool isKey;
        bool press;
        unsigned long keysym;
        uint32_t flags;
        int32_t dx;
        int32_t dy;
        int32_t data;
    };
    // Press and release state the callers have queued: each held key symbol
    // or button keeps a slot free for its release.
    struct QueuedHolds {
        static constexpr std::size_t kKeySlots = 512;
        std::array<unsigned long, kKeySlots> keysyms{};
        std::array<bool, kKeySlots> held{};
        uint32_t buttons = 0;
        std::size_t heldKeys = 0;
        // The slot of the key symbol, taken on first use; null when all are
        // taken (never for the key symbols the key table yields).
        bool* slotOf(unsigned long keysym);
    };

    explicit X11OutputSink(Display* display);
    // Queues the event if it fits while a release stays possible for every
    // key and button held afterwards; the writer is woken.
    void enqueue(const QueuedEvent& event);
    void writeLoop();
    void writeKey(unsigned long keysym, bool press);
    void writeMouse(uint32_t flags, int32_t dx, int32_t dy, int32_t data);
    void buttonLocked(unsigned int button, bool press);
    // Switches the server's auto-repeat off for the key; true when it was on.
    bool holdWithoutServerRepeat(unsigned char code);
    void setServerRepeat(unsigned char code, bool on);
    void wheelLocked(int32_t& rest, int32_t delta, unsigned int positiveButton, unsigned int negativeButton);

    // The queue, a ring made at open, and what its callers hold.
    Tr::ZPriorityMutex queueLock_;
    Tr::ZPriorityCondition queueReady_;
    std::vector<QueuedEvent> queue_;
    std::size_t queueHead_ = 0;
    std::size_t queueCount_ = 0;
    bool stopping_ = false;
    QueuedHolds holds_;
    std::atomic<uint64_t> dropped_{0};
    uint64_t droppedReported_ = 0; // the writer's

    // The display connection, shared by the writer and the queries.
    Tr::ZPriorityMutex lock_;
    Display* display_;
    int screen_;
    // As the display told at open: the connection keeps them so for its life.
    const int screenWidth_;
    const int screenHeight_;
    int buttonCount_;
    // Keys this sink holds pressed, by key code: 0 when not held, else 1 +
    // whether the server repeated the key before.
    std::array<uint8_t, 256> held_{};
    int32_t wheelRest_ = 0;
    int32_t hwheelRest_ = 0;

    std::thread writer_;
};

// The X key symbol the program types for a virtual key; scanCode and extended
// pick the right-hand or keypad variant where Windows tells them apart that
// way. 0 for keys without one.
unsigned long keysymForVirtualKey(uint32_t virtualKey, uint32_t scanCode, bool extended);

} // namespace Platform
