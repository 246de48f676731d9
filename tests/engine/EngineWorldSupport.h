/*
 * Sets up a running engine on simulated MIDI devices and gives tests two probes for what happens.
 * Input passes the thread spy as an input filter, the engine writes its log to the line log, and
 * output passes the spy again and can be read back per device from the world. Both probes lock, as
 * their callbacks may come on threads other than the test's. The set-up order counts: devices are
 * plugged and scanned before aliases and port indexes are looked up, and ports are open before the
 * engine is made.
 */
#pragma once

// The engine over the MIDI manager, the system-port layer and the simulated
// device world: input ports "Ctrl In" and "Pad In", output ports "Synth Out"
// and "Thru Out", each with an alias of the same name.

#include "engine/ActionTypeRegistry.h"
#include "engine/TDefaultLogListener.h"
#include "engine/TTransEngine.h"
#include "foundation/Clock.h"
#include "midi/MidiInDeviceFilter.h"
#include "midi/MidiManager.h"
#include "midi/MidiOutDeviceFilter.h"
#include "midi/MidiWinFactory.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasManager.h"
#include "midi/TMidiRouter.h"
#include "platform/midiworld/MidiWorld.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace EngineTesting {

class LineLog : public Tr::TDefaultLogListener {
public:
    void log(const Tr::TString& text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.emplace_back(text.c_str());
    }
    // Swaps the lines out under the lock, so a second call returns just what was logged since the
    // first.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Notes the thread of each input delivery and of each send per output port.
class ThreadSpy : public Tr::MidiInDeviceFilter, public Tr::MidiOutDeviceFilter {
public:
    struct Sent {
        int32_t output;
        std::vector<uint8_t> bytes;
        std::thread::id thread;
    };

    // Keeps the thread of the latest delivery alone and leaves the arguments as they are, so the
    // message passes on unaltered.
    void filterMidiInput(int32_t, uint32_t&, const uint8_t*&, uint32_t&, bool&) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        inputThread = std::this_thread::get_id();
    }
    void filterMidiOutput(int32_t output, const uint8_t*& data, uint32_t& length, bool&) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // The bytes are copied, as the pointer need not outlive the callback.
        sent.push_back({output, std::vector<uint8_t>(data, data + length), std::this_thread::get_id()});
        changed.notify_all();
    }
    // Returns a copy of the sends once there are count of them, or whatever there is at the
    // deadline, so the caller must check the size. Sends not yet taken count too.
    std::vector<Sent> waitForSends(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, TestDeadlines::kEventDeadline, [&] { return sent.size() >= count; });
        return sent;
    }
    std::vector<Sent> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<Sent> out;
        out.swap(sent);
        return out;
    }
    std::thread::id getInputThread()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return inputThread;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id inputThread;
    std::vector<Sent> sent;
};

class EngineWorldFixture : public ::testing::Test {
protected:
    using Sent = Platform::MidiWorld::SentMessage;

    void SetUp() override
    {
        world.reset();
        advanceClock(10000);
        Tr::registerBuiltInActionTypes();
        Tr::registerWindowsMidiPorts();
        Tr::TMidiRouter::getInstance();
        manager = Tr::MidiManager::getInstance();
        Platform::MidiWorld::DeviceSpec spec;
        spec.capsName = "Ctrl In";
        ctrlIn = world.plugInput(spec);
        spec.capsName = "Pad In";
        padIn = world.plugInput(spec);
        spec.capsName = "Synth Out";
        synthOut = world.plugOutput(spec);
        spec.capsName = "Thru Out";
        thruOut = world.plugOutput(spec);
        // Plugging must have settled before the scan, or a port could be missing from the index
        // lookups below.
        world.waitIdle();
        advanceClock(2000);
        manager->setDisabled(false);
        manager->rescanDevices(true, true);

        Tr::TMidiAliasManager* aliases = Tr::TMidiAliasManager::getInstance();
        for (const char* name : {"Ctrl In", "Pad In"})
            aliases->setAliasDevice(name, Tr::TMidiAlias::MidiIn, name);
        for (const char* name : {"Synth Out", "Thru Out"})
            aliases->setAliasDevice(name, Tr::TMidiAlias::MidiOut, name);
        ctrlIndex = manager->findInputByName("Ctrl In");
        padIndex = manager->findInputByName("Pad In");
        synthIndex = manager->findOutputByName("Synth Out");
        thruIndex = manager->findOutputByName("Thru Out");
        // A port that is not found gives a negative index. The failed assertion then leaves SetUp,
        // the test body is skipped, and TearDown still runs with a null engine, which delete
        // accepts.
        ASSERT_GE(ctrlIndex, 0);
        ASSERT_GE(padIndex, 0);
        ASSERT_GE(synthIndex, 0);
        ASSERT_GE(thruIndex, 0);
        manager->openInput(ctrlIndex);
        manager->openInput(padIndex);
        manager->openOutput(synthIndex);
        manager->openOutput(thruIndex);
        // The manager is given the address of a fixture member, so TearDown has to take it out of
        // both filter lists before the fixture is destroyed.
        manager->addInputFilter(&spy);
        manager->addOutputFilter(&spy);

        engine = new Tr::TTransEngine();
        Tr::TGlobalTranslateParams& params = engine->getParams();
        params.logListener.store(&log);
        params.logIncomingEnabled.store(1);
        params.logOutgoingEnabled.store(1);
        params.logErrorsEnabled.store(1);
    }

    void TearDown() override
    {
        // As at shutdown: the ports close before the engine goes.
        Tr::MidiManager::closeAllDevices();
        delete engine;
        manager->removeInputFilter(&spy);
        manager->removeOutputFilter(&spy);
        world.reset();
    }

    static void advanceClock(uint32_t millis)
    {
        // Being static, the offset adds up over the tests of one process: SetUp adds 12000 ms in
        // two steps, so a second test starts from at least 12000.
        static uint32_t offset = 0;
        offset += millis;
        Tr::setElapsedMillisOffset(offset);
    }

    void loadProject(const char* name)
    {
        const std::string path = std::string(VNX_TEST_DATA_DIR) + "/" + name;
        Tr::TPresetHandler& handler = engine->getPresetHandler();
        handler.loadProjectFile(path.c_str(), nullptr, false);
        handler.restartProject();
    }

    static Sent shortMessage(uint8_t status, uint8_t data1, uint8_t data2 = 0)
    {
        // The status goes in the low byte: 0x90, 60, 100 packs to 0x643C90.
        return Sent::shortMessage(status | (uint32_t(data1) << 8) | (uint32_t(data2) << 16));
    }

    // Polls until the device has got at least count messages. At the deadline it returns what has
    // arrived, so the caller must check the size.
    std::vector<Sent> waitForSent(Platform::MidiWorld::DeviceId device, size_t count)
    {
        ThreadTestSupport::eventually([&] { return world.sentTo(device).size() >= count; },
                                      TestDeadlines::kEventDeadline, std::chrono::milliseconds(2));
        return world.sentTo(device);
    }

    Platform::MidiWorld& world = Platform::MidiWorld::instance();
    Tr::MidiManager* manager = nullptr;
    Tr::TTransEngine* engine = nullptr;
    Platform::MidiWorld::DeviceId ctrlIn = 0, padIn = 0, synthOut = 0, thruOut = 0;
    int ctrlIndex = -1, padIndex = -1, synthIndex = -1, thruIndex = -1;
    LineLog log;
    ThreadSpy spy;
};

} // namespace EngineTesting
