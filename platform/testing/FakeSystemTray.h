#pragma once

// A stand-in for a desktop's system tray on an X display (for tests and
// demonstrations on a bare X server): a client that owns the tray selection
// of the default screen, which is how a program finds out that a tray exists.
// Docking requests sent to it are ignored.

namespace Platform {

class FakeSystemTray {
public:
    // Opens the display (null: DISPLAY) and takes the selection.
    explicit FakeSystemTray(const char* displayName = nullptr);
    ~FakeSystemTray();  // gives the selection up

    FakeSystemTray(const FakeSystemTray&) = delete;
    FakeSystemTray& operator=(const FakeSystemTray&) = delete;

    bool isRunning() const { return owning; }

private:
    void* display = nullptr;
    unsigned long window = 0;
    bool owning = false;
};

} // namespace Platform
