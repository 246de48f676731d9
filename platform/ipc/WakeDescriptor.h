#pragma once

// A descriptor that a loop sleeping on descriptors waits on, woken from any
// thread. Waking takes no lock and allocates nothing, so a real-time thread
// may wake it; many wakes before the loop looks cost one wake-up there.

namespace Platform {

class WakeDescriptor {
public:
    WakeDescriptor();
    ~WakeDescriptor();
    WakeDescriptor(const WakeDescriptor&) = delete;
    WakeDescriptor& operator=(const WakeDescriptor&) = delete;

    // The descriptor to wait on (readable after wake until take); -1 when
    // none could be made: then waking does nothing.
    int descriptor() const { return handle; }
    // Any thread.
    void wake() noexcept;
    // The loop's thread: empties the descriptor, so waiting on it sleeps again.
    void take() noexcept;

private:
    int handle;
};

} // namespace Platform
