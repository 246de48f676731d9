#pragma once

// The program's side of the JACK bridge in a test: the bridge opened on the
// test's server, and the devices of the world opened through the port layer
// as the program opens them.

#include "tests/platform/host/JackServerFixture.h"
#include "tests/platform/host/JackTestClient.h"

#include "foundation/MidiMessageLength.h"
#include "platform/host/JackMidiBridge.h"
#include "platform/midiworld/MidiWorld.h"
#include "platform/midiworld/VirtualMidiBus.h"
#include "platform/win/WinMM.h"
#include "tests/foundation/EnvVar.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace JackTesting {

using Bytes = std::vector<std::uint8_t>;

// What the bridge tells the user when its server goes, and when it is back.
constexpr const char* kServerGone = "MIDI stopped: the JACK server has gone; waiting for it to come back";
constexpr const char* kServerBack = "MIDI is back: the JACK server runs again";

// A device index of the port layer by the device's name; -1 when none.
inline int deviceIndex(const std::string& name, bool isInput)
{
    const std::uint32_t count = isInput ? Platform::midiInGetNumDevs() : Platform::midiOutGetNumDevs();
    for (std::uint32_t i = 0; i < count; ++i) {
        char shown[Platform::MAXPNAMELEN] = {};
        if (isInput) {
            Platform::MidiInCaps caps;
            if (Platform::midiInGetDevCaps(i, &caps, sizeof caps) == Platform::MMSYSERR_NOERROR)
                std::memcpy(shown, caps.szPname, sizeof shown);
        } else {
            Platform::MidiOutCaps caps;
            if (Platform::midiOutGetDevCaps(i, &caps, sizeof caps) == Platform::MMSYSERR_NOERROR)
                std::memcpy(shown, caps.szPname, sizeof shown);
        }
        if (name == shown)
            return static_cast<int>(i);
    }
    return -1;
}

inline Bytes unpacked(std::uint32_t packed)
{
    const auto status = static_cast<std::uint8_t>(packed);
    const std::int32_t length = Tr::midiMessageLength(status);
    Bytes bytes = {status, static_cast<std::uint8_t>(packed >> 8), static_cast<std::uint8_t>(packed >> 16)};
    bytes.resize(length > 0 ? static_cast<std::size_t>(length) : 1);
    return bytes;
}

// A JACK server of the test's own with the program's bridge on it, for a test
// that ends its server or wants its periods long: the server is the default
// one while it lives, the world starts empty, and what the bridge reports is
// captured. Destroyed in reverse: the bridge first, the server last.
struct BridgeOnOwnServer {
    JackTestServer server;
    FoundationTesting::EnvVar named;
    ThreadTestSupport::ErrorCapture errors;
    std::unique_ptr<Platform::JackMidiBridge> bridge;
    std::string failure; // why there is no bridge

    explicit BridgeOnOwnServer(JackTestServer::Options options)
        : server(options), named("JACK_DEFAULT_SERVER", server.name())
    {
        Platform::MidiWorld::instance().reset();
        Platform::VirtualMidiBus::instance().reset();
        if (!server.running())
            failure = server.failure();
        else
            bridge = Platform::JackMidiBridge::open(*server.library(), failure,
                                                    JackTestClient::uniqueName("VNX.7 Mivano"));
    }
};

// An input device as the program has it open: started, with buffers for
// system-exclusive messages queued, keeping every message that arrives.
class ProgramInput {
public:
    explicit ProgramInput(const std::string& name, int buffers = 64, std::size_t bufferSize = 1024)
    {
        const int index = deviceIndex(name, true);
        if (index < 0 || Platform::midiInOpen(&handle, static_cast<std::uint32_t>(index), &ProgramInput::callback,
                                              reinterpret_cast<std::uintptr_t>(this),
                                              Platform::CALLBACK_FUNCTION) != Platform::MMSYSERR_NOERROR) {
            handle = 0;
            return;
        }
        for (int i = 0; i < buffers; ++i) {
            storage.emplace_back(bufferSize);
            headers.emplace_back();
        }
        for (std::size_t i = 0; i < headers.size(); ++i) {
            headers[i].lpData = storage[i].data();
            headers[i].dwBufferLength = static_cast<std::uint32_t>(bufferSize);
            Platform::midiInPrepareHeader(handle, &headers[i], sizeof(Platform::MidiHdr));
            Platform::midiInAddBuffer(handle, &headers[i], sizeof(Platform::MidiHdr));
        }
        Platform::midiInStart(handle);
    }
    ~ProgramInput() { close(); }

    void close()
    {
        if (handle == 0)
            return;
        Platform::midiInReset(handle);
        for (auto& header : headers)
            Platform::midiInUnprepareHeader(handle, &header, sizeof(Platform::MidiHdr));
        Platform::midiInClose(handle);
        handle = 0;
    }

    bool isOpen() const { return handle != 0; }

    std::vector<Bytes> messages() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return arrived;
    }

    bool waitForCount(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const
    {
        std::unique_lock<std::mutex> guard(lock);
        return grew.wait_for(guard, limit, [&] { return arrived.size() >= count; });
    }

private:
    static void callback(std::uintptr_t, std::uint32_t message, std::uintptr_t instance, std::uintptr_t param1,
                         std::uintptr_t)
    {
        auto* self = reinterpret_cast<ProgramInput*>(instance);
        std::lock_guard<std::mutex> guard(self->lock);
        if (message == Platform::MIM_DATA) {
            self->arrived.push_back(unpacked(static_cast<std::uint32_t>(param1)));
        } else if (message == Platform::MIM_LONGDATA) {
            const auto* header = reinterpret_cast<const Platform::MidiHdr*>(param1);
            self->sysEx.insert(self->sysEx.end(), header->lpData, header->lpData + header->dwBytesRecorded);
            if (!self->sysEx.empty() && self->sysEx.back() == 0xF7) {
                self->arrived.push_back(self->sysEx);
                self->sysEx.clear();
            }
        }
        self->grew.notify_all();
    }

    Platform::MidiInHandle handle = 0;
    std::vector<Bytes> storage;
    std::vector<Platform::MidiHdr> headers;
    mutable std::mutex lock;
    mutable std::condition_variable grew;
    std::vector<Bytes> arrived;
    Bytes sysEx;
};

// An output device as the program has it open.
class ProgramOutput {
public:
    explicit ProgramOutput(const std::string& name)
    {
        const int index = deviceIndex(name, false);
        if (index < 0 || Platform::midiOutOpen(&handle, static_cast<std::uint32_t>(index), &ProgramOutput::callback,
                                               reinterpret_cast<std::uintptr_t>(this),
                                               Platform::CALLBACK_FUNCTION) != Platform::MMSYSERR_NOERROR)
            handle = 0;
    }
    ~ProgramOutput() { close(); }

    void close()
    {
        if (handle != 0)
            Platform::midiOutClose(handle);
        handle = 0;
    }

    bool isOpen() const { return handle != 0; }

    // Whether the device open is the one of that name now: a device opened
    // by its index while others come and go may be another one, as indices
    // shift. Its index is asked twice, so a shift in between is no match.
    bool isOpenOn(const std::string& name) const
    {
        std::uint32_t before = 0;
        std::uint32_t after = 0;
        Platform::MidiOutCaps caps;
        return handle != 0 && Platform::midiOutGetID(handle, &before) == Platform::MMSYSERR_NOERROR &&
               Platform::midiOutGetDevCaps(before, &caps, sizeof caps) == Platform::MMSYSERR_NOERROR &&
               Platform::midiOutGetID(handle, &after) == Platform::MMSYSERR_NOERROR && before == after &&
               name == std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
    }

    Platform::MMResult sendShort(const Bytes& bytes) const
    {
        return Platform::midiOutShortMsg(handle, Tr::packShortMessage(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    }

    // Sends and waits until the port layer gives the buffer back.
    Platform::MMResult sendLong(Bytes bytes)
    {
        Platform::MidiHdr header;
        header.lpData = bytes.data();
        header.dwBufferLength = static_cast<std::uint32_t>(bytes.size());
        Platform::MMResult result = Platform::midiOutPrepareHeader(handle, &header, sizeof header);
        if (result != Platform::MMSYSERR_NOERROR)
            return result;
        result = Platform::midiOutLongMsg(handle, &header, sizeof header);
        if (result == Platform::MMSYSERR_NOERROR) {
            std::unique_lock<std::mutex> guard(lock);
            done.wait_for(guard, std::chrono::seconds(30), [&] { return returned == &header; });
            returned = nullptr;
        }
        Platform::midiOutUnprepareHeader(handle, &header, sizeof header);
        return result;
    }

private:
    static void callback(std::uintptr_t, std::uint32_t message, std::uintptr_t instance, std::uintptr_t param1,
                         std::uintptr_t)
    {
        if (message != Platform::MOM_DONE)
            return;
        auto* self = reinterpret_cast<ProgramOutput*>(instance);
        std::lock_guard<std::mutex> guard(self->lock);
        self->returned = reinterpret_cast<Platform::MidiHdr*>(param1);
        self->done.notify_all();
    }

    Platform::MidiOutHandle handle = 0;
    std::mutex lock;
    std::condition_variable done;
    Platform::MidiHdr* returned = nullptr;
};

// The bridge on the test's server, over a fresh world and bus.
class JackBridgeFixture : public JackServerFixture {
protected:
    void SetUp() override
    {
        JackServerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        world.reset();
        bus.reset();
        std::string why;
        bridge = Platform::JackMidiBridge::open(jack(), why, JackTestClient::uniqueName("VNX.7 Mivano"));
        ASSERT_NE(bridge, nullptr) << why;
    }

    void TearDown() override
    {
        bridge.reset();
        world.reset();
        bus.reset();
    }

    // Waits until the port layer lists a device of that name (or no longer does).
    static bool listed(const std::string& name, bool isInput, bool wanted = true)
    {
        return ThreadTestSupport::eventually([&] { return (deviceIndex(name, isInput) >= 0) == wanted; },
                                             std::chrono::seconds(30));
    }

    // Waits until the bridge has done what JACK and the program asked of it
    // so far, and connections made meanwhile hold (from the cycle after next).
    bool settled(const JackTestClient& other)
    {
        return bridge->waitUntilSettled(std::chrono::seconds(30)) && other.waitForCycles(3);
    }

    // Waits until this program's port of that short name is on the server,
    // and then until the bridge has settled (see settled).
    bool connected(const JackTestClient& other, const std::string& ourPort)
    {
        const std::string port = bridge->clientName() + ":" + ourPort;
        return ThreadTestSupport::eventually([&] { return other.hasPort(port); }, std::chrono::seconds(30)) &&
               settled(other);
    }

    Platform::MidiWorld& world = Platform::MidiWorld::instance();
    Platform::VirtualMidiBus& bus = Platform::VirtualMidiBus::instance();
    std::unique_ptr<Platform::JackMidiBridge> bridge;
};

} // namespace JackTesting
