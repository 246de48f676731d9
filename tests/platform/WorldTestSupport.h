/*
 * Lets tests drive the simulated MIDI devices and the virtual bus through the multimedia and
 * virtual-port calls. A test built on the fixture calls serve, which clears the two process-wide
 * singletons, applies a world file and starts the control server on a socket derived from it. The
 * port helpers then find a port by name, hold its handle for their lifetime and report failures as
 * test expectations. Arriving input passes through a callback into a list guarded by a mutex,
 * where waitFor and received read it. Helpers that are local to a test body are closed before
 * TearDown resets the devices.
 */
#pragma once

// A world file in a scratch folder, and the program's side of the simulated
// ports: inputs opened through the multimedia calls that record what
// arrives, outputs that send.

#include "platform/sim/MidiBytesText.h"
#include "platform/midiworld/MidiWorld.h"
#include "platform/sim/SimulatedWorld.h"
#include "platform/midiworld/VirtualMidiBus.h"
#include "platform/win/WinMM.h"
#include "platform/sim/WorldControl.h"
#include "platform/sim/WorldControlServer.h"
#include "platform/win/ZMidiLib.h"
#include "tests/foundation/EnvVar.h"
#include "tests/foundation/ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace WorldTesting {

using Bytes = std::vector<std::uint8_t>;

// A folder for world files, and a private runtime folder in which the
// control sockets that are derived from a world file's name are made.
class WorldFolder {
public:
    WorldFolder()
    {
        // An ASSERT macro returns from its function in a way a constructor does not allow, so a
        // failure is only recorded and construction goes on.
        EXPECT_TRUE(folder.ok() && runtime.ok());
    }

    // The full path comes back, ready to be given to readWorldFile as serve does.
    std::string write(const std::string& name, const std::string& text) const
    {
        const std::string path = folder.file(name);
        StringListTests::ScratchFolder::write(path, text);
        return path;
    }

    const std::string& path() const { return folder.path(); }
    const std::string& runtimePath() const { return runtime.path(); }

private:
    StringListTests::ScratchFolder folder;
    StringListTests::ScratchFolder runtime;
    // Must stay below runtime: members are initialized in the order of declaration, and this one
    // reads the folder's path. It is also destroyed first, while the folder object still exists.
    FoundationTesting::EnvVar runtimeVariable{"XDG_RUNTIME_DIR", runtime.path()};
};

// The index of the first plugged port of the name, or -1.
inline int inputIndexOf(const std::string& name)
{
    for (std::uint32_t i = 0; i < Platform::midiInGetNumDevs(); ++i) {
        Platform::MidiInCaps caps;
        // A port whose capabilities cannot be read is passed over and the search goes on. The
        // whole name must match: "USB" does not find "USB Keys".
        if (Platform::midiInGetDevCaps(i, &caps, sizeof caps) == Platform::MMSYSERR_NOERROR && name == caps.szPname)
            return static_cast<int>(i);
    }
    return -1;
}

// Inputs and outputs are numbered separately, so an index from here is good only for midiOutOpen,
// not for midiInOpen.
inline int outputIndexOf(const std::string& name)
{
    for (std::uint32_t i = 0; i < Platform::midiOutGetNumDevs(); ++i) {
        Platform::MidiOutCaps caps;
        if (Platform::midiOutGetDevCaps(i, &caps, sizeof caps) == Platform::MMSYSERR_NOERROR && name == caps.szPname)
            return static_cast<int>(i);
    }
    return -1;
}

// An input as the program opens it: started, with buffers for
// system-exclusive messages, recording every message that arrives.
class OpenedInput {
public:
    explicit OpenedInput(const std::string& portName)
    {
        const int index = inputIndexOf(portName);
        EXPECT_GE(index, 0) << portName << " is not plugged";
        // The handle stays 0 on this path, which tells the destructor that there is nothing to
        // close.
        if (index < 0)
            return;
        // The object's own address is registered as the callback's instance value, so the object
        // must stay where it is until the input is closed.
        EXPECT_EQ(Platform::midiInOpen(&handle, static_cast<std::uint32_t>(index), &OpenedInput::callback,
                                       reinterpret_cast<std::uintptr_t>(this), Platform::CALLBACK_FUNCTION),
                  Platform::MMSYSERR_NOERROR);
        // The buffers are queued before the input starts, so that a long message arriving right
        // after the start already has a place to go.
        for (Buffer& buffer : buffers) {
            buffer.header.lpData = buffer.bytes;
            buffer.header.dwBufferLength = sizeof buffer.bytes;
            Platform::midiInPrepareHeader(handle, &buffer.header, sizeof buffer.header);
            Platform::midiInAddBuffer(handle, &buffer.header, sizeof buffer.header);
        }
        EXPECT_EQ(Platform::midiInStart(handle), Platform::MMSYSERR_NOERROR);
    }

    ~OpenedInput()
    {
        if (handle == 0)
            return;
        // Reset hands back the buffers still queued; a queued buffer can be neither unprepared nor
        // left behind at the close. Callbacks made meanwhile still find the mutex and the list, as
        // members outlive the destructor's body.
        Platform::midiInReset(handle);
        for (Buffer& buffer : buffers)
            Platform::midiInUnprepareHeader(handle, &buffer.header, sizeof buffer.header);
        Platform::midiInClose(handle);
    }

    // A copy would share the handle and close it twice, while the callback and the headers still
    // pointed into the first object.
    OpenedInput(const OpenedInput&) = delete;
    OpenedInput& operator=(const OpenedInput&) = delete;

    // The count is of all messages since the input was opened, as nothing removes them. Messages
    // that are already there satisfy it at once; after ten seconds without enough of them the
    // result is false.
    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return messages.size() >= count; });
    }

    std::vector<Bytes> received()
    {
        // Waits before taking the mutex: the callback needs the same mutex to record a message, so
        // waiting with it held could block the delivery being waited for.
        Platform::MidiWorld::instance().waitIdle();
        std::lock_guard<std::mutex> guard(mutex);
        return messages;
    }

private:
    // Once prepared, the header points into the bytes beside it, so a Buffer must not be moved.
    struct Buffer {
        std::uint8_t bytes[256];
        Platform::MidiHdr header;
    };

    static void callback(std::uintptr_t, std::uint32_t message, std::uintptr_t instance, std::uintptr_t param1,
                         std::uintptr_t)
    {
        auto* self = reinterpret_cast<OpenedInput*>(instance);
        Bytes bytes;
        if (message == Platform::MIM_DATA) {
            // For a short message param1 is the packed message itself; for a long one it is the
            // address of the header.
            bytes = Platform::unpackShortMessage(static_cast<std::uint32_t>(param1));
        } else if (message == Platform::MIM_LONGDATA) {
            const auto* header = reinterpret_cast<const Platform::MidiHdr*>(param1);
            // Copies the bytes recorded, not the buffer's length: a message of 6 bytes is kept as
            // 6, not 256.
            bytes.assign(header->lpData, header->lpData + header->dwBytesRecorded);
        } else {
            // Other notifications, such as open and close, are not recorded and so do not count
            // towards waitFor.
            return;
        }
        std::lock_guard<std::mutex> guard(self->mutex);
        self->messages.push_back(bytes);
        self->arrived.notify_all();
    }

    Platform::MidiInHandle handle = 0;
    Buffer buffers[2] {};
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Bytes> messages;
};

// An output as the program opens it.
class OpenedOutput {
public:
    explicit OpenedOutput(const std::string& portName)
    {
        const int index = outputIndexOf(portName);
        EXPECT_GE(index, 0) << portName << " is not plugged";
        if (index >= 0) {
            EXPECT_EQ(Platform::midiOutOpen(&handle, static_cast<std::uint32_t>(index), nullptr, 0, 0),
                      Platform::MMSYSERR_NOERROR);
        }
    }
    ~OpenedOutput()
    {
        if (handle != 0)
            Platform::midiOutClose(handle);
    }
    OpenedOutput(const OpenedOutput&) = delete;
    OpenedOutput& operator=(const OpenedOutput&) = delete;

    // The status is in the lowest byte and the data bytes follow: 0x7F3C90 sends 90 3C 7F.
    void send(std::uint32_t packed) { EXPECT_EQ(Platform::midiOutShortMsg(handle, packed), Platform::MMSYSERR_NOERROR); }

    // Needs the world's immediate completion: the header is done when the call returns.
    void sendLong(Bytes bytes)
    {
        // The bytes were taken by value, which gives the header writable storage that lives until
        // it is unprepared.
        Platform::MidiHdr header {};
        header.lpData = bytes.data();
        header.dwBufferLength = static_cast<std::uint32_t>(bytes.size());
        // Stops here on failure, because a header that is not prepared must not be sent.
        ASSERT_EQ(Platform::midiOutPrepareHeader(handle, &header, sizeof header), Platform::MMSYSERR_NOERROR);
        EXPECT_EQ(Platform::midiOutLongMsg(handle, &header, sizeof header), Platform::MMSYSERR_NOERROR);
        EXPECT_EQ(Platform::midiOutUnprepareHeader(handle, &header, sizeof header), Platform::MMSYSERR_NOERROR);
    }

private:
    Platform::MidiOutHandle handle = 0;
};

// A bus port as the program makes and connects it, with the sides given.
class ConnectedVirtualPort {
public:
    ConnectedVirtualPort(const std::u16string& id, std::uint32_t sides, const std::u16string& name)
    {
        Platform::VirtualMidiBus& bus = Platform::VirtualMidiBus::instance();
        // The two sides get names of their own: u"Pad" makes "From Pad" and "To Pad".
        EXPECT_EQ(bus.addPort({id, sides, u"From " + name, u"To " + name}), Platform::ZMIDI_OK);
        const std::vector<Platform::VirtualMidiBus::PortView> ports = bus.ports();
        // The port is looked up by its id, because its position in the list is the number that
        // ZMIDI_GetPortInfo takes.
        for (std::uint32_t number = 0; number < ports.size(); ++number) {
            if (ports[number].id != id)
                continue;
            Platform::PZMIDI_PORT_INFO info = nullptr;
            EXPECT_EQ(Platform::ZMIDI_GetPortInfo(number, &info), Platform::ZMIDI_OK);
            EXPECT_EQ(Platform::ZMIDI_Connect(info, &handle), Platform::ZMIDI_OK);
            // The info is needed only to connect; from here on the port is used through the
            // handle.
            Platform::ZMIDI_DestroyInfo(info);
        }
    }
    ~ConnectedVirtualPort()
    {
        if (handle != 0)
            Platform::ZMIDI_Disconnect(handle);
    }
    ConnectedVirtualPort(const ConnectedVirtualPort&) = delete;
    ConnectedVirtualPort& operator=(const ConnectedVirtualPort&) = delete;

    void send(std::uint32_t packed) { EXPECT_EQ(Platform::ZMIDI_SendShort(handle, packed), Platform::ZMIDI_OK); }

    // The next message of the To side, waiting a few milliseconds for it.
    bool receive(Bytes& bytes)
    {
        std::uint8_t buffer[256];
        Platform::ZMIDIReceiveRecord record{0, 0, 0, buffer, 0, sizeof buffer};
        // Each refused attempt uses up one of the 2000. When all are spent the result is false and
        // the caller's bytes are unchanged.
        for (int attempt = 0; attempt < 2000; ++attempt) {
            if (Platform::ZMIDI_Receive(handle, &record) != Platform::ZMIDI_OK)
                continue;
            // A short message comes packed inside the record, and other kinds lie in the buffer,
            // where only the first byteCount bytes belong to the message.
            bytes = record.kind == Platform::ZMIDI_RECEIVED_SHORT ? Platform::unpackShortMessage(record.shortMessage)
                                                                  : Bytes(buffer, buffer + record.byteCount);
            return true;
        }
        return false;
    }

private:
    Platform::ZMidiHandle handle = 0;
};

// A keyboard, a deck that is not plugged in yet, and a synthesizer.
inline const char* const kServedWorld = "[Device.keyboard]\n"
                                        "Name=USB Keys\n"
                                        "[Unit.deck]\n"
                                        "Model=VNX.7d\n"
                                        "Serial=100001\n"
                                        "PortName=Deck\n"
                                        "Plugged=no\n"
                                        "[Device.synth]\n"
                                        "Direction=output\n"
                                        "Name=Synth\n";

// A world file applied to fresh simulated devices and bus, with its control
// server listening in this process.
class ServedWorldFixture : public ::testing::Test {
protected:
    void serve(const std::string& fileName, const char* text)
    {
        // Both singletons outlive a single test, so ports from an earlier world are cleared before
        // the new one is applied.
        Platform::MidiWorld::instance().reset();
        Platform::VirtualMidiBus::instance().reset();
        worldFile = folder.write(fileName, text);
        simulated = std::make_unique<Platform::SimulatedWorld>(Platform::readWorldFile(worldFile));
        simulated->apply();
        std::string error;
        socketPath = Platform::worldControlSocketPath(simulated->description(), error);
        // A fatal failure leaves only serve, not the test that called it; an empty path is the
        // sign of failure and error holds the reason.
        ASSERT_FALSE(socketPath.empty()) << error;
        // The server is given a reference to the simulated world, so the world has to outlive it.
        server = std::make_unique<Platform::WorldControlServer>(*simulated);
        ASSERT_TRUE(server->start(socketPath, error)) << error;
    }

    void TearDown() override
    {
        // The server goes first because it refers to the world; the devices and the bus are
        // cleared last.
        server.reset();
        simulated.reset();
        Platform::MidiWorld::instance().reset();
        Platform::VirtualMidiBus::instance().reset();
    }

    // Being constructed with the fixture, it has set the runtime folder's variable before serve
    // derives a socket path. Declared first, it is also destroyed after the other members.
    WorldFolder folder;
    std::string worldFile;
    std::unique_ptr<Platform::SimulatedWorld> simulated;
    std::string socketPath;
    std::unique_ptr<Platform::WorldControlServer> server;
};

} // namespace WorldTesting
