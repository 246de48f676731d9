#pragma once

#include "engine/MsgCaptureManager.h"
#include "foundation/TWndMessageListener.h"
#include "platform/desktop/LowLevelHooks.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Tr {

// The desktop capture over a hidden window, "MsgCaptureWindow", that exists
// exactly while something is watched. Keys and mouse come from the low-level
// hooks, with the capture library as the fallback; shell events come from the
// library alone. Every event reaches the window as one of the registered
// messages "WATCH_SHELL_EVENT", "WATCH_KEY_EVENT" or "WATCH_MOUSE_EVENT", with
// the layout of the system's own key and mouse messages, and goes from there
// to the listeners on the window's thread.
//
// The window belongs to the thread that starts the first kind, which must
// pump its messages. Later start and stop calls may come from any thread:
// their work runs on the window's thread through a synchronous send.
class MsgCaptureManagerWin : public MsgCaptureManager, public TWndMessageListener {
public:
    // Sent to the capture window with the kind in lParam.
    static constexpr WindowMessage kStartMessage = 1054;
    static constexpr WindowMessage kStopMessage = 1055;
    // Watched kinds, as the capture library numbers them too.
    static constexpr int32_t kShell = 0;
    static constexpr int32_t kKeys = 1;
    static constexpr int32_t kMouse = 2;
    // Whether the capture library could be loaded.
    enum LibraryState : int32_t { kLibraryNotTried = 0, kLibraryLoaded = 1, kLibraryUnavailable = 2 };

    // The process-wide manager, made on first use.
    static MsgCaptureManagerWin* getInstance();
    // The manager if there is one; never makes one.
    static MsgCaptureManagerWin* currentInstance();

    // Stops every kind that is still watched, listeners or not, and destroys
    // the capture window.
    ~MsgCaptureManagerWin() override;
    MsgCaptureManagerWin(const MsgCaptureManagerWin&) = delete;
    MsgCaptureManagerWin& operator=(const MsgCaptureManagerWin&) = delete;

    bool startWatchingShell() override { return startWatching(kShell); }
    bool stopWatchingShell() override { return stopWatching(kShell); }
    bool startWatchingKeys() override { return startWatching(kKeys); }
    bool stopWatchingKeys() override { return stopWatching(kKeys); }
    bool startWatchingMouse() override { return startWatching(kMouse); }
    bool stopWatchingMouse() override { return stopWatching(kMouse); }

    void handleMessage(WindowHandle window, WindowMessage message, WParam wParam, LParam lParam,
                       bool& handled) override;

    // The low-level hook procedures: each posts one message per event to the
    // capture window and passes the event on along the chain.
    static LResult keyboardHookProc(int code, WParam wParam, LParam lParam);
    static LResult mouseHookProc(int code, WParam wParam, LParam lParam);

    // The capture window; null while nothing is watched.
    WindowHandle getWindow() const { return window.load(); }
    LibraryState getLibraryState() const { return static_cast<LibraryState>(libraryState.load()); }
    WindowMessage getShellMessage() const { return shellMessage.load(); }
    WindowMessage getKeyMessage() const { return keyMessage.load(); }
    WindowMessage getMouseMessage() const { return mouseMessage.load(); }
    bool isWatching(int32_t kind) const;

private:
    MsgCaptureManagerWin();

    bool makeCaptureWindow();
    bool startWatching(int32_t kind);
    bool stopWatching(int32_t kind);
    // The work of the start and stop messages, on the window's thread.
    void handleStart(int32_t kind);
    void handleStop(int32_t kind);
    void destroyWindowWhenIdle();
    bool anyKindWatched() const;
    bool loadLibrary();
    bool libraryWatches(int32_t kind) const;

    void handleShellMessage(WParam wParam, LParam lParam);
    void handleKeyMessage(WParam wParam, LParam lParam);
    void handleMouseMessage(WParam wParam, LParam lParam);

    std::atomic<WindowHandle> window{nullptr};
    std::atomic<int32_t> libraryState{kLibraryNotTried};
    std::atomic<WindowMessage> shellMessage{0};
    std::atomic<WindowMessage> keyMessage{0};
    std::atomic<WindowMessage> mouseMessage{0};
    std::atomic<Platform::HookHandle> keyboardHook{nullptr};
    std::atomic<Platform::HookHandle> mouseHook{nullptr};
    // Whether the capture window is one of the library's receivers: it is
    // added once, however many kinds the library watches for it.
    bool receiverAdded = false;
    std::mutex windowLock; // one capture window, even when two threads start at once
};

} // namespace Tr
