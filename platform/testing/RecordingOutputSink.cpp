/*
 * Logs each output call, then answers from values the test has set. The overrides fill an
 * OutputCall and hand it to record, which stamps the calling thread, appends to the log and wakes
 * waitForCalls. One mutex guards the log and the answers; record takes it itself, so an override
 * locks for its answer after record has returned.
 */
#include "platform/testing/RecordingOutputSink.h"

#include <chrono>
#include <cstdio>

#include <pthread.h>

namespace Platform {

namespace {

std::string currentThreadName()
{
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0)
        return std::string();
    return std::string(name);
}

} // namespace

// The text leaves out extraInfo, the thread and, for a shell call, the owner, operation, directory
// and show. Tests that care about these must compare the fields.
std::string OutputCall::toString() const
{
    char text[128];
    switch (kind) {
    case OutputCallKind::KeybdEvent:
        std::snprintf(text, sizeof(text), "key %X %X %X", virtualKey, scanCode, flags);
        return text;
    case OutputCallKind::MouseEvent:
        std::snprintf(text, sizeof(text), "mouse %X %d %d %d", flags, dx, dy, data);
        return text;
    case OutputCallKind::SystemParametersInfo:
        std::snprintf(text, sizeof(text), "spi %u", action);
        return text;
    case OutputCallKind::GetSystemMetrics:
        std::snprintf(text, sizeof(text), "metrics %d", index);
        return text;
    case OutputCallKind::ShellExecute:
        return "shell [" + file + "] [" + parameters + "]";
    case OutputCallKind::GetForegroundWindow:
        return "foreground";
    }
    return std::string();
}

void RecordingOutputSink::record(OutputCall call)
{
    // Must run on the thread that made the output call, since the identity is taken from the
    // current thread. Calls from several threads are logged in the order in which they get the
    // lock.
    call.thread = std::this_thread::get_id();
    call.threadName = currentThreadName();
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(std::move(call));
    // Waiters may be after different kinds, so waking just one could pick a waiter whose count is
    // not reached and leave the right one asleep.
    changed_.notify_all();
}

void RecordingOutputSink::keybdEvent(uint8_t virtualKey, uint8_t scanCode, uint32_t flags, uintptr_t extraInfo)
{
    OutputCall call;
    call.kind = OutputCallKind::KeybdEvent;
    call.virtualKey = virtualKey;
    call.scanCode = scanCode;
    call.flags = flags;
    call.extraInfo = extraInfo;
    record(std::move(call));
}

void RecordingOutputSink::mouseEvent(uint32_t flags, int32_t dx, int32_t dy, int32_t data, uintptr_t extraInfo)
{
    OutputCall call;
    call.kind = OutputCallKind::MouseEvent;
    call.flags = flags;
    call.dx = dx;
    call.dy = dy;
    call.data = data;
    call.extraInfo = extraInfo;
    record(std::move(call));
}

bool RecordingOutputSink::systemParametersInfo(uint32_t action, uint32_t& value)
{
    OutputCall call;
    call.kind = OutputCallKind::SystemParametersInfo;
    call.action = action;
    record(std::move(call));
    // lock_ is not recursive, so it can be taken only now that record has released it.
    std::lock_guard<std::mutex> guard(lock_);
    // An action other than these two ends as -1 and fails like a setting of -1, leaving value
    // untouched. With the defaults, SPI_GETKEYBOARDSPEED stores 31 and returns true.
    const int32_t setting = action == SPI_GETKEYBOARDDELAY ? delaySetting_
                            : action == SPI_GETKEYBOARDSPEED ? speedSetting_
                                                             : -1;
    if (setting < 0)
        return false;
    value = static_cast<uint32_t>(setting);
    return true;
}

int32_t RecordingOutputSink::getSystemMetrics(int32_t index)
{
    OutputCall call;
    call.kind = OutputCallKind::GetSystemMetrics;
    call.index = index;
    record(std::move(call));
    std::lock_guard<std::mutex> guard(lock_);
    if (index == SM_CXSCREEN)
        return width_;
    if (index == SM_CYSCREEN)
        return height_;
    // Other metrics read as 0, though the request is logged all the same.
    return 0;
}

intptr_t RecordingOutputSink::shellExecute(WindowHandle owner, const char* operation, const char* file,
                                           const char* parameters, const char* directory, int32_t show)
{
    OutputCall call;
    call.kind = OutputCallKind::ShellExecute;
    call.owner = owner;
    // Keeps a null operation apart from an empty one, which the string alone cannot do. The other
    // texts log null as empty, since a std::string must not be built from null.
    call.hasOperation = operation != nullptr;
    call.operation = operation != nullptr ? operation : "";
    call.file = file != nullptr ? file : "";
    call.parameters = parameters != nullptr ? parameters : "";
    call.directory = directory != nullptr ? directory : "";
    call.show = show;
    record(std::move(call));
    std::lock_guard<std::mutex> guard(lock_);
    return shellResult_;
}

WindowHandle RecordingOutputSink::getForegroundWindow()
{
    OutputCall call;
    call.kind = OutputCallKind::GetForegroundWindow;
    record(std::move(call));
    std::lock_guard<std::mutex> guard(lock_);
    return foreground_;
}

void RecordingOutputSink::setScreenSize(int32_t width, int32_t height)
{
    std::lock_guard<std::mutex> guard(lock_);
    width_ = width;
    height_ = height;
}

void RecordingOutputSink::setKeyboardSettings(int32_t delaySetting, int32_t speedSetting)
{
    std::lock_guard<std::mutex> guard(lock_);
    delaySetting_ = delaySetting;
    speedSetting_ = speedSetting;
}

void RecordingOutputSink::setShellResult(intptr_t result)
{
    std::lock_guard<std::mutex> guard(lock_);
    shellResult_ = result;
}

void RecordingOutputSink::setForegroundWindow(WindowHandle window)
{
    std::lock_guard<std::mutex> guard(lock_);
    foreground_ = window;
}

std::vector<OutputCall> RecordingOutputSink::calls() const
{
    // Returns a copy, so the caller can walk it while other threads go on recording.
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

std::vector<OutputCall> RecordingOutputSink::calls(OutputCallKind kind) const
{
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<OutputCall> result;
    for (const OutputCall& c : calls_) {
        if (c.kind == kind)
            result.push_back(c);
    }
    return result;
}

void RecordingOutputSink::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    // Also restarts the counts that waitForCalls compares; the chosen answers stay.
    calls_.clear();
}

// The caller holds lock_. In waitForCalls the condition variable retakes it before running the
// predicate.
size_t RecordingOutputSink::countLocked(OutputCallKind kind) const
{
    size_t n = 0;
    for (const OutputCall& c : calls_) {
        if (c.kind == kind)
            ++n;
    }
    return n;
}

bool RecordingOutputSink::waitForCalls(OutputCallKind kind, size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate is tested before sleeping, so calls already logged count and a count of 0
    // succeeds at once. It is tested once more on timeout, and that result is returned.
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return countLocked(kind) >= count; });
}

} // namespace Platform
