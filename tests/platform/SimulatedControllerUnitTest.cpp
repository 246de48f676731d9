/*
 * Acts as the program that talks to simulated controller units over MIDI ports and checks what
 * they answer. A unit puts an input and an output port into the fixture's world; open() finds them
 * by id, queues input buffers and starts the input, and send() passes requests out as long
 * messages. Answers arrive on another thread and are gathered by the recorders, so a test waits
 * for the unit or the world before it reads them. close() takes back the message headers before it
 * closes the ports.
 */
#include "MidiWorldTestSupport.h"

#include "platform/sim/SimulatedControllerUnit.h"

#include <memory>
#include <string>

namespace {

using namespace Platform;
using MidiWorldTesting::MidiWorldFixture;
using MidiWorldTesting::Notification;
using MidiWorldTesting::OwnedHeader;
using MidiWorldTesting::Recorder;
using Unit = SimulatedControllerUnit;

// Opens a unit's two ports as the program would and talks to it.
class SimulatedControllerUnitTest : public MidiWorldFixture {
protected:
    Recorder inputRecorder;
    Recorder outputRecorder;
    // Zero means not open. close() resets both handles to it and can therefore run twice, once in
    // a test and again in TearDown.
    MidiInHandle in = 0;
    MidiOutHandle out = 0;
    // Held by pointer so that a header keeps its address when the vector grows, because the port
    // uses it until it is unprepared.
    std::vector<std::unique_ptr<OwnedHeader>> inputBuffers;
    std::vector<std::unique_ptr<OwnedHeader>> requests;

    // The unit must be plugged in. A failed ASSERT leaves only this function, and the test goes on
    // after it.
    void open(const Unit& unit)
    {
        const int inputIndex = world.indexOf(unit.inputId());
        const int outputIndex = world.indexOf(unit.outputId());
        ASSERT_GE(inputIndex, 0);
        ASSERT_GE(outputIndex, 0);
        ASSERT_EQ(midiInOpen(&in, static_cast<std::uint32_t>(inputIndex), &Recorder::callback,
                             inputRecorder.instance(), CALLBACK_FUNCTION | MIDI_IO_STATUS),
                  MMSYSERR_NOERROR);
        // Long messages need a waiting buffer. The identity reply has 17 bytes, so one buffer of
        // 64 holds it.
        for (int i = 0; i < 4; ++i) {
            inputBuffers.push_back(std::make_unique<OwnedHeader>(64));
            ASSERT_EQ(midiInPrepareHeader(in, &inputBuffers.back()->header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
            ASSERT_EQ(midiInAddBuffer(in, &inputBuffers.back()->header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
        ASSERT_EQ(midiOutOpen(&out, static_cast<std::uint32_t>(outputIndex), &Recorder::callback,
                              outputRecorder.instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }

    void send(const std::vector<std::uint8_t>& bytes)
    {
        // Kept until close(), since the header and its bytes must outlive the sending.
        requests.push_back(std::make_unique<OwnedHeader>(bytes));
        ASSERT_EQ(midiOutPrepareHeader(out, &requests.back()->header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
        ASSERT_EQ(midiOutLongMsg(out, &requests.back()->header, sizeof(MidiHdr)), MMSYSERR_NOERROR);
    }

    void askSerial()
    {
        // One request per serial character, six in all, make up one series.
        for (int i = 0; i < 6; ++i)
            send(Unit::serialRequest(i));
    }

    // The serial characters that arrived, as text.
    std::string digits()
    {
        std::string text;
        for (const Notification& n : inputRecorder.of(MIM_DATA)) {
            // The mask drops the channel and the low half of the velocity. For an A on channel 9
            // param1 is 0x003A7F99, which becomes 0x00307F90, so any channel passes.
            EXPECT_EQ(n.param1 & 0xFFF0FFF0u, 0x00307F90u) << "a note-on with note 7F and velocity 3X";
            // The low half of the velocity is the hexadecimal digit: 3A gives 10, which is the
            // letter A.
            text += "0123456789ABCDEF"[(n.param1 >> 16) & 0x0F];
        }
        return text;
    }

    std::vector<std::vector<std::uint8_t>> replies()
    {
        std::vector<std::vector<std::uint8_t>> result;
        for (const Notification& n : inputRecorder.of(MIM_LONGDATA))
            result.push_back(n.bytes);
        return result;
    }

    void close()
    {
        if (out != 0) {
            // A header may be unprepared only after the port has finished with it, so all sent
            // requests must be reported done first.
            outputRecorder.waitFor(MOM_DONE, requests.size());
            for (auto& r : requests)
                midiOutUnprepareHeader(out, &r->header, sizeof(MidiHdr));
            EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
            out = 0;
        }
        if (in != 0) {
            world.waitIdle();
            // The reset hands back the buffers still queued. Without it they could not be
            // unprepared, and closing the input would fail.
            midiInReset(in);
            for (auto& b : inputBuffers)
                midiInUnprepareHeader(in, &b->header, sizeof(MidiHdr));
            EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
            in = 0;
        }
    }

    void TearDown() override
    {
        // Runs after the test's body, so a unit that was local to it is already gone while its
        // ports may still be open here.
        close();
        MidiWorldFixture::TearDown();
    }
};

TEST_F(SimulatedControllerUnitTest, PortsShareOnePathAndTheRegistryKeyCarriesModelAndSerialOnlyWhenAsked)
{
    Unit::Spec keyed = Unit::deck("1A2B3C");
    // Only the deck asks for the key. Both units can tell the key's text, but just the deck's may
    // appear in the registry.
    keyed.usbDeviceKey = true;
    const Unit deck(keyed);
    const Unit mixer(Unit::mixer("00FF01"));

    ASSERT_EQ(world.deviceCount(true), 2u);
    ASSERT_EQ(world.deviceCount(false), 2u);
    for (const Unit* unit : {&deck, &mixer}) {
        std::string inPath;
        std::string outPath;
        ASSERT_EQ(world.driverInterfacePath(true, static_cast<std::uint32_t>(world.indexOf(unit->inputId())), inPath),
                  MMSYSERR_NOERROR);
        ASSERT_EQ(world.driverInterfacePath(false, static_cast<std::uint32_t>(world.indexOf(unit->outputId())), outPath),
                  MMSYSERR_NOERROR);
        // The two directions are separate devices, and the shared path is what shows that they
        // belong to one unit.
        EXPECT_EQ(inPath, outPath);
        EXPECT_EQ(inPath, unit->interfacePath());
    }
    EXPECT_NE(deck.interfacePath(), mixer.interfacePath());
    EXPECT_EQ(inputName(0), "VNX.7d");
    EXPECT_EQ(inputName(1), "VNX.7m");
    EXPECT_EQ(deck.usbDeviceKeyText(), "QPRW1A2B3C");
    EXPECT_EQ(mixer.usbDeviceKeyText(), "QPKV00FF01");
    const std::string enumRoot = MidiWorld::UsbEnumRoot;
    EXPECT_TRUE(world.registry().hasKey(enumRoot + "VID_2F1C&PID_7D01\\QPRW1A2B3C"));
    EXPECT_FALSE(world.registry().hasKey(enumRoot + "VID_2F1C&PID_7D02\\QPKV00FF01"));
}

// A unit's settings and the answers expected from it. modelByte is compared only when identity is
// true.
struct AnswerCase {
    const char* name;
    Unit::Spec spec;
    std::string serial;        // the characters answered to one series of six requests
    bool identity;             // an Identity Reply came
    std::uint8_t modelByte;
};

// Takes the spec by value, so the change applies to a copy and a whole case fits into one
// expression. The function pointer accepts only lambdas without captures.
Unit::Spec variant(Unit::Spec spec, void (*change)(Unit::Spec&))
{
    change(spec);
    return spec;
}

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

// The base fixture has no parameter, so the parameter interface is added beside it.
class SimulatedControllerUnitAnswerTest : public SimulatedControllerUnitTest,
                                          public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SimulatedControllerUnitAnswerTest, AnswersOneSeriesOfRequestsAsItsSpecSays)
{
    const AnswerCase& c = GetParam();
    Unit unit(c.spec);
    open(unit);
    askSerial();
    send(Unit::identityRequest());
    // Must come before the results are read, because the answers arrive on another thread. It
    // returns for the silent unit too.
    unit.waitUntilAnswered();

    EXPECT_EQ(digits(), c.serial);
    const auto got = replies();
    // Serial characters come as short messages and are not in this list, so it holds the identity
    // reply or nothing.
    ASSERT_EQ(got.size(), c.identity ? 1u : 0u);
    if (c.identity) {
        const std::vector<std::uint8_t> expected = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x01, 0x60, 0x2C,
                                                    0x01, c.modelByte, 0x00, 1, 2, 3, 4, 0xF7};
        EXPECT_EQ(got[0], expected);
    }
    // Requests are counted as they arrive, so a silent unit also reaches these numbers.
    EXPECT_EQ(unit.serialRequestCount(), 6u);
    EXPECT_EQ(unit.identityRequestCount(), 1u);
    for (const Notification& n : inputRecorder.all())
        EXPECT_NE(n.thread, std::this_thread::get_id()) << "answers arrive asynchronously";
}

// The mixer's serial is given in small letters and answered in capitals. An incomplete series
// lacks its last character, so 123456 arrives as 12345.
INSTANTIATE_TEST_SUITE_P(
    Variants, SimulatedControllerUnitAnswerTest,
    ::testing::Values(
        AnswerCase{"Deck", Unit::deck("1A2B3C"), "1A2B3C", true, 0x01},
        AnswerCase{"Mixer", Unit::mixer("00ff09"), "00FF09", true, 0x02},
        AnswerCase{"OtherChannel", variant(Unit::deck("123456"), [](Unit::Spec& s) { s.channel = 9; }), "123456",
                   true, 0x01},
        AnswerCase{"Silent", variant(Unit::mixer("123456"), [](Unit::Spec& s) { s.silent = true; }), "", false, 0},
        AnswerCase{"FiveDigits",
                   variant(Unit::deck("123456"), [](Unit::Spec& s) { s.incompleteSeries = Unit::kAlways; }), "12345",
                   true, 0x01},
        AnswerCase{"NoIdentity", variant(Unit::deck("123456"), [](Unit::Spec& s) { s.answersIdentity = false; }),
                   "123456", false, 0},
        AnswerCase{"UnknownModel",
                   variant(Unit::deck("123456"), [](Unit::Spec& s) { s.identityModelByte = 0x07; }), "123456", true,
                   0x07}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(SimulatedControllerUnitTest, AnIncompleteUnitAnswersFullyOnceItsIncompleteSeriesAreOver)
{
    Unit::Spec spec = Unit::mixer("9ABCDE");
    spec.incompleteSeries = 2;
    Unit unit(spec);
    open(unit);
    for (int series = 0; series < 3; ++series)
        askSerial();
    unit.waitUntilAnswered();
    // The first two series stop after five characters and the third is whole: 5 + 5 + 6 makes 16.
    EXPECT_EQ(digits(), "9ABCD9ABCD9ABCDE");
}

TEST_F(SimulatedControllerUnitTest, ASlowUnitHoldsItsAnswersAndStillGoesAtOnce)
{
    Unit::Spec spec = Unit::deck("123456");
    // Long enough that no answer can fall due while the test runs.
    spec.replyDelay = std::chrono::hours(1);
    auto unit = std::make_unique<Unit>(spec);
    open(*unit);
    askSerial();
    // Waits only until the requests have been delivered; waitUntilAnswered would be waiting for
    // answers that are an hour away.
    world.waitIdle();
    EXPECT_EQ(unit->serialRequestCount(), 6u);
    EXPECT_EQ(unit->answersFed(), 0u);
    close();
    unit.reset(); // must not wait for the answers' time
    EXPECT_TRUE(inputRecorder.of(MIM_DATA).empty());
}

TEST_F(SimulatedControllerUnitTest, ReplugKeepsThePathAndAnswersOnTheNewPorts)
{
    Unit unit(Unit::deck("ABCDEF"));
    const std::string path = unit.interfacePath();
    // Copied before the unplugging, because the unit gets new port ids when it is plugged in
    // again.
    const MidiWorld::DeviceId firstInput = unit.inputId();
    unit.unplug();
    EXPECT_FALSE(unit.isPlugged());
    EXPECT_EQ(world.deviceCount(true), 0u);

    unit.replug();
    EXPECT_TRUE(unit.isPlugged());
    EXPECT_NE(unit.inputId(), firstInput);
    EXPECT_EQ(unit.interfacePath(), path);
    // Opened only now, since open() looks up the ids the unit has at that moment.
    open(unit);
    askSerial();
    unit.waitUntilAnswered();
    EXPECT_EQ(digits(), "ABCDEF");
    EXPECT_EQ(unit.sent().size(), 6u);
}

} // namespace
