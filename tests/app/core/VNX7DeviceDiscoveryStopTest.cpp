/*
 * Checks that destroying the discovery ends whatever wait it is in, and that ports opened for a
 * probe stay open once the manager was asked for them. Each stop case stretches one wait to an
 * hour, plugs one unit and polls until the discovery has come to that wait before it is reset. If
 * a wait could not be interrupted, the test would hang instead of reporting a failed check.
 */
#include "DiscoveryTestSupport.h"

namespace {

using namespace DiscoveryTesting;
using Tr::VNX7DiscoveryTiming;

constexpr int kHour = 3600 * 1000;

// Where the discovery is when it goes: each of these would keep it for an
// hour if it waited the time out.
struct StopCase {
    const char* name;
    Unit::Spec spec;
    VNX7DiscoveryTiming timing;
    // A plain function pointer, so the lambdas in the table can't capture; the unit and the
    // listener come in as arguments.
    bool (*reached)(Unit&, RecordingDiscoveryListener&);
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the object's raw bytes.
void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

// Starts from the fast timing, so that only the waits a case changes can hold the discovery up.
VNX7DiscoveryTiming timing(void (*change)(VNX7DiscoveryTiming&))
{
    return changed(fastTiming(), change);
}

Unit::Spec silentMixer()
{
    Unit::Spec spec = Unit::mixer("5E1E47");
    spec.silent = true;
    return spec;
}

Unit::Spec fiveDigitDeck()
{
    Unit::Spec spec = Unit::deck("F1DDE5");
    // No series ever gives a whole serial, so the discovery is sure to come to its retry pause.
    spec.incompleteSeries = Unit::kAlways;
    return spec;
}

class VNX7DeviceDiscoveryStopTest : public DiscoveryFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(VNX7DeviceDiscoveryStopTest, DestructionEndsThePassAtOnceAndLaterMidiFindsNoDiscovery)
{
    const StopCase& c = GetParam();
    Unit& unit = plug(c.spec);
    enableMidi();
    startDiscovery(c.timing);
    // Without this the reset could come before the wait under test, and the case would pass
    // without showing anything.
    ASSERT_TRUE(eventually([&] { return c.reached(unit, passes); }));

    discovery.reset(); // must not wait out the hour
    const std::size_t passesSeen = passes.passes().size();

    // Whatever the unit sends now goes to translation alone.
    Tr::MMDevIn* input = inputOf(unit);
    // The keyed deck's ports are not opened by the discovery. The engine gets nothing from a
    // closed input, so the count below is checked for open ones only.
    const bool open = input->isOpen();
    // Messages still queued from the probe must be delivered first, or they would be counted on
    // top of the two fed below.
    world.waitIdle();
    const std::size_t before = engine.count();
    world.feedShort(unit.inputId(), 0x90, 0x7F, 0x31);
    world.feedSysEx(unit.inputId(), unit.identityReply());
    world.waitIdle();
    if (open) {
        const std::vector<RecordingDataListener::Received> received = engine.all();
        ASSERT_EQ(received.size(), before + 2);
        EXPECT_EQ(received.back().bytes, unit.identityReply()) << "no filter swallows it any more";
    }
    EXPECT_EQ(passes.passes().size(), passesSeen) << "a stopped pass tells nobody";
}

INSTANTIATE_TEST_SUITE_P(
    Waits, VNX7DeviceDiscoveryStopTest,
    ::testing::Values(
        StopCase{"BetweenRequests", silentMixer(), timing([](VNX7DiscoveryTiming& t) { t.requestGapMillis = kHour; }),
                 [](Unit& u, RecordingDiscoveryListener&) { return u.serialRequestCount() >= 1; }},
        StopCase{"ForReplies", silentMixer(), timing([](VNX7DiscoveryTiming& t) { t.replySilenceMillis = kHour; }),
                 [](Unit& u, RecordingDiscoveryListener&) { return u.identityRequestCount() >= 1; }},
        StopCase{"BeforeARetry", fiveDigitDeck(),
                 timing([](VNX7DiscoveryTiming& t) {
                     // The first series has to fail soon, so the silence is only 50 ms. The pause
                     // that follows is a single step of an hour.
                     t.replySilenceMillis = 50;
                     t.retryPauseSteps = 1;
                     t.retryPauseStepMillis = kHour;
                 }),
                 [](Unit& u, RecordingDiscoveryListener&) { return u.answersFed() >= 6; }},
        StopCase{"ForTheRepeatPass", silentMixer(),
                 timing([](VNX7DiscoveryTiming& t) {
                     // The silent unit's first pass ends after a short silence, which leaves the
                     // repeat time as the only long wait.
                     t.replySilenceMillis = 50;
                     t.repeatMillis = kHour;
                 }),
                 [](Unit&, RecordingDiscoveryListener& l) { return !l.passes().empty(); }},
        StopCase{"ForTheNextChange", [] {
                     Unit::Spec spec = Unit::deck("0000AA");
                     // With the key the unit is found without being asked, so no repeat is due and
                     // the discovery just waits for a device-list change.
                     spec.usbDeviceKey = true;
                     return spec;
                 }(),
                 fastTiming(), [](Unit&, RecordingDiscoveryListener& l) { return !l.passes().empty(); }}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A port the discovery opened only to ask the unit is closed again when the
// unit stays silent, unless the project asked for it meanwhile.
struct ClaimCase {
    const char* name;
    bool midiEnabled; // enabled: the manager opens it (finding it open); disabled: it wants it open
};

void PrintTo(const ClaimCase& c, std::ostream* os)
{
    *os << c.name;
}

class VNX7DeviceDiscoveryClaimTest : public DiscoveryFixture, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(VNX7DeviceDiscoveryClaimTest, APortTheProjectAskedForDuringTheProbeStaysOpen)
{
    Unit& unit = plug(silentMixer());
    enableMidi();
    if (!GetParam().midiEnabled)
        manager->setDisabled(true);
    std::mutex mutex;
    std::vector<bool> openAtEnd;
    passes.onFinished = [&](const PassReport&) {
        std::lock_guard<std::mutex> guard(mutex);
        // Only the end of the first pass is kept; a later one must not overwrite it.
        if (openAtEnd.empty())
            openAtEnd = {world.isOpen(unit.inputId()), world.isOpen(unit.outputId())};
    };
    VNX7DiscoveryTiming t = fastTiming();
    // A full second of silence leaves time for both open requests below to arrive while the probe
    // still has the ports open.
    t.replySilenceMillis = 1000;
    t.repeatMillis = kHour;
    startDiscovery(t);
    ASSERT_TRUE(eventually([&] { return unit.identityRequestCount() >= 1; }));
    ASSERT_TRUE(world.isOpen(unit.inputId())) << "opened for the probe";

    // The ports are already open here, so these calls change who wants them open, not their state.
    // The end of the pass has to respect that.
    manager->openInput(inputOf(unit)->getIndex());
    manager->openOutput(outputOf(unit)->getIndex());
    passes.waitForPass(1);
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(openAtEnd, (std::vector<bool>{true, true}));
}

INSTANTIATE_TEST_SUITE_P(Midi, VNX7DeviceDiscoveryClaimTest,
                         ::testing::Values(ClaimCase{"Enabled", true}, ClaimCase{"Disabled", false}),
                         [](const ::testing::TestParamInfo<ClaimCase>& info) { return std::string(info.param.name); });

} // namespace
