/*
 * Gives the Windows MIDI tests a simulated device world, a listener that records port data and a
 * collector for reported errors. The fixture resets the shared world before and after each test
 * and has the factory re-read its devices; a test then plugs devices and asks makeInput() or
 * makeOutput() for a port. Both recorders guard their lists with a mutex and hand out copies, so a
 * test can look at them while other threads still deliver.
 */
#pragma once

#include "FakeMidiFactory.h"

#include "foundation/Clock.h"
#include "foundation/ErrorMessageCallback.h"
#include "foundation/Exception.h"
#include "foundation/WindowsVersion.h"
#include "midi/MidiWinDescriptor.h"
#include "midi/MidiWinFactory.h"
#include "midi/MidiWinInput.h"
#include "midi/MidiWinOutput.h"
#include "midi/TMidiDeviceDataListener.h"
#include "platform/midiworld/MidiWorld.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace Platform {

// Readable failure output for sent messages.
inline void PrintTo(const MidiWorld::SentMessage& message, std::ostream* os)
{
    // GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the
    // namespace of MidiWorld.
    if (!message.isLong) {
        *os << "short 0x" << std::hex << message.packed << std::dec;
        return;
    }
    *os << "long[" << message.bytes.size() << "]";
    // At most 16 bytes are printed, to keep a long SysEx from flooding the log; the size before
    // them tells the full length.
    for (std::size_t i = 0; i < message.bytes.size() && i < 16; ++i)
        *os << ' ' << std::hex << static_cast<int>(message.bytes[i]) << std::dec;
}

} // namespace Platform

namespace MidiWinTesting {

struct Delivery {
    Tr::TMidiDeviceBase* port;
    uint32_t time;
    uint32_t reserved;
    std::vector<uint8_t> bytes;
};

// Records what a port delivers; can be told to throw.
class RecordingListener : public Tr::TMidiDeviceDataListener {
public:
    void onMidiData(Tr::TMidiDeviceBase* port, uint32_t time, uint32_t reserved, const uint8_t* data,
                    uint32_t length) override
    {
        // Thrown before anything is stored, so a delivery that throws leaves no entry.
        if (throwText != nullptr)
            throw Tr::Exception(throwText);
        std::lock_guard<std::mutex> guard(mutex);
        // The bytes are copied, so an entry stays valid whatever the caller does with its buffer
        // afterwards.
        deliveries.push_back({port, time, reserved, std::vector<uint8_t>(data, data + length)});
        changed.notify_all();
    }

    std::vector<Delivery> all()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return deliveries;
    }

    // Returns true as soon as at least count deliveries exist, and false if ten seconds pass
    // without them. The predicate is checked first, so deliveries made before the call count too.
    bool waitForCount(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return deliveries.size() >= count; });
    }

    // Null means record normally. It is read without the mutex, so set it before deliveries can
    // start.
    const char* throwText = nullptr;

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivery> deliveries;
};

// Collects the reports of the process-wide error callback.
class ErrorCollector : public Tr::ErrorMessageCallback {
public:
    // There is one global callback, and the destructor sets it to null instead of the previous
    // one, so two collectors must not overlap in lifetime.
    ErrorCollector() { Tr::setGlobalErrorCallback(this); }
    ~ErrorCollector() override { Tr::setGlobalErrorCallback(nullptr); }
    void reportError(int, int, const Tr::TString& message) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        messages.push_back(message.c_str());
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return messages;
    }

private:
    std::mutex mutex;
    std::vector<std::string> messages;
};

// A fresh device world and a factory whose lists follow it.
class MidiWinFixture : public ::testing::Test {
protected:
    Platform::MidiWorld& world = Platform::MidiWorld::instance();
    Tr::MidiWinFactory* factory = nullptr;

    void SetUp() override
    {
        // The world is emptied and the Windows version set before the factory re-reads its
        // devices, so nothing of an earlier test enters the list.
        world.reset();
        Tr::setWindowsVersionForTesting(10, 0);
        factory = Tr::MidiWinFactory::getInstance();
        refresh();
    }

    void TearDown() override
    {
        world.reset();
        Tr::setWindowsVersionForTesting(10, 0);
    }

    // Lets the factory's quiet time pass and re-reads the devices.
    void refresh()
    {
        FakeMidi::advanceClock(10000);
        factory->refreshDescriptors();
    }

    static Platform::MidiWorld::DeviceSpec spec(const std::string& name, const std::string& path = std::string())
    {
        Platform::MidiWorld::DeviceSpec s;
        s.capsName = name;
        s.interfacePath = path;
        return s;
    }

    Tr::MidiDeviceDescriptorWin* descriptor(int index, bool isInput)
    {
        // The cast turns a null or foreign descriptor into null, which the caller has to expect.
        return dynamic_cast<Tr::MidiDeviceDescriptorWin*>(factory->getDescriptor(index, isInput));
    }

    std::unique_ptr<Tr::TMidiInputWin> makeInput(int index)
    {
        // The refresh lets a device plugged since SetUp() be found under index. The caller owns
        // the port; a device of another type would give an empty pointer.
        refresh();
        return std::unique_ptr<Tr::TMidiInputWin>(
            dynamic_cast<Tr::TMidiInputWin*>(factory->createDevice(factory->getDescriptor(index, true))));
    }

    std::unique_ptr<Tr::TMidiOutputWin> makeOutput(int index)
    {
        refresh();
        return std::unique_ptr<Tr::TMidiOutputWin>(
            dynamic_cast<Tr::TMidiOutputWin*>(factory->createDevice(factory->getDescriptor(index, false))));
    }

    static std::string errorText(Platform::MMResult result) { return Platform::MidiWorld::errorText(result); }
};

} // namespace MidiWinTesting
