// A hot-plug storm: devices of other names and of the same names come and go
// at shifting positions, with and without interface paths, while numbered
// notes flow into two inputs that stay and are translated to two outputs
// that stay. Nothing may be lost, doubled or reordered on the ports that stay,
// and a rescan never closes the port of a device that is still there.

#include "engine/ActionTypeRegistry.h"
#include "engine/TTransEngine.h"
#include "foundation/Clock.h"
#include "foundation/TIniFile.h"
#include "midi/MidiDeviceDescriptor.h"
#include "midi/MidiManager.h"
#include "midi/MidiWinFactory.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasManager.h"
#include "midi/TMidiRouter.h"
#include "platform/midiworld/MidiWorld.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Platform::MidiWorld;

constexpr int kCycles = 1000;
constexpr int kNotesPerCycle = 16; // per input; numbers up to 2^14 fit two data bytes

struct Stable {
    const char* in;
    const char* out;
    const char* path;
    uint8_t inStatus;  // what is fed
    uint8_t outStatus; // what the translator sends
};

const Stable kStable[2] = {{"Stable A In", "Stable A Out", "\\\\?\\swd#stable#a", 0x90, 0x92},
                           {"Stable B In", "Stable B Out", "\\\\?\\swd#stable#b", 0x91, 0x93}};

class HotPlugConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.reset();
        advanceClock();
        Tr::registerBuiltInActionTypes();
        Tr::registerWindowsMidiPorts();
        Tr::TMidiRouter::getInstance();
        manager = Tr::MidiManager::getInstance();
        for (int s = 0; s < 2; ++s) {
            inputs[s] = world.plugInput(spec(kStable[s].in, kStable[s].path));
            outputs[s] = world.plugOutput(spec(kStable[s].out, kStable[s].path));
        }
        advanceClock();
        manager->setDisabled(false);
        manager->rescanDevices(true, true);
        Tr::TMidiAliasManager* aliases = Tr::TMidiAliasManager::getInstance();
        for (const Stable& s : kStable) {
            aliases->setAliasDevice(s.out, Tr::TMidiAlias::MidiOut, s.out);
            manager->openInput(manager->findInputByName(s.in));
            manager->openOutput(manager->findOutputByName(s.out));
        }
        engine = new Tr::TTransEngine();
        loadProject();
    }

    void TearDown() override
    {
        Tr::MidiManager::closeAllDevices();
        delete engine;
        world.reset();
    }

    static void advanceClock()
    {
        // Past the device factory's quiet time, so every rescan reads the devices.
        static std::atomic<uint32_t> offset{0};
        Tr::setElapsedMillisOffset(offset.fetch_add(2000) + 2000);
    }

    static MidiWorld::DeviceSpec spec(const std::string& name, const std::string& path)
    {
        MidiWorld::DeviceSpec s;
        s.capsName = name;
        s.interfacePath = path;
        return s;
    }

    // Each stable input's notes go to its own stable output, on another channel.
    void loadProject()
    {
        Tr::TMemIniFile file;
        file.writeInt("Project", "Version", 2);
        file.writeString("Preset.0", "Name", "Storm");
        file.writeString("Preset.0", "Active", "1");
        for (int s = 0; s < 2; ++s) {
            const Tr::TString n = Tr::TString::fromInt(s);
            const Tr::TString out(kStable[s].out);
            file.writeString("Preset.0", "Name" + n, "t" + n);
            file.writeString("Preset.0", "Incoming" + n, Tr::TString::format("MID1%02Xoopp", kStable[s].inStatus));
            file.writeString("Preset.0", "Outgoing" + n,
                             Tr::TString::format("MID2MIDA0001%04X%s%02Xoopp", out.length(), out,
                                                 kStable[s].outStatus));
            file.writeString("Preset.0", "Options" + n, "Actv01Stop01OutO00");
        }
        Tr::TPresetHandler& handler = engine->getPresetHandler();
        handler.readProject(file, "storm", nullptr, false);
        handler.restartProject();
    }

    // The numbers that reached the output, in arrival order.
    std::vector<int> numbersSentTo(int s)
    {
        std::vector<int> numbers;
        for (const MidiWorld::SentMessage& m : world.sentTo(outputs[s])) {
            if (m.isLong || (m.packed & 0xFF) != kStable[s].outStatus)
                continue;
            numbers.push_back(static_cast<int>(((m.packed >> 8) & 0x7F) | (((m.packed >> 16) & 0x7F) << 7)));
        }
        return numbers;
    }

    MidiWorld& world = MidiWorld::instance();
    Tr::MidiManager* manager = nullptr;
    Tr::TTransEngine* engine = nullptr;
    MidiWorld::DeviceId inputs[2] = {};
    MidiWorld::DeviceId outputs[2] = {};
};

TEST_F(HotPlugConcurrencyTest, ThousandPlugCyclesLoseNothingOnThePortsThatStay)
{
    std::atomic<bool> stormOver{false};
    std::atomic<int> cycleNow{0};
    std::atomic<int> fed[2] = {{0}, {0}};
    // The notes keep pace with the storm, so every cycle happens under traffic.
    auto feeder = [&](int s) {
        int n = 0;
        while (!stormOver) {
            if (n >= (cycleNow + 1) * kNotesPerCycle) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            world.feedShort(inputs[s], kStable[s].inStatus, static_cast<uint8_t>(n & 0x7F),
                            static_cast<uint8_t>((n >> 7) & 0x7F));
            fed[s] = ++n;
        }
    };
    // Rescans asked for by another thread meanwhile, as the device notifier
    // and the controller discovery ask for them.
    std::atomic<int> otherRescans{0};
    auto notifier = [&] {
        while (!stormOver) {
            manager->rescanDevices(true, true);
            ++otherRescans;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    std::thread feeders[2] = {std::thread(feeder, 0), std::thread(feeder, 1)};
    std::thread notifying(notifier);

    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    auto position = [&](bool isInput) {
        const int count = static_cast<int>(world.deviceCount(isInput));
        switch (random() % 3) {
        case 0:
            return 0;
        case 1:
            return -1; // appended
        default:
            return static_cast<int>(random() % static_cast<unsigned>(count + 1));
        }
    };
    auto rescan = [&] {
        advanceClock();
        manager->rescanDevices(true, true);
    };

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        cycleNow = cycle;
        const std::string path = chance(50) ? "\\\\?\\swd#guest#" + std::to_string(cycle) : std::string();
        std::vector<MidiWorld::DeviceId> guests;
        std::vector<std::string> names;
        switch (random() % 4) {
        case 0: // a unit of another name
            names.push_back("Guest " + std::to_string(random() % 3));
            guests.push_back(world.plugInput(spec(names.back(), path), position(true)));
            guests.push_back(world.plugOutput(spec(names.back(), path), position(false)));
            break;
        case 1: // an input of a stable input's name
            names.push_back(kStable[random() % 2].in);
            guests.push_back(world.plugInput(spec(names.back(), path), position(true)));
            break;
        case 2: // two inputs of one name
            names.push_back("Twin");
            guests.push_back(world.plugInput(spec("Twin", path), position(true)));
            guests.push_back(world.plugInput(spec("Twin", chance(50) ? path + "#2" : std::string()), position(true)));
            break;
        default: // an output of a stable output's name, behind it
            names.push_back(kStable[random() % 2].out);
            guests.push_back(world.plugOutput(spec(names.back(), path), -1));
            break;
        }
        // Some guests come and go between two rescans (a quick wiggle).
        if (chance(80)) {
            rescan();
            if (chance(30)) {
                for (const std::string& name : names) {
                    const int in = manager->findInputByName(name.c_str());
                    if (in >= 0 && name.rfind("Stable", 0) != 0)
                        manager->openInput(in);
                }
            }
        }
        for (MidiWorld::DeviceId guest : guests)
            world.unplug(guest);
        if (chance(80))
            rescan();
    }
    rescan();
    stormOver = true;
    for (std::thread& t : feeders)
        t.join();
    notifying.join();

    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(kStable[s].in);
        std::vector<int> numbers;
        for (int wait = 0; wait < 5000; ++wait) {
            numbers = numbersSentTo(s);
            if (static_cast<int>(numbers.size()) >= fed[s])
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::vector<int> expected(static_cast<size_t>(fed[s].load()));
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = static_cast<int>(i);
        EXPECT_GT(expected.size(), 100u);
        EXPECT_EQ(world.ignoredMessages(inputs[s]), 0u) << "every note found its port open";
        ASSERT_EQ(numbers.size(), expected.size()) << "every note arrived exactly once";
        EXPECT_TRUE(numbers == expected) << "in order";
    }
    EXPECT_GT(otherRescans.load(), 0);

    // The ports that stayed are open under their own names on their own devices.
    for (int s = 0; s < 2; ++s) {
        const int in = manager->findInputByName(kStable[s].in);
        const int out = manager->findOutputByName(kStable[s].out);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        EXPECT_TRUE(manager->getInput(in)->isOpen());
        EXPECT_TRUE(manager->getOutput(out)->isOpen());
        EXPECT_STREQ(manager->getInput(in)->copyDescriptor()->getInterfacePath().c_str(), kStable[s].path);
        EXPECT_TRUE(world.isOpen(inputs[s]));
        EXPECT_TRUE(world.isOpen(outputs[s]));
    }
    int presentInputs = 0;
    for (int i = 0; i < manager->getDeviceCount(true); ++i)
        presentInputs += manager->getInput(i)->isPresent() ? 1 : 0;
    EXPECT_EQ(presentInputs, 2) << "the list matches the devices there";
}

// Two devices of one name and no interface path, both open, while a third of
// that name comes and goes in front of them: a list read just before the
// third came shows a twin where the driver puts the other one. Neither port is
// closed, not even for a moment.
TEST_F(HotPlugConcurrencyTest, PortsOfTwinsKnownByNameAloneStayOpenWhileANamesakeComesAndGoesInFront)
{
    constexpr int kRescans = 1000;
    const MidiWorld::DeviceId twinA = world.plugInput(spec("Twin", ""));
    const MidiWorld::DeviceId twinB = world.plugInput(spec("Twin", ""));
    advanceClock();
    manager->rescanDevices(true, true);
    manager->openInput(manager->findInputByName("Twin"));
    manager->openInput(manager->findInputByName("Twin (2)"));
    std::atomic<int> closes{0};
    for (MidiWorld::DeviceId device : {twinA, twinB}) {
        ASSERT_TRUE(world.isOpen(device));
        world.setOpenObserver(device, [&closes](bool opened) {
            if (!opened)
                ++closes;
        });
    }
    std::atomic<bool> done{false};
    std::atomic<int> namesakes{0};
    std::thread comingAndGoing([&] {
        while (!done) {
            world.unplug(world.plugInput(spec("Twin", ""), 0));
            ++namesakes;
        }
    });
    int foundClosed = 0;
    for (int i = 0; i < kRescans; ++i) {
        advanceClock();
        manager->rescanDevices(true, true);
        for (MidiWorld::DeviceId device : {twinA, twinB})
            foundClosed += world.isOpen(device) ? 0 : 1;
    }
    done = true;
    comingAndGoing.join();
    for (MidiWorld::DeviceId device : {twinA, twinB})
        world.setOpenObserver(device, nullptr);
    EXPECT_GT(namesakes.load(), 0);
    EXPECT_EQ(foundClosed, 0) << "of " << kRescans << " rescans";
    EXPECT_EQ(closes.load(), 0) << "a twin's port was closed";
}

// Another device comes and goes at index 0 without pause, so the indices of
// the devices that stay shift under every rescan: their ports are never
// closed, not even for a moment, also the port of a device known by its
// name alone; once the storm is over, each port is with its own entry.
TEST_F(HotPlugConcurrencyTest, APortOfADeviceThatStaysIsNeverClosedWhileAnotherComesAndGoesInFront)
{
    constexpr int kRescans = 2000;
    const MidiWorld::DeviceId plain = world.plugInput(spec("Plain In", ""));
    advanceClock();
    manager->rescanDevices(true, true);
    manager->openInput(manager->findInputByName("Plain In"));
    const std::vector<MidiWorld::DeviceId> staying = {inputs[0], inputs[1], outputs[0], outputs[1], plain};
    std::atomic<int> closes{0};
    for (MidiWorld::DeviceId device : staying) {
        ASSERT_TRUE(world.isOpen(device));
        world.setOpenObserver(device, [&closes](bool opened) {
            if (!opened)
                ++closes;
        });
    }
    std::atomic<bool> done{false};
    std::atomic<int> wiggles{0};
    std::thread wiggling([&] {
        for (int n = 0; !done; ++n) {
            // Inputs and outputs, with an interface path and without.
            const MidiWorld::DeviceSpec guest = spec("Wiggle", n % 2 == 0 ? "" : "\\\\?\\swd#wiggle");
            world.unplug(n % 4 == 3 ? world.plugOutput(guest, 0) : world.plugInput(guest, 0));
            ++wiggles;
        }
    });
    int foundClosed = 0;
    for (int i = 0; i < kRescans; ++i) {
        advanceClock();
        manager->rescanDevices(true, true);
        for (MidiWorld::DeviceId device : staying)
            foundClosed += world.isOpen(device) ? 0 : 1;
    }
    done = true;
    wiggling.join();
    for (MidiWorld::DeviceId device : staying)
        world.setOpenObserver(device, nullptr);
    EXPECT_GT(wiggles.load(), 0);
    EXPECT_EQ(foundClosed, 0) << "of " << kRescans << " rescans";
    EXPECT_EQ(closes.load(), 0) << "a port of a device that stayed was closed";

    advanceClock();
    manager->rescanDevices(true, true);
    for (const char* name : {kStable[0].in, kStable[1].in, "Plain In"})
        EXPECT_TRUE(manager->getInput(manager->findInputByName(name))->isOpen()) << name;
    for (const Stable& s : kStable)
        EXPECT_TRUE(manager->getOutput(manager->findOutputByName(s.out))->isOpen()) << s.out;
}

} // namespace
