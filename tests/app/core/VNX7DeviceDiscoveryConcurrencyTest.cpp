#include "DiscoveryTestSupport.h"

#include <atomic>
#include <map>

namespace {

using namespace DiscoveryTesting;
using Tr::VNX7_DiscoveryData;

class VNX7DeviceDiscoveryConcurrencyTest : public DiscoveryFixture {
protected:
    void TearDown() override
    {
        stopThreads();
        DiscoveryFixture::TearDown();
    }

    // Reads the records the way the unit binding does, as fast as it can.
    void startReader()
    {
        threads.emplace_back([this] {
            while (!done.load()) {
                for (const VNX7_DiscoveryData& record : discovery->copyUnitRecords()) {
                    if (record.isUsable()) {
                        EXPECT_EQ(record.serial.length(), 6);
                    }
                }
                discovery->countCompleteUnits();
                discovery->isPassRunning();
            }
        });
    }

    // Numbered controller messages (never serial characters) into the units'
    // inputs, in rounds, until told to stop. It keeps at most a few hundred
    // messages ahead of the deliveries, so the world's queue stays short.
    void startNoise(std::vector<Unit*> targets)
    {
        threads.emplace_back([this, targets] {
            const std::size_t start = engine.count();
            for (uint32_t n = 0; !done.load(); ++n) {
                for (Unit* unit : targets)
                    world.feedShort(unit->inputId(), 0xB0, static_cast<uint8_t>((n >> 7) & 0x7F),
                                    static_cast<uint8_t>(n & 0x7F));
                fed.store(n + 1);
                while (!done.load() && engine.count() + 256 < start + (n + 1) * targets.size())
                    std::this_thread::yield();
            }
        });
    }

    void stopThreads()
    {
        done.store(true);
        for (std::thread& t : threads)
            t.join();
        threads.clear();
    }

    // Waits for a finished pass that counted this many units.
    bool waitForUnits(int32_t count)
    {
        for (std::size_t n = 1; n < 500; ++n)
            if (passes.waitForPass(n).unitCount == count)
                return true;
        return false;
    }

    std::atomic<bool> done{false};
    std::atomic<uint32_t> fed{0};
    std::vector<std::thread> threads;
};

TEST_F(VNX7DeviceDiscoveryConcurrencyTest, UnitsAreFoundWhileMidiFlowsAndTheRecordsAreRead)
{
    Unit::Spec retried = Unit::deck("11AA22");
    retried.incompleteSeries = 1;
    Unit::Spec slow = Unit::mixer("33BB44");
    slow.replyDelay = std::chrono::milliseconds(20);
    std::vector<Unit*> all = {&plug(Unit::deck("55CC66")), &plug(retried), &plug(slow),
                              &plug(keyed(Unit::deck("77DD88")))};
    enableMidi();
    startDiscovery();
    startReader();
    startNoise(all);

    ASSERT_TRUE(waitForUnits(4));
    std::map<std::string, int> serials;
    for (const VNX7_DiscoveryData& record : discovery->copyUnitRecords())
        ++serials[record.serial.c_str()];
    EXPECT_EQ(serials, (std::map<std::string, int>{{"11AA22", 1}, {"33BB44", 1}, {"55CC66", 1}, {"77DD88", 1}}));
}

TEST_F(VNX7DeviceDiscoveryConcurrencyTest, DestructionWhileMidiFlowsIntoAProbedUnit)
{
    Tr::VNX7DiscoveryTiming timing = fastTiming();
    timing.replySilenceMillis = 3600 * 1000;
    Unit& unit = probeSilentMixer("99EE00", timing);
    ASSERT_FALSE(HasFailure());
    startNoise({&unit});
    ASSERT_TRUE(eventually([&] { return engine.count() > 100; }));

    discovery.reset(); // while the filter is called on the input thread
    const std::size_t before = engine.count();
    ASSERT_TRUE(eventually([&] { return engine.count() > before + 100; })) << "MIDI goes on without the discovery";
}

// Units come and go at shifting indices (behind the units that stay) while
// numbered MIDI flows into the units that stay: they keep their records and
// ports, and none of their messages is lost, doubled or reordered.
TEST_F(VNX7DeviceDiscoveryConcurrencyTest, UnitsComingAndGoingDoNotDisturbTheUnitsThatStay)
{
    Unit& stayingDeck = plug(Unit::deck("A1A1A1"));
    Unit& stayingMixer = plug(keyed(Unit::mixer("C3C3C3")));
    Unit& comingDeck = plug(keyed(Unit::deck("B2B2B2")));
    Unit& comingMixer = plug(Unit::mixer("D4D4D4"));
    enableMidi();
    startDiscovery();
    ASSERT_TRUE(waitForUnits(4));
    ASSERT_TRUE(inputOf(stayingDeck)->isOpen());
    manager->openInput(inputOf(stayingMixer)->getIndex()); // a keyed unit is not opened by the discovery
    ASSERT_TRUE(inputOf(stayingMixer)->isOpen());
    const int32_t deckIndex = inputOf(stayingDeck)->getIndex();
    const int32_t mixerIndex = inputOf(stayingMixer)->getIndex();

    startNoise({&stayingDeck, &stayingMixer});
    for (int cycle = 0; cycle < 12; ++cycle) {
        comingDeck.unplug();
        if (cycle % 2 == 0)
            comingMixer.unplug();
        rescan();
        comingDeck.replug(2 + cycle % 2, 2 + (cycle + 1) % 2);
        if (cycle % 2 == 0)
            comingMixer.replug(2, 2);
        rescan();
    }
    ASSERT_TRUE(eventually([&] { return discovery->countCompleteUnits() == 4 && !discovery->isPassRunning(); }));
    stopThreads();
    world.waitIdle();

    const std::vector<VNX7_DiscoveryData> records = discovery->copyUnitRecords();
    EXPECT_EQ(records.size(), 4u) << "each unit keeps its one record";
    for (const VNX7_DiscoveryData& record : records)
        EXPECT_TRUE(record.isUsable()) << record.serial.c_str();
    EXPECT_EQ(inputOf(stayingDeck)->getIndex(), deckIndex);

    const uint32_t total = fed.load();
    const std::vector<RecordingDataListener::Received> received = engine.all();
    for (int32_t index : {deckIndex, mixerIndex}) {
        std::vector<uint32_t> numbers;
        for (const RecordingDataListener::Received& r : received)
            if (r.inputIndex == index && r.bytes.size() == 3 && r.bytes[0] == 0xB0)
                numbers.push_back((static_cast<uint32_t>(r.bytes[1]) << 7) | r.bytes[2]);
        ASSERT_EQ(numbers.size(), total) << "input " << index;
        for (uint32_t n = 0; n < total; ++n)
            ASSERT_EQ(numbers[n], n & 0x3FFF) << "input " << index;
    }
}

} // namespace
