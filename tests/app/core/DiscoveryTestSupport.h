#pragma once

// The master with its MIDI manager over the simulated device world,
// simulated VNX.7 units, and what the controller discovery tells its
// listeners.

#include "MasterTestSupport.h"

#include "app/core/VNX7DeviceDiscovery.h"
#include "foundation/Clock.h"
#include "foundation/WindowsVersion.h"
#include "engine/TTransEngine.h"
#include "midi/MMDevIn.h"
#include "midi/MMDevOut.h"
#include "midi/MidiManager.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManagerDataListener.h"
#include "platform/midiworld/MidiWorld.h"
#include "platform/sim/SimulatedControllerUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace Platform {

inline void PrintTo(const MidiWorld::SentMessage& message, std::ostream* os)
{
    if (!message.isLong) {
        *os << "short 0x" << std::hex << message.packed << std::dec;
        return;
    }
    *os << "long[" << message.bytes.size() << "]" << std::hex;
    for (std::uint8_t byte : message.bytes)
        *os << ' ' << static_cast<int>(byte);
    *os << std::dec;
}

} // namespace Platform

namespace DiscoveryTesting {

using Unit = Platform::SimulatedControllerUnit;
using Sent = Platform::MidiWorld::SentMessage;

using ThreadTestSupport::eventually;

// A copy of the value with one change made.
template <typename T, typename Change>
T changed(T value, Change change)
{
    change(value);
    return value;
}

// One series of requests as the discovery sends it to a unit it cannot name.
inline std::vector<Sent> requestSeries()
{
    std::vector<Sent> series;
    for (int i = 0; i < 6; ++i)
        series.push_back(Sent::longMessage(Unit::serialRequest(i)));
    series.push_back(Sent::longMessage(Unit::identityRequest()));
    return series;
}

struct PassReport {
    bool changed;
    int32_t unitCount;
};

class RecordingDiscoveryListener : public Tr::TVNX7DeviceDiscoveryListener {
public:
    // Runs on the discovery thread as each pass ends, before the next can
    // begin. Set before the discovery starts.
    std::function<void(const PassReport&)> onFinished;

    void discoveryFinished(bool changed, int32_t unitCount) override
    {
        if (onFinished)
            onFinished({changed, unitCount});
        std::lock_guard<std::mutex> guard(mutex);
        finished.push_back({changed, unitCount});
        condition.notify_all();
    }

    void discoveryStarted() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++started;
        condition.notify_all();
    }

    // Waits for the n-th finished pass (counting from 1) and returns it.
    PassReport waitForPass(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const bool came = condition.wait_for(lock, std::chrono::seconds(30), [&] { return finished.size() >= n; });
        if (!came) {
            ADD_FAILURE() << "pass " << n << " did not finish";
            return {false, -1};
        }
        return finished[n - 1];
    }

    std::vector<PassReport> passes()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return finished;
    }

    // Passes begun, reported or not.
    int startedCount()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return started;
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    std::vector<PassReport> finished;
    int started = 0;
};

// Takes the place of the translation engine: records what reaches it.
class RecordingDataListener : public Tr::MidiManagerDataListener {
public:
    void onMidiIn(int32_t inputIndex, uint32_t, uint32_t, const uint8_t* data, uint32_t length, bool&) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        received.push_back({inputIndex, std::vector<uint8_t>(data, data + length)});
    }

    struct Received {
        int32_t inputIndex;
        std::vector<uint8_t> bytes;
    };

    std::vector<Received> all()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return received;
    }

    std::size_t count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return received.size();
    }

private:
    std::mutex mutex;
    std::vector<Received> received;
};

// Short timing, for passes that wait out the silence of units that never
// answer in full: a reply that a loaded machine delivers later than the
// silence time is taken for none, so a unit that must be found in one pass
// wants answeringTiming().
inline Tr::VNX7DiscoveryTiming fastTiming()
{
    Tr::VNX7DiscoveryTiming timing;
    timing.requestGapMillis = 2;
    timing.replySilenceMillis = 300;
    timing.maxRetries = 3;
    timing.retryPauseSteps = 5;
    timing.retryPauseStepMillis = 2;
    timing.repeatMillis = 300;
    return timing;
}

// For passes whose units all answer: the wait for replies ends as soon as
// every record is complete, so the long silence costs nothing, and a reply
// held up on a loaded machine is still waited for.
inline Tr::VNX7DiscoveryTiming answeringTiming()
{
    Tr::VNX7DiscoveryTiming timing = fastTiming();
    timing.replySilenceMillis = 20000;
    return timing;
}

// The master (made, not started) with its MIDI manager over the system-port
// layer and the simulated device world, and the units a test plugs in. The
// manager's data listener is a recorder in place of the engine.
class DiscoveryFixture : public MasterTesting::MasterFixture {
protected:
    void SetUp() override
    {
        MasterFixture::SetUp();
        Tr::setWindowsVersionForTesting(10, 0);
        makeMaster();
        manager = Tr::MidiManager::getInstance();
        manager->setDataListener(&engine);
    }

    void TearDown() override
    {
        discovery.reset();
        units.clear();
        manager->setDataListener(master->getEngine());
        MasterFixture::TearDown();
    }

    Unit& plug(const Unit::Spec& spec)
    {
        units.push_back(std::make_unique<Unit>(spec));
        return *units.back();
    }

    static Unit::Spec keyed(Unit::Spec spec)
    {
        spec.usbDeviceKey = true;
        return spec;
    }

    // Enabling rescans and tells the discovery.
    void enableMidi()
    {
        MasterTesting::advanceClock();
        manager->setDisabled(false);
    }

    bool rescan()
    {
        world.waitIdle();
        MasterTesting::advanceClock();
        return manager->rescanDevices(/*force*/ true, /*notify*/ true);
    }

    // The discovery's log lines, in order.
    std::vector<std::string> discoveryLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& text : target.texts(0))
            if (text.rfind("VNX7_DeviceDiscovery: ", 0) == 0)
                lines.push_back(text);
        return lines;
    }

    Tr::VNX7DeviceDiscovery& startDiscovery(const Tr::VNX7DiscoveryTiming& timing = fastTiming())
    {
        discovery = std::make_unique<Tr::VNX7DeviceDiscovery>(timing);
        discovery->addListener(&passes);
        discovery->requestScan();
        return *discovery;
    }

    // A silent mixer, plugged in with MIDI enabled and being probed: the
    // discovery has asked it for its identity and waits out the silence.
    Unit& probeSilentMixer(const std::string& serial, Tr::VNX7DiscoveryTiming timing)
    {
        Unit::Spec spec = Unit::mixer(serial);
        spec.silent = true;
        Unit& unit = plug(spec);
        enableMidi();
        startDiscovery(timing);
        EXPECT_TRUE(eventually([&] { return unit.identityRequestCount() >= 1; })) << "the mixer was never asked";
        return unit;
    }

    Tr::MMDevIn* inputOf(const Unit& unit)
    {
        const int index = manager->findDeviceByInterfacePath(unit.interfacePath().c_str(), /*isInput*/ true);
        return index >= 0 ? manager->getInput(index) : nullptr;
    }

    Tr::MMDevOut* outputOf(const Unit& unit)
    {
        const int index = manager->findDeviceByInterfacePath(unit.interfacePath().c_str(), /*isInput*/ false);
        return index >= 0 ? manager->getOutput(index) : nullptr;
    }

    Tr::MidiManager* manager = nullptr;
    RecordingDataListener engine;
    RecordingDiscoveryListener passes;
    std::vector<std::unique_ptr<Unit>> units;
    std::unique_ptr<Tr::VNX7DeviceDiscovery> discovery;
};

} // namespace DiscoveryTesting
