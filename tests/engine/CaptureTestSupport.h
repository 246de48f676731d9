/*
 * Lets tests run capture code without the real library and look afterwards at what happened. The
 * fake library notes the calls made to it, keeps the watching state of kinds 0 to 2 and posts
 * messages to the windows registered as receivers. On the other end, the listener turns each
 * callback into one line of text. Both guard their records with a mutex and hand out copies, so a
 * test can read them while other threads are still calling.
 */
#pragma once

// Helpers for the desktop capture tests: a stand-in for the capture library
// that records what is asked of it and sends events to its receivers, and
// listeners that write down every call they get.

#include "engine/MsgCaptureListeners.h"
#include "platform/win/CaptureLibrary.h"
#include "platform/winbase/MessageWindow.h"
#include "platform/winbase/RegisteredWindowMessages.h"

#include <algorithm>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace CaptureTesting {

// Installed while it lives. Kinds it is told to refuse fail to start.
class StandInCaptureLibrary : public Platform::CaptureLibraryStandIn {
public:
    // Installing returns whatever was installed before, and the destructor puts that back. Nested
    // objects therefore have to be destroyed in the reverse order of their creation.
    StandInCaptureLibrary() : previous(Platform::setCaptureLibraryStandIn(this)) {}
    ~StandInCaptureLibrary() override { Platform::setCaptureLibraryStandIn(previous); }

    int32_t startWatching(int32_t kind) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // The call is noted before the checks, so a refused or out-of-range start still appears in
        // the list.
        calls.push_back("start " + std::to_string(kind));
        // The range test comes first and keeps a bad kind from indexing the array. Failure is -1,
        // success 0.
        if (kind < 0 || kind > 2 || refused[kind])
            return -1;
        watching[kind] = true;
        return 0;
    }
    void addReceiver(Tr::WindowHandle window) override
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back("add receiver");
        // Duplicates are kept: a window added twice gets each message twice, until removeReceiver
        // drops all its entries at once.
        receivers.push_back(window);
    }
    int32_t isWatching(int32_t kind) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // Queries are only counted, not listed, so callList shows just the calls that change
        // something.
        ++isWatchingCalls;
        return kind >= 0 && kind <= 2 && watching[kind] ? 1 : 0;
    }
    void stopWatching(int32_t kind) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // Noted even if the kind was not being watched, so a superfluous stop is visible to the
        // test.
        calls.push_back("stop " + std::to_string(kind));
        if (kind >= 0 && kind <= 2)
            watching[kind] = false;
    }
    void removeReceiver(Tr::WindowHandle window) override
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back("remove receiver");
        receivers.erase(std::remove(receivers.begin(), receivers.end(), window), receivers.end());
    }
    bool stillWatching() override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++stillWatchingCalls;
        return watching[0] || watching[1] || watching[2];
    }

    // Sends a registered message to every receiver, as the library does.
    void send(const char* messageName, Tr::WParam wParam, Tr::LParam lParam)
    {
        const Tr::WindowMessage message = Platform::registerWindowMessage(messageName);
        // The loop runs over a copy, and the lock is free again before the first message is
        // posted. A receiver that calls back into the library therefore cannot block on it.
        for (Tr::WindowHandle receiver : receiverList())
            Platform::postMessage(receiver, message, wParam, lParam);
    }

    // Affects later starts only: a kind that is already watching goes on until it is stopped.
    void refuse(int32_t kind) { refused[kind] = true; }
    std::vector<std::string> callList()
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    std::vector<Tr::WindowHandle> receiverList()
    {
        std::lock_guard<std::mutex> guard(lock);
        return receivers;
    }
    // Every call, the queries included.
    int touches()
    {
        std::lock_guard<std::mutex> guard(lock);
        // Two listed calls and one isWatching query give 3. An unchanged number between two
        // readings means the library was not used in between.
        return static_cast<int>(calls.size()) + isWatchingCalls + stillWatchingCalls;
    }

private:
    // Guards the lists, the watching flags and both counters. It is not recursive, so no method
    // may call another locking method while holding it.
    std::mutex lock;
    std::vector<std::string> calls;
    std::vector<Tr::WindowHandle> receivers;
    bool watching[3] = {false, false, false};
    bool refused[3] = {false, false, false};
    int isWatchingCalls = 0;
    int stillWatchingCalls = 0;
    // As the last member it is initialised last, so the object is installed only once its lock and
    // lists exist.
    Platform::CaptureLibraryStandIn* previous;
};

// Writes every call down as a line of text, with the thread it came on.
class RecordingCaptureListener : public Tr::MsgCapture_ShellListener,
                                 public Tr::MsgCapture_KeyListener,
                                 public Tr::MsgCapture_MouseListener {
public:
    void shellWindowActivated(Tr::WindowHandle window, Tr::TString title) override
    {
        // The different prefix keeps this call apart from windowActivated, which has the same
        // arguments.
        record("shell activated", window, title);
    }
    void windowActivated(Tr::WindowHandle window, Tr::TString title) override { record("activated", window, title); }
    void windowCreated(Tr::WindowHandle window, Tr::TString title) override { record("created", window, title); }
    void windowDestroyed(Tr::WindowHandle window, Tr::TString title) override { record("destroyed", window, title); }

    void keyEvent(const Tr::MsgCapture_KeyInfo* key) override
    {
        std::ostringstream line;
        // Key and scan code are written in hex without a prefix, so 0x41 and 0x1e give "vk=41
        // scan=1e". Switching back to decimal keeps the later fields from being written in hex.
        line << "key vk=" << std::hex << key->virtualKey << " scan=" << key->scanCode << std::dec
             << " ext=" << key->extended << " down=" << key->down << " repeat=" << key->repeat;
        add(line.str());
    }

    void buttonEvent(bool down, int32_t button, int32_t clicks, int32_t x, int32_t y) override
    {
        add("button " + std::to_string(button) + (down ? " down" : " up") + " clicks=" + std::to_string(clicks) +
            " at " + std::to_string(x) + "," + std::to_string(y));
    }
    void mouseMoved(int32_t x, int32_t y) override { add("move " + std::to_string(x) + "," + std::to_string(y)); }
    void wheelMoved(int32_t delta, int32_t vertical, int32_t x, int32_t y) override
    {
        // A vertical value of 0 means the horizontal wheel: a delta of -120 at 5,6 then gives
        // "hwheel -120 at 5,6".
        add(std::string(vertical != 0 ? "wheel " : "hwheel ") + std::to_string(delta) + " at " + std::to_string(x) +
            "," + std::to_string(y));
    }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> guard(lock);
        return recorded;
    }
    // Entry i is the thread that delivered line i. The two lists are fetched under separate locks,
    // so compare them only when no more calls are coming in.
    std::vector<std::thread::id> threadList()
    {
        std::lock_guard<std::mutex> guard(lock);
        return threads;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        recorded.clear();
        threads.clear();
    }

private:
    void record(const char* what, Tr::WindowHandle window, const Tr::TString& title)
    {
        std::ostringstream line;
        // The handle's value differs from run to run, so only whether it is null is written, as in
        // "created window 'Notes'".
        line << what << " " << (window != nullptr ? "window" : "null") << " '" << title.c_str() << "'";
        add(line.str());
    }
    void add(const std::string& line)
    {
        // Both lists grow under one lock, which keeps their entries paired. The thread id is the
        // caller's, since this runs directly inside the callback.
        std::lock_guard<std::mutex> guard(lock);
        recorded.push_back(line);
        threads.push_back(std::this_thread::get_id());
    }

    std::mutex lock;
    std::vector<std::string> recorded;
    std::vector<std::thread::id> threads;
};

} // namespace CaptureTesting
