#include "engine/MsgCaptureManagerWin.h"

#include "platform/winbase/MessageWindows.h"
#include "platform/win/CaptureLibrary.h"
#include "platform/winbase/MessageWindow.h"
#include "platform/winbase/RegisteredWindowMessages.h"

namespace Tr {

namespace {

constexpr int32_t kKindCount = 3;
// Window titles are read into a buffer of this size, terminator included.
constexpr int kTitleBufferSize = 300;

std::mutex& instanceMutex()
{
    static std::mutex* mutex = new std::mutex(); // never destroyed: hooks may ask late in the process's end
    return *mutex;
}

std::atomic<MsgCaptureManagerWin*> instance{nullptr};

// The layout of the system's key messages: scan code in bits 16 to 23,
// extended in bit 24, Alt in bit 29, released in bit 31.
LParam keyMessageLParam(const Platform::KBDLLHOOKSTRUCT& record)
{
    const uint32_t value = (record.scanCode & 0xFF) << 16 | (record.flags & Platform::LLKHF_EXTENDED) << 24 |
                           ((record.flags & Platform::LLKHF_ALTDOWN) != 0 ? 1u : 0u) << 29 |
                           ((record.flags & Platform::LLKHF_UP) != 0 ? 1u : 0u) << 31;
    return static_cast<LParam>(value);
}

// The wheel delta or extra button in the high half, the mouse message in the low half.
WParam mouseMessageWParam(const Platform::MSLLHOOKSTRUCT& record, WParam message)
{
    return static_cast<WParam>((record.mouseData & 0xFFFF0000u) | (message & 0xFFFFu));
}

// The position as the system packs it: y in the high half, x in the low half.
LParam mouseMessageLParam(const Platform::MSLLHOOKSTRUCT& record)
{
    const uint32_t value = static_cast<uint32_t>(record.pt.y) << 16 | (static_cast<uint32_t>(record.pt.x) & 0xFFFF);
    return static_cast<LParam>(value);
}

int32_t signed16(uint32_t value)
{
    return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
}

} // namespace

MsgCaptureManagerWin* MsgCaptureManagerWin::getInstance()
{
    std::lock_guard<std::mutex> guard(instanceMutex());
    MsgCaptureManagerWin* manager = instance.load();
    if (manager == nullptr) {
        manager = new MsgCaptureManagerWin();
        instance.store(manager);
    }
    return manager;
}

MsgCaptureManagerWin* MsgCaptureManagerWin::currentInstance()
{
    return instance.load();
}

MsgCaptureManagerWin::MsgCaptureManagerWin() = default;

MsgCaptureManagerWin::~MsgCaptureManagerWin()
{
    // The stop work runs here directly: the window's thread may no longer
    // pump messages at the end of the process. Removing a hook waits for a
    // hook call in progress, so no hook reaches this object afterwards.
    for (int32_t kind = 0; kind < kKindCount; ++kind) {
        if (isWatching(kind))
            handleStop(kind);
    }
    destroyMessageWindow(window.exchange(nullptr));
    {
        std::lock_guard<std::mutex> guard(instanceMutex());
        if (instance.load() == this)
            instance.store(nullptr);
    }
    removeAllListeners();
}

bool MsgCaptureManagerWin::makeCaptureWindow()
{
    std::lock_guard<std::mutex> guard(windowLock);
    if (window.load() != nullptr)
        return true;
    if (shellMessage.load() == 0) {
        shellMessage = Platform::registerWindowMessage("WATCH_SHELL_EVENT");
        keyMessage = Platform::registerWindowMessage("WATCH_KEY_EVENT");
        mouseMessage = Platform::registerWindowMessage("WATCH_MOUSE_EVENT");
    }
    WindowHandle created = createMessageWindow(TString("MsgCaptureWindow"), this, /*postWakeUp*/ true);
    if (created == nullptr)
        return false;
    window.store(created);
    return true;
}

bool MsgCaptureManagerWin::startWatching(int32_t kind)
{
    if (!makeCaptureWindow())
        return false;
    Platform::sendMessage(window.load(), kStartMessage, 0, kind);
    return isWatching(kind);
}

bool MsgCaptureManagerWin::stopWatching(int32_t kind)
{
    WindowHandle current = window.load();
    if (current != nullptr)
        Platform::sendMessage(current, kStopMessage, 0, kind);
    return !isWatching(kind);
}

bool MsgCaptureManagerWin::libraryWatches(int32_t kind) const
{
    return libraryState.load() == kLibraryLoaded && Platform::HIC_IsWatching(kind) != 0;
}

bool MsgCaptureManagerWin::isWatching(int32_t kind) const
{
    if (window.load() == nullptr)
        return false;
    if (kind == kKeys && keyboardHook.load() != nullptr)
        return true;
    if (kind == kMouse && mouseHook.load() != nullptr)
        return true;
    return libraryWatches(kind);
}

bool MsgCaptureManagerWin::anyKindWatched() const
{
    for (int32_t kind = 0; kind < kKindCount; ++kind) {
        if (isWatching(kind))
            return true;
    }
    return false;
}

bool MsgCaptureManagerWin::loadLibrary()
{
    if (libraryState.load() == kLibraryNotTried) {
        if (Platform::loadCaptureLibrary()) {
            libraryState = kLibraryLoaded;
            Platform::HIC_StillWatching(); // binds the library's functions
        } else {
            libraryState = kLibraryUnavailable;
        }
    }
    return libraryState.load() == kLibraryLoaded;
}

void MsgCaptureManagerWin::handleStart(int32_t kind)
{
    // A kind that is watched already keeps its one hook and one receiver.
    if (kind == kKeys && keyboardHook.load() == nullptr)
        keyboardHook = Platform::setWindowsHookEx(Platform::WH_KEYBOARD_LL, &keyboardHookProc, nullptr, 0);
    if (kind == kMouse && mouseHook.load() == nullptr)
        mouseHook = Platform::setWindowsHookEx(Platform::WH_MOUSE_LL, &mouseHookProc, nullptr, 0);
    const bool hooked = (kind == kKeys && keyboardHook.load() != nullptr) ||
                        (kind == kMouse && mouseHook.load() != nullptr);
    if (!hooked && loadLibrary()) {
        const bool watching = Platform::HIC_IsWatching(kind) != 0 || Platform::HIC_StartWatching(kind) >= 0;
        if (watching && !receiverAdded) {
            Platform::HIC_AddReceiver(window.load());
            receiverAdded = true;
        }
    }
    destroyWindowWhenIdle();
}

void MsgCaptureManagerWin::handleStop(int32_t kind)
{
    if (libraryWatches(kind)) {
        Platform::HIC_StopWatching(kind);
        if (!Platform::HIC_StillWatching() && receiverAdded) {
            Platform::HIC_RemoveReceiver(window.load());
            receiverAdded = false;
        }
    }
    if (kind == kKeys) {
        if (Platform::HookHandle hook = keyboardHook.exchange(nullptr))
            Platform::unhookWindowsHookEx(hook);
    } else if (kind == kMouse) {
        if (Platform::HookHandle hook = mouseHook.exchange(nullptr))
            Platform::unhookWindowsHookEx(hook);
    }
    destroyWindowWhenIdle();
}

// The window exists only while something is watched; its pending messages
// go with it, and a later window never gets them.
void MsgCaptureManagerWin::destroyWindowWhenIdle()
{
    if (anyKindWatched())
        return;
    std::lock_guard<std::mutex> guard(windowLock);
    if (receiverAdded) {
        Platform::HIC_RemoveReceiver(window.load());
        receiverAdded = false;
    }
    destroyMessageWindow(window.exchange(nullptr));
}

LResult MsgCaptureManagerWin::keyboardHookProc(int code, WParam wParam, LParam lParam)
{
    // Never makes a manager: a hook that outlives it only passes events on.
    MsgCaptureManagerWin* self = currentInstance();
    if (self == nullptr)
        return 0;
    if (code == Platform::HC_ACTION && lParam != 0) {
        const auto& record = *reinterpret_cast<const Platform::KBDLLHOOKSTRUCT*>(lParam);
        Platform::postMessage(self->window.load(), self->keyMessage.load(), record.vkCode, keyMessageLParam(record));
    }
    return Platform::callNextHookEx(self->keyboardHook.load(), code, wParam, lParam);
}

LResult MsgCaptureManagerWin::mouseHookProc(int code, WParam wParam, LParam lParam)
{
    MsgCaptureManagerWin* self = currentInstance();
    if (self == nullptr)
        return 0;
    if (code == Platform::HC_ACTION && lParam != 0) {
        const auto& record = *reinterpret_cast<const Platform::MSLLHOOKSTRUCT*>(lParam);
        Platform::postMessage(self->window.load(), self->mouseMessage.load(), mouseMessageWParam(record, wParam),
                              mouseMessageLParam(record));
    }
    return Platform::callNextHookEx(self->mouseHook.load(), code, wParam, lParam);
}

void MsgCaptureManagerWin::handleMessage(WindowHandle, WindowMessage message, WParam wParam, LParam lParam,
                                         bool& handled)
{
    handled = true;
    if (message == kStartMessage)
        handleStart(static_cast<int32_t>(lParam));
    else if (message == kStopMessage)
        handleStop(static_cast<int32_t>(lParam));
    else if (message != 0 && message == shellMessage.load())
        handleShellMessage(wParam, lParam);
    else if (message != 0 && message == keyMessage.load())
        handleKeyMessage(wParam, lParam);
    else if (message != 0 && message == mouseMessage.load())
        handleMouseMessage(wParam, lParam);
    else
        handled = false;
}

void MsgCaptureManagerWin::handleShellMessage(WParam wParam, LParam lParam)
{
    const auto shown = reinterpret_cast<WindowHandle>(wParam);
    const TString title(Platform::getWindowTitle(shown).c_str(), kTitleBufferSize - 1);
    switch (lParam) {
    case 1:
        notify(shellListeners, [&](MsgCapture_ShellListener* l) { l->windowCreated(shown, title); });
        break;
    case 2:
        notify(shellListeners, [&](MsgCapture_ShellListener* l) { l->windowDestroyed(shown, title); });
        break;
    case 3:
        notify(shellListeners, [&](MsgCapture_ShellListener* l) { l->shellWindowActivated(shown, title); });
        break;
    case 4:
        notify(shellListeners, [&](MsgCapture_ShellListener* l) { l->windowActivated(shown, title); });
        break;
    default:
        break;
    }
}

void MsgCaptureManagerWin::handleKeyMessage(WParam wParam, LParam lParam)
{
    const auto bits = static_cast<uint32_t>(lParam);
    MsgCapture_KeyInfo key{};
    key.virtualKey = static_cast<uint16_t>(wParam & 0xFFFF);
    key.scanCode = static_cast<uint16_t>((bits >> 16) & 0xFF);
    key.extended = static_cast<int32_t>((bits >> 24) & 1);
    key.down = ((bits >> 31) & 1) == 0 ? 1 : 0;
    key.repeat = key.down != 0 && ((bits >> 30) & 1) != 0 ? 1 : 0;
    notify(keyListeners, [&](MsgCapture_KeyListener* l) { l->keyEvent(&key); });
}

void MsgCaptureManagerWin::handleMouseMessage(WParam wParam, LParam lParam)
{
    const auto position = static_cast<uint32_t>(lParam);
    const int32_t x = signed16(position);
    const int32_t y = signed16(position >> 16);
    const int32_t high = signed16(static_cast<uint32_t>(wParam >> 16));
    const unsigned event = static_cast<unsigned>(wParam & 0xFF);

    auto button = [&](int32_t number, unsigned firstEvent) {
        const unsigned which = event - firstEvent; // 0 press, 1 release, 2 double click
        const bool down = which != 1;
        const int32_t clicks = which == 0 ? 1 : which == 1 ? 0 : 2;
        notify(mouseListeners, [&](MsgCapture_MouseListener* l) { l->buttonEvent(down, number, clicks, x, y); });
    };
    if (event == 0)
        notify(mouseListeners, [&](MsgCapture_MouseListener* l) { l->mouseMoved(x, y); });
    else if (event <= 3)
        button(0, 1);
    else if (event <= 6)
        button(1, 4);
    else if (event <= 9)
        button(2, 7);
    else if (event == 10)
        notify(mouseListeners, [&](MsgCapture_MouseListener* l) { l->wheelMoved(high, 1, x, y); });
    else if (event <= 13)
        button(high + 2, 11);
    else if (event == 14)
        notify(mouseListeners, [&](MsgCapture_MouseListener* l) { l->wheelMoved(high, 0, x, y); });
}

} // namespace Tr
