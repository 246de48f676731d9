#pragma once

#include "platform/desktop/OutputSink.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Platform {

enum class OutputCallKind { KeybdEvent, MouseEvent, SystemParametersInfo, GetSystemMetrics, ShellExecute,
                            GetForegroundWindow };

// One call as a sink received it. Only the fields of its kind are filled.
struct OutputCall {
    OutputCallKind kind = OutputCallKind::KeybdEvent;
    // keybdEvent
    uint32_t virtualKey = 0;
    uint32_t scanCode = 0;
    // keybdEvent, mouseEvent
    uint32_t flags = 0;
    uintptr_t extraInfo = 0;
    // mouseEvent
    int32_t dx = 0;
    int32_t dy = 0;
    int32_t data = 0;
    // systemParametersInfo (action) / getSystemMetrics (index)
    uint32_t action = 0;
    int32_t index = 0;
    // shellExecute
    WindowHandle owner = 0;
    bool hasOperation = false;
    std::string operation;
    std::string file;
    std::string parameters;
    std::string directory;
    int32_t show = 0;
    // Who called.
    std::thread::id thread;
    std::string threadName; // the system's name of the thread (at most 15 characters)

    // A compact text for test messages: "key 41 1E 0", "mouse 8001 0 0 0", ...
    std::string toString() const;
};

// Records every call in order, with its arguments and calling thread, and
// answers with values the test chooses. Safe to call from any thread.
class RecordingOutputSink : public OutputSink {
public:
    void keybdEvent(uint8_t virtualKey, uint8_t scanCode, uint32_t flags, uintptr_t extraInfo) override;
    void mouseEvent(uint32_t flags, int32_t dx, int32_t dy, int32_t data, uintptr_t extraInfo) override;
    bool systemParametersInfo(uint32_t action, uint32_t& value) override;
    int32_t getSystemMetrics(int32_t index) override;
    intptr_t shellExecute(WindowHandle owner, const char* operation, const char* file, const char* parameters,
                          const char* directory, int32_t show) override;
    WindowHandle getForegroundWindow() override;

    // Answers. Defaults: a 1920 x 1080 screen, keyboard settings 1 and 31,
    // shellExecute succeeds (kShellOk), foreground window 0x1234.
    void setScreenSize(int32_t width, int32_t height);
    // A setting of -1 makes systemParametersInfo fail for it.
    void setKeyboardSettings(int32_t delaySetting, int32_t speedSetting);
    void setShellResult(intptr_t result);
    void setForegroundWindow(WindowHandle window);

    std::vector<OutputCall> calls() const;
    // Only the calls of one kind.
    std::vector<OutputCall> calls(OutputCallKind kind) const;
    void clear();
    // Waits until at least count calls of the kind were made; false on timeout.
    bool waitForCalls(OutputCallKind kind, size_t count, int timeoutMs) const;

private:
    void record(OutputCall call);
    size_t countLocked(OutputCallKind kind) const;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<OutputCall> calls_;
    int32_t width_ = 1920;
    int32_t height_ = 1080;
    int32_t delaySetting_ = 1;
    int32_t speedSetting_ = 31;
    intptr_t shellResult_ = kShellOk;
    WindowHandle foreground_ = 0x1234;
};

} // namespace Platform
