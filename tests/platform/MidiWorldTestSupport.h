/*
 * Gives the MIDI tests a world that is reset around each test, a recorder for driver callbacks and
 * message headers that bring their own bytes. A test opens a handle with Recorder::callback and
 * the recorder's instance value; callbacks then append to a list under a mutex, and the test
 * thread waits on that list before reading a copy of it.
 */
#pragma once

#include "platform/midiworld/MidiWorld.h"
#include "platform/win/WinMM.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace MidiWorldTesting {

// One callback as the driver made it.
struct Notification {
    std::uintptr_t handle;
    std::uint32_t message;
    std::uintptr_t param1;
    std::uintptr_t param2;
    std::thread::id thread;
    std::vector<std::uint8_t> bytes; // MIM_LONGDATA: the recorded bytes at the time of the call
};

// Records every callback of the handles opened with it as instance.
class Recorder {
public:
    static void callback(std::uintptr_t handle, std::uint32_t message, std::uintptr_t instance,
                         std::uintptr_t param1, std::uintptr_t param2)
    {
        // The instance value is the Recorder's own address, so the Recorder must stay alive and in
        // place until its handles make no more callbacks.
        reinterpret_cast<Recorder*>(instance)->record(handle, message, param1, param2);
    }

    std::uintptr_t instance() { return reinterpret_cast<std::uintptr_t>(this); }

    // Runs inside the callback, before the notification is recorded.
    std::function<void(const Notification&)> onCallback;

    void record(std::uintptr_t handle, std::uint32_t message, std::uintptr_t param1, std::uintptr_t param2)
    {
        Notification n{handle, message, param1, param2, std::this_thread::get_id(), {}};
        if (message == Platform::MIM_LONGDATA) {
            // For this message param1 holds the header's address. The bytes are copied during the
            // call, so later reuse of the buffer cannot change what was recorded.
            const auto* header = reinterpret_cast<const Platform::MidiHdr*>(param1);
            n.bytes.assign(header->lpData, header->lpData + header->dwBytesRecorded);
        }
        // Runs without the mutex, so the hook may call all() or of() on this recorder. Set it
        // before callbacks can start, since nothing guards this read.
        if (onCallback)
            onCallback(n);
        std::lock_guard<std::mutex> guard(mutex);
        notifications.push_back(n);
        changed.notify_all();
    }

    std::vector<Notification> all()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return notifications;
    }

    std::vector<Notification> of(std::uint32_t message)
    {
        std::vector<Notification> result;
        for (const Notification& n : all())
            if (n.message == message)
                result.push_back(n);
        return result;
    }

    bool waitFor(std::uint32_t message, std::size_t count,
                 std::chrono::milliseconds deadline = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Counts from the start of the recording, not from this call: with two matches already
        // stored, a count of 2 returns at once and waiting for one more takes 3. Returns false if
        // the deadline passes first.
        return changed.wait_for(lock, deadline, [&] {
            std::size_t found = 0;
            for (const Notification& n : notifications)
                if (n.message == message)
                    ++found;
            return found >= count;
        });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Notification> notifications;
};

// A fresh world for every test, even when the tests share one process.
class MidiWorldFixture : public ::testing::Test {
protected:
    Platform::MidiWorld& world = Platform::MidiWorld::instance();

    // The world is shared by the whole process, so a test must not rely on devices from an earlier
    // one. A derived fixture that overrides SetUp has to call this one.
    void SetUp() override { world.reset(); }
    void TearDown() override { world.reset(); }

    static Platform::MidiWorld::DeviceSpec spec(const std::string& name, const std::string& path = std::string())
    {
        Platform::MidiWorld::DeviceSpec s;
        s.capsName = name;
        s.interfacePath = path;
        return s;
    }

    static std::string inputName(std::uint32_t index)
    {
        Platform::MidiInCaps caps;
        if (Platform::midiInGetDevCaps(index, &caps, sizeof(caps)) != Platform::MMSYSERR_NOERROR)
            return "<error>";
        return caps.szPname;
    }

    static std::string outputName(std::uintptr_t index)
    {
        Platform::MidiOutCaps caps;
        if (Platform::midiOutGetDevCaps(index, &caps, sizeof(caps)) != Platform::MMSYSERR_NOERROR)
            return "<error>";
        return caps.szPname;
    }
};

// A header with its own buffer.
struct OwnedHeader {
    explicit OwnedHeader(std::size_t size) : buffer(size)
    {
        // The header points into this object's own vector: resizing the buffer or using a copied
        // header after the original is gone leaves lpData dangling.
        header.lpData = buffer.data();
        header.dwBufferLength = static_cast<std::uint32_t>(size);
    }
    explicit OwnedHeader(const std::vector<std::uint8_t>& bytes) : buffer(bytes)
    {
        header.lpData = buffer.data();
        header.dwBufferLength = static_cast<std::uint32_t>(buffer.size());
    }
    std::vector<std::uint8_t> buffer;
    Platform::MidiHdr header;
};

} // namespace MidiWorldTesting
