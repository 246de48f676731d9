/*
 * Runs the discovery against simulated units and checks what a pass leaves behind: records, stored
 * texts, open ports, sent messages and log lines. A test plugs its units, enables MIDI and starts
 * the discovery, which works in the background. waitForPass(n) blocks until the nth finished pass
 * has been reported, and results are read after that. Units with a USB key are identified without
 * MIDI, while the others are asked with a series of requests. The tests at the end call the filter
 * and the static name and reply checks directly, with no pass running.
 */
#include "DiscoveryTestSupport.h"

#include "foundation/ErrorMessageCallback.h"

#include <algorithm>

namespace {

using namespace DiscoveryTesting;
using Tr::VNX7_DiscoveryData;
using Tr::VNX7DeviceDiscovery;

class VNX7DeviceDiscoveryTest : public DiscoveryFixture {};

TEST_F(VNX7DeviceDiscoveryTest, DeckWithUsbKeyIsFoundWithoutAnyMidiSentToIt)
{
    Unit& deck = plug(keyed(Unit::deck("1A2B3C")));
    enableMidi();
    startDiscovery();

    const PassReport pass = passes.waitForPass(1);
    EXPECT_TRUE(pass.changed);
    EXPECT_EQ(pass.unitCount, 1);
    // The key already gives model and serial, so there is nothing to ask for and no reason to open
    // a port.
    EXPECT_TRUE(deck.sent().empty());
    EXPECT_FALSE(world.isOpen(deck.inputId())) << "its ports are not opened by the discovery";
    EXPECT_FALSE(world.isOpen(deck.outputId()));
    // The stored text is the type name with the identifier in brackets. The identifier is a prefix
    // chosen by type, QPRW for a deck and QPKV for a mixer, followed by the six serial characters.
    EXPECT_STREQ(inputOf(deck)->getStoredText().c_str(), "VNX.7d [QPRW1A2B3C]");
    EXPECT_STREQ(outputOf(deck)->getStoredText().c_str(), "VNX.7d [QPRW1A2B3C]");

    const std::vector<VNX7_DiscoveryData> records = discovery->copyUnitRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].isUsable());
    EXPECT_EQ(records[0].type, VNX7_DiscoveryData::kDeck);
    EXPECT_STREQ(records[0].serial.c_str(), "1A2B3C");
    EXPECT_EQ(records[0].input, inputOf(deck));
    EXPECT_EQ(records[0].output, outputOf(deck));
    // waitForPass returns once the listener has been told, so this holds reliably only if the pass
    // is marked as over before the listeners hear of it.
    EXPECT_FALSE(discovery->isPassRunning());
    // The first line reports the new unit, the second belongs to the numbered list of units.
    EXPECT_EQ(discoveryLines(), (std::vector<std::string>{
                                    "VNX7_DeviceDiscovery: found VNX.7d device: 'VNX.7d' serial=QPRW1A2B3C",
                                    "VNX7_DeviceDiscovery: 1: 'VNX.7d' VNX.7d serial=QPRW1A2B3C"}));
}

TEST_F(VNX7DeviceDiscoveryTest, MixerWithoutKeyIsAskedOnceAndHandedOverOpen)
{
    Unit::Spec spec = Unit::mixer("00AB9F");
    spec.version = {{3, 14, 0, 7}};
    Unit& mixer = plug(spec);
    enableMidi();
    startDiscovery(answeringTiming());

    const PassReport pass = passes.waitForPass(1);
    EXPECT_TRUE(pass.changed);
    EXPECT_EQ(pass.unitCount, 1);
    EXPECT_EQ(mixer.sent(), requestSeries()) << "six serial requests, then the identity request";

    const std::vector<VNX7_DiscoveryData> records = discovery->copyUnitRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, VNX7_DiscoveryData::kMixer);
    EXPECT_STREQ(records[0].serial.c_str(), "00AB9F");
    EXPECT_EQ(records[0].version[0], 3);
    // The second version byte is stored with 2008 added, so 14 becomes 2022; the first and the
    // last are taken as they are.
    EXPECT_EQ(records[0].version[1], 14 + 2008);
    EXPECT_EQ(records[0].version[3], 7);
    EXPECT_STREQ(inputOf(mixer)->getStoredText().c_str(), "VNX.7m [QPKV00AB9F]");
    EXPECT_TRUE(inputOf(mixer)->isOpen()) << "handed to the manager opened";
    EXPECT_TRUE(outputOf(mixer)->isOpen());
    EXPECT_EQ(discoveryLines(), (std::vector<std::string>{
                                    "VNX7_DeviceDiscovery: found VNX.7m device: 'VNX.7m' serial=QPKV00AB9F",
                                    "VNX7_DeviceDiscovery: 1: 'VNX.7m' VNX.7m serial=QPKV00AB9F"}));

    // The serial characters went on to translation; the Identity Reply did not.
    mixer.waitUntilAnswered();
    // Counts the serial characters that reached the engine. Each one comes as a three-byte message
    // starting 0x90 0x7F, with the character as its last byte. All answers must have been fed
    // before this loop, or the count could fall short of six.
    int digits = 0;
    for (const RecordingDataListener::Received& r : engine.all()) {
        EXPECT_NE(r.bytes.size(), 17u) << "the identity reply is the discovery's own";
        if (r.bytes.size() == 3 && r.bytes[0] == 0x90 && r.bytes[1] == 0x7F)
            ++digits;
    }
    EXPECT_EQ(digits, 6);
}

// Two units asked at once: the one whose Identity Reply comes second is
// waited for, and neither is asked twice.
TEST_F(VNX7DeviceDiscoveryTest, DeckAndMixerAreFoundInOnePassAndListedEachOnce)
{
    Unit& deck = plug(keyed(Unit::deck("D00001")));
    Unit& mixer = plug(Unit::mixer("E00002"));
    Unit::Spec late = Unit::deck("D00003");
    late.identityDelay = std::chrono::milliseconds(100); // its six characters are in long before
    Unit& third = plug(late);
    enableMidi();
    startDiscovery(answeringTiming());

    const PassReport pass = passes.waitForPass(1);
    EXPECT_EQ(pass.unitCount, 3);
    EXPECT_TRUE(deck.sent().empty());
    // Being equal to exactly one series shows both that the unit was asked and that it was not
    // asked again while the late reply was awaited.
    EXPECT_EQ(mixer.sent(), requestSeries());
    EXPECT_EQ(third.sent(), requestSeries());
    std::vector<std::string> serials;
    for (const VNX7_DiscoveryData& r : discovery->copyUnitRecords())
        serials.push_back(r.serial.c_str());
    // The order of the records is not part of what is tested, so the serials are sorted before
    // they are compared.
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<std::string>{"D00001", "D00003", "E00002"}));
    EXPECT_EQ(discovery->countCompleteUnits(), 3);
}

// A unit that never gives a usable answer: its record goes at the pass's end
// and the ports the discovery opened for it are closed again.
struct SilentCase {
    const char* name;
    Unit::Spec spec;
    int seriesSent; // request series per pass: 1 + retries
};

// The process's error reports while it lives.
class GlobalErrors : public Tr::ErrorMessageCallback {
public:
    // Takes over the process-wide callback and remembers the one before it, which the destructor
    // puts back. Objects of this class must therefore end in the reverse order of their creation.
    GlobalErrors() : before(Tr::getGlobalErrorCallback()) { Tr::setGlobalErrorCallback(this); }
    ~GlobalErrors() override { Tr::setGlobalErrorCallback(before); }
    void reportError(int, int, const Tr::TString& message) override
    {
        // Errors can be reported from the discovery's thread while the test thread reads them, so
        // both sides take the lock.
        std::lock_guard<std::mutex> guard(mutex);
        lines.emplace_back(message.c_str());
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Moving empties the member, so a second call returns only what was reported since the
        // first.
        return std::move(lines);
    }

private:
    Tr::ErrorMessageCallback* before;
    std::mutex mutex;
    std::vector<std::string> lines;
};

class VNX7DeviceDiscoveryFailureTest : public DiscoveryFixture, public ::testing::WithParamInterface<SilentCase> {
protected:
    // Outlives the discovery, which the fixture's tear-down stops.
    GlobalErrors told;
};

TEST_P(VNX7DeviceDiscoveryFailureTest, GivesNoUnitClosesItsPortsAndTriesOnceMore)
{
    const SilentCase& c = GetParam();
    Unit& unit = plug(c.spec);
    enableMidi();
    std::mutex mutex;
    std::vector<std::vector<bool>> portsOpenAtEnd;
    // The ports are looked at inside the callback because the repeat pass opens them again; a
    // check made later from the test thread could find them open.
    passes.onFinished = [&](const PassReport&) {
        std::lock_guard<std::mutex> guard(mutex);
        portsOpenAtEnd.push_back({world.isOpen(unit.inputId()), world.isOpen(unit.outputId())});
    };
    startDiscovery();

    const PassReport first = passes.waitForPass(1);
    EXPECT_FALSE(first.changed);
    EXPECT_EQ(first.unitCount, 0);
    {
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(portsOpenAtEnd.front(), (std::vector<bool>{false, false})) << "closed again at the pass's end";
    }
    EXPECT_TRUE(discovery->copyUnitRecords().empty());
    // For an unknown type the identifier is "unknown " followed by the serial. The serial is empty
    // here, hence the blank before the bracket; even the five-digit case shows no partial serial.
    EXPECT_STREQ(inputOf(unit)->getStoredText().c_str(), "unknown [unknown ]");
    EXPECT_TRUE(discoveryLines().empty());

    // One more pass follows the repeat time.
    passes.waitForPass(2);
    std::vector<Sent> expected;
    // Two passes with seriesSent series each, and seven messages per series: six serial requests
    // and one identity request. The silent unit thus gets 2 * 1 * 7 = 14 messages, the other cases
    // 2 * 4 * 7 = 56.
    for (int i = 0; i < 2 * c.seriesSent; ++i)
        for (const Sent& m : requestSeries())
            expected.push_back(m);
    EXPECT_EQ(unit.sent(), expected);

    // The error list (the master takes the process's errors) says so once,
    // however often the port is asked again.
    const std::string port = inputOf(unit)->getName().c_str();
    EXPECT_EQ(told.take(),
              std::vector<std::string>{"The MIDI port '" + port +
                                       "' is named like a VNX.7 unit but did not answer when asked for its model and "
                                       "serial, so it is not used as a unit. Plug the unit out and in again; another "
                                       "device on that port needs another name."});
}

void PrintTo(const SilentCase& c, std::ostream* os)
{
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Units, VNX7DeviceDiscoveryFailureTest,
    ::testing::Values(
        SilentCase{"Silent", changed(Unit::mixer("123456"), [](Unit::Spec& s) { s.silent = true; }), 1},
        SilentCase{"FiveDigits",
                   changed(Unit::deck("123456"), [](Unit::Spec& s) { s.incompleteSeries = Unit::kAlways; }), 4},
        SilentCase{"NoIdentity", changed(Unit::deck("123456"), [](Unit::Spec& s) { s.answersIdentity = false; }), 4},
        SilentCase{"UnknownModel", changed(Unit::mixer("123456"), [](Unit::Spec& s) { s.identityModelByte = 0x05; }),
                   4}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

// A device-list change while a pass waits for a unit ends that pass without
// a word to the listeners; the ports it opened stay open, and the pass that
// follows finds them open and leaves them so.
TEST_F(VNX7DeviceDiscoveryTest, APassCutShortByADeviceListChangeTellsNobodyAndLeavesItsPortsOpen)
{
    Tr::VNX7DiscoveryTiming timing = fastTiming();
    // The first pass is still waiting when the change comes, even when a loaded
    // machine keeps this thread from making it for a while.
    timing.replySilenceMillis = 4000;
    // Rules out a pass started by the repeat time, so the second pass can only come from the
    // device-list change and the started count below is exact.
    timing.repeatMillis = 3600 * 1000;
    Unit& unit = probeSilentMixer("0C0C0C", timing);
    // A failed ASSERT inside a helper leaves only the helper, so the test has to stop itself here.
    ASSERT_FALSE(HasFailure());

    // The notification is called directly. No port has changed, so the next pass meets the same
    // unit with its ports already open.
    discovery->midiDeviceListChanged();

    // The first pass to finish is the second one started, since the one cut short is never
    // reported as finished.
    const PassReport pass = passes.waitForPass(1);
    EXPECT_FALSE(pass.changed);
    EXPECT_EQ(pass.unitCount, 0);
    EXPECT_EQ(passes.startedCount(), 2) << "the pass that was cut short is not reported";
    EXPECT_EQ(unit.identityRequestCount(), 2u) << "the second pass asks again";
    EXPECT_TRUE(world.isOpen(unit.inputId()));
    EXPECT_TRUE(world.isOpen(unit.outputId()));
    EXPECT_TRUE(discovery->copyUnitRecords().empty());
}

TEST_F(VNX7DeviceDiscoveryTest, AnIncompleteSerialIsAskedForAgainUntilItIsWhole)
{
    Unit::Spec spec = Unit::deck("C0FFEE");
    // The first two series come back short and the third is whole, which makes three series of
    // seven messages, 21 in all.
    spec.incompleteSeries = 2;
    Unit& deck = plug(spec);
    enableMidi();
    // The silence ends each incomplete series; the whole one must come within it.
    startDiscovery(changed(fastTiming(), [](Tr::VNX7DiscoveryTiming& t) { t.replySilenceMillis = 2000; }));

    const PassReport pass = passes.waitForPass(1);
    EXPECT_EQ(pass.unitCount, 1);
    std::vector<Sent> expected;
    for (int i = 0; i < 3; ++i)
        for (const Sent& m : requestSeries())
            expected.push_back(m);
    EXPECT_EQ(deck.sent(), expected) << "two retries";
    const std::vector<VNX7_DiscoveryData> records = discovery->copyUnitRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].serial.c_str(), "C0FFEE");
}

TEST_F(VNX7DeviceDiscoveryTest, ASlowUnitIsWaitedForAsLongAsItsAnswersKeepComing)
{
    Unit::Spec spec = Unit::mixer("5A5A5A");
    spec.replyDelay = std::chrono::milliseconds(150); // well inside the silence time, well beyond the request gap
    Unit& mixer = plug(spec);
    enableMidi();
    startDiscovery(answeringTiming());

    EXPECT_EQ(passes.waitForPass(1).unitCount, 1);
    // A single series shows that the late answers extended the wait and did not set off a retry.
    EXPECT_EQ(mixer.sent(), requestSeries());
}

TEST_F(VNX7DeviceDiscoveryTest, CandidatesAreSystemPortsWithAUnitNameInAnyCase)
{
    Unit::Spec lower = keyed(Unit::mixer("AAAAAA"));
    // The unit name may stand anywhere in the port name and in any case; the other unit below
    // fails because it has a blank where the dot belongs.
    lower.portName = "my vnx.7m mixer";
    plug(lower);
    Unit::Spec other = keyed(Unit::deck("BBBBBB"));
    other.portName = "VNX 7d"; // not the name
    Unit& notOne = plug(other);
    enableMidi();
    // An absent entry of a unit name is no candidate either.
    manager->findOrAddInput("VNX.7d ghost", Tr::MidiDeviceFactory::makeTypeTag("MIDI"), /*create*/ true);
    startDiscovery();

    // One unit out of three names: both the misnamed port and the entry without a system port must
    // have been passed over.
    EXPECT_EQ(passes.waitForPass(1).unitCount, 1);
    const std::vector<VNX7_DiscoveryData> records = discovery->copyUnitRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].serial.c_str(), "AAAAAA");
    EXPECT_TRUE(notOne.sent().empty());
}

TEST_F(VNX7DeviceDiscoveryTest, AnUnpluggedUnitIsDetachedAndTakenBackWithoutAskingAgain)
{
    Unit& mixer = plug(Unit::mixer("777777"));
    enableMidi();
    startDiscovery(answeringTiming());
    ASSERT_EQ(passes.waitForPass(1).unitCount, 1);
    // Kept across the unplugging, to show at the end that the record gets these very entries back
    // and not new ones.
    Tr::MMDevIn* input = inputOf(mixer);
    Tr::MMDevOut* output = outputOf(mixer);

    mixer.unplug();
    rescan();
    const PassReport gone = passes.waitForPass(2);
    EXPECT_TRUE(gone.changed);
    EXPECT_EQ(gone.unitCount, 0);
    std::vector<VNX7_DiscoveryData> records = discovery->copyUnitRecords();
    // The unit count drops to zero while the record stays, with null ports. Code that walks the
    // records must therefore test isUsable before it uses the ports.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].input, nullptr);
    EXPECT_EQ(records[0].output, nullptr);
    EXPECT_STREQ(records[0].serial.c_str(), "777777") << "remembered";
    // The stored text goes with the detachment, so an absent port no longer carries the unit's
    // identity.
    EXPECT_TRUE(input->getStoredText().isEmpty());
    EXPECT_TRUE(output->getStoredText().isEmpty());

    mixer.replug();
    rescan();
    PassReport back{};
    std::size_t n = 3;
    // The unit need not be back in the very next pass, as a pass may end before both ports are
    // there again. Passes 3 to 9 are tried, and the first that counts the unit is the one checked.
    do
        back = passes.waitForPass(n++);
    while (back.unitCount != 1 && n < 10);
    EXPECT_TRUE(back.changed);
    EXPECT_EQ(back.unitCount, 1);
    records = discovery->copyUnitRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].input, input) << "the same entries again";
    EXPECT_EQ(records[0].output, output);
    EXPECT_TRUE(mixer.sent().empty()) << "the record kept its serial and type";
    EXPECT_STREQ(input->getStoredText().c_str(), "VNX.7m [QPKV777777]");
}

// The filter itself, as MIDI input threads call it.
TEST_F(VNX7DeviceDiscoveryTest, FilterLetsEverythingPassThatIsNotTheIdentityReplyOfAProbedPort)
{
    // Hides the fixture's member of the same name. This one is never started, so no port is being
    // probed and even a genuine Identity Reply has to pass.
    VNX7DeviceDiscovery discovery(fastTiming());
    const Unit unit(Unit::mixer("123456"));
    const std::vector<uint8_t> reply = unit.identityReply();
    // The list holds a serial character, messages starting with 0xFF, a timing clock, the full
    // Identity Reply and an Identity Request. The last has 0x01 where a reply has 0x02.
    const std::vector<std::vector<uint8_t>> messages = {
        {0x90, 0x7F, 0x31}, {0xFF, 0x3A}, {0xFF, 0x3A, 0x00}, {0xF8}, reply, {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}};
    for (const std::vector<uint8_t>& m : messages) {
        uint32_t time = 0;
        const uint8_t* data = m.data();
        uint32_t length = static_cast<uint32_t>(m.size());
        bool pass = true;
        // The filter may change the data pointer, the length and the pass flag it is given, so all
        // three are compared with their starting values afterwards.
        discovery.filterMidiInput(0, time, data, length, pass);
        EXPECT_TRUE(pass) << "nothing is probed";
        EXPECT_EQ(data, m.data());
        EXPECT_EQ(length, m.size());
    }
}

TEST(VNX7DeviceDiscoveryNames, UnitNamesAndTexts)
{
    struct NameCase {
        const char* name;
        bool unit;
    };
    // The dot and the closing letter are both required, in any case and at any place in the name.
    // "VNX.7" lacks the letter, "VNX7d" the dot.
    for (const NameCase& c : {NameCase{"VNX.7d", true}, NameCase{"vnx.7M 2", true}, NameCase{"A VNX.7D B", true},
                              NameCase{"VNX.7", false}, NameCase{"VNX7d", false}, NameCase{"", false}})
        EXPECT_EQ(VNX7DeviceDiscovery::isUnitPortName(c.name), c.unit) << c.name;

    VNX7_DiscoveryData record;
    // The record is filled step by step. Four characters are too few, six without a type are still
    // not complete, and a complete record without entries is still not usable.
    record.serial = "12AB";
    EXPECT_STREQ(VNX7DeviceDiscovery::typeName(record).c_str(), "unknown");
    EXPECT_STREQ(VNX7DeviceDiscovery::identifierText(record).c_str(), "unknown 12AB");
    // The two functions differ in their fallback: typeName gives "unknown" in lower case,
    // modelName gives "Unknown".
    EXPECT_STREQ(VNX7DeviceDiscovery::modelName(record.type).c_str(), "Unknown");
    EXPECT_FALSE(record.isComplete());
    record.serial = "12AB34";
    EXPECT_FALSE(record.isComplete());
    record.type = VNX7_DiscoveryData::kDeck;
    EXPECT_TRUE(record.isComplete());
    EXPECT_FALSE(record.isUsable()) << "no entries";
    EXPECT_STREQ(VNX7DeviceDiscovery::typeName(record).c_str(), "VNX.7d");
    EXPECT_STREQ(VNX7DeviceDiscovery::identifierText(record).c_str(), "QPRW12AB34");
    record.type = VNX7_DiscoveryData::kMixer;
    EXPECT_STREQ(VNX7DeviceDiscovery::identifierText(record).c_str(), "QPKV12AB34");
    EXPECT_STREQ(VNX7DeviceDiscovery::modelName(record.type).c_str(), "VNX.7m");
}

TEST(VNX7DeviceDiscoveryNames, IdentityReplyIsTestedOnItsFixedBytesOnly)
{
    const std::vector<uint8_t> reply = {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x00, 0x01, 0x60, 0x2C,
                                        0x01, 0x09, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xF7};
    EXPECT_TRUE(VNX7DeviceDiscovery::isIdentityReply(reply.data())) << "device, model and version are free";
    // Positions 2, 10 and 12 to 15 are left out because they are the free bytes. The check gets no
    // length and depends on byte 16, so a caller must pass at least 17 bytes.
    for (int position : {0, 1, 3, 4, 5, 6, 7, 8, 9, 11, 16}) {
        std::vector<uint8_t> changed = reply;
        // Flips the lowest bit in a fresh copy, for example 0x60 to 0x61, so that exactly one
        // fixed byte is wrong each time, and only by one.
        changed[static_cast<std::size_t>(position)] ^= 0x01;
        EXPECT_FALSE(VNX7DeviceDiscovery::isIdentityReply(changed.data())) << "byte " << position;
    }
}

} // namespace
