// The real program on a real ALSA sequencer, as a person with a deck on USB
// runs it: the deck is a USB MIDI unit the kernel enumerates (a gadget on the
// dummy host controller, tests/platform/host/UsbMidiGadget.h) and another sequencer
// client reads the program's virtual port. Needs /dev/snd/seq, root and the
// USB gadget modules: the CTest test AlsaRealSequencer runs these in a virtual
// machine that has them (scripts/alsa-vm) and sets VNX7_ALSA_CHECK.

#include "GuiTestEnvironment.h"
#include "LayoutProbes.h"
#include "RunCommandSupport.h"
#include "tests/platform/host/UsbMidiGadget.h"

#include "platform/host/AlsaLibSequencer.h"
#include "platform/host/AlsaMidiCoder.h"
#include "platform/host/UsbSysfs.h"
#include "platform/sim/SimulatedControllerUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <unistd.h>

namespace {

using AppTesting::ProgramProcess;
using AlsaTesting::UsbMidiGadget;
using AppTesting::waitFor;
using Platform::AlsaLibSequencer;
using Platform::SimulatedControllerUnit;
using StringListTests::ScratchFolder;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Another program on the sequencer that reads one port of another client.
class SequencerReader {
public:
    SequencerReader()
    {
        seq = AlsaLibSequencer::open("vnx7 reader", failure);
        if (seq)
            port = seq->createPort("in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    }

    bool isOpen() const { return seq && port >= 0; }

    // Connects from the port of that name of the client of that name, once
    // both are there.
    bool connectFrom(const std::string& clientName, const std::string& portName)
    {
        for (const Platform::AlsaSeqClientInfo& client : seq->clients()) {
            if (client.name != clientName)
                continue;
            for (const Platform::AlsaSeqPortInfo& info : seq->ports(client.client))
                if (info.name == portName)
                    return seq->connectFrom(port, info.address) == 0;
        }
        return false;
    }

    // The messages that arrived within the time (the first one awaited).
    std::vector<Bytes> receive(std::chrono::milliseconds within)
    {
        std::vector<Bytes> messages;
        std::vector<pollfd> fds = seq->inputDescriptors();
        if (poll(fds.data(), fds.size(), static_cast<int>(within.count())) <= 0)
            return messages;
        snd_seq_event_t* event = nullptr;
        while (seq->input(event) >= 0 && event != nullptr) {
            Bytes bytes;
            if (decoder.decode(*event, bytes))
                messages.push_back(bytes);
        }
        return messages;
    }

    std::string failure;

private:
    std::unique_ptr<AlsaLibSequencer> seq;
    Platform::AlsaMidiDecoder decoder;
    int port = -1;
};

// The project turns the first deck's notes into notes on channel 2 on the
// program's virtual port, for other programs.
const char* const kProject = "[Project]\nVersion=2\n\n[Preset.0]\nName=Main\nActive=1\n"
                             "Name0=deck notes\nIncoming0=MID2MIDA0001000BFrom VNX.7d90ppqq\n"
                             "Outgoing0=MID2MIDA0001000ETo Application91ppqq\nOptions0=Actv01Stop01OutO00\n";

// What the sequencer and the sound cards look like, for a failure's message.
std::string sequencerListing()
{
    std::string text;
    if (FILE* pipe = popen("aconnect -l; cat /proc/asound/cards 2>&1", "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            text += buffer;
        pclose(pipe);
    }
    return text;
}

// The identity sysfs gives the card of the USB unit with that serial, as the
// program reads it; nothing when no card has it.
std::optional<Platform::MidiWorld::UsbIdentity> usbIdentityOfCardWithSerial(const std::string& serial)
{
    const Platform::UsbSysfs sysfs;
    for (int number = 0; number < 32; ++number) {
        const auto card = sysfs.card(number);
        if (card && card->usb && card->usb->deviceKey == serial)
            return card->usb;
    }
    return std::nullopt;
}

// Sends the note until another program reads it from the program's virtual
// port (the binding follows the plugging by a while); what it read.
// `meanwhile` does what a person at the window does while waiting.
std::vector<Bytes> noteUntilHeard(UsbMidiGadget& deck, SequencerReader& music,
                                  const std::function<void()>& meanwhile = {})
{
    std::vector<Bytes> heard;
    waitFor(
        [&] {
            if (meanwhile)
                meanwhile();
            deck.send({0x90, 0x3C, 0x7F});
            heard = music.receive(200ms);
            return !heard.empty();
        },
        180s);
    return heard;
}

// The firmware of a unit that has no USB key: from its own thread it reads
// what the machine sends to the gadget and answers the serial and identity
// requests byte for byte as the simulated unit does.
class UnitFirmware {
public:
    UnitFirmware(UsbMidiGadget& unit, const SimulatedControllerUnit::Spec& spec) : unit(unit), spec(spec)
    {
        answering = std::thread([this] { answer(); });
    }
    ~UnitFirmware()
    {
        ending.store(true);
        answering.join();
    }

    UnitFirmware(const UnitFirmware&) = delete;
    UnitFirmware& operator=(const UnitFirmware&) = delete;

    int requestsHeard() const { return heardRequests.load(); }

private:
    void answer()
    {
        SimulatedControllerUnit::Heard heard;
        Bytes exclusive;
        while (!ending.load()) {
            // Only system-exclusive messages are requests; other bytes are
            // passed over, and one that cuts a message short drops it.
            for (const std::uint8_t byte : unit.received(50ms)) {
                if (byte == 0xF0) {
                    exclusive = {byte};
                } else if (!exclusive.empty() && byte == 0xF7) {
                    exclusive.push_back(byte);
                    const auto message = Platform::LoggedMidiMessage::longMessage(exclusive);
                    for (const auto& reply : SimulatedControllerUnit::answersTo(spec, message, heard))
                        unit.send(reply.bytes);
                    exclusive.clear();
                } else if (!exclusive.empty() && byte < 0x80) {
                    exclusive.push_back(byte);
                } else if (byte < 0xF8) {
                    exclusive.clear();
                }
            }
            heardRequests.store(static_cast<int>(heard.serialRequests + heard.identityRequests));
        }
    }

    UsbMidiGadget& unit;
    const SimulatedControllerUnit::Spec spec;
    std::atomic<bool> ending{false};
    std::atomic<int> heardRequests{0};
    std::thread answering;
};

// Sends the message from the unit until another program reads a message with
// its data bytes from the program's virtual port; that message, or nothing.
// Each unit of a test plays its own note, so what was still on its way from
// another unit is told apart.
std::optional<Bytes> translationOf(UsbMidiGadget& unit, SequencerReader& music, const Bytes& message,
                                   const std::function<void()>& meanwhile)
{
    std::optional<Bytes> found;
    waitFor(
        [&] {
            meanwhile();
            unit.send(message);
            for (const Bytes& heard : music.receive(200ms)) {
                const bool sameData = heard.size() == message.size() &&
                                      std::equal(heard.begin() + 1, heard.end(), message.begin() + 1);
                if (!found && sameData)
                    found = heard;
            }
            return found.has_value();
        },
        180s);
    return found;
}

// The notes of the deck in the first slot come out on channel 2, those of the
// second slot on channel 3, the mixer's on channel 4.
const char* const kThreeSlotsProject = "[Project]\nVersion=2\n\n[Preset.0]\nName=Main\nActive=1\n"
                                       "Name0=first deck\nIncoming0=MID2MIDA0001000DFrom VNX.7d 190ppqq\n"
                                       "Outgoing0=MID2MIDA0001000ETo Application91ppqq\nOptions0=Actv01Stop01OutO00\n"
                                       "Name1=second deck\nIncoming1=MID2MIDA0001000DFrom VNX.7d 290ppqq\n"
                                       "Outgoing1=MID2MIDA0001000ETo Application92ppqq\nOptions1=Actv01Stop01OutO00\n"
                                       "Name2=mixer\nIncoming2=MID2MIDA0001000BFrom VNX.7m90ppqq\n"
                                       "Outgoing2=MID2MIDA0001000ETo Application93ppqq\nOptions2=Actv01Stop01OutO00\n";

class ProgramAlsaTest : public AppTesting::RunCommandFixture {
protected:
    void SetUp() override
    {
        if (std::getenv("VNX7_ALSA_CHECK") == nullptr)
            GTEST_SKIP() << "runs on a real sequencer: the CTest test AlsaRealSequencer runs it (VNX7_ALSA_CHECK)";
        if (access("/dev/snd/seq", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq)";
        const std::string why = UsbMidiGadget::unavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
        makeFolders();
        // Neither a world nor a chosen MIDI system: the program takes the sequencer by itself.
        environment["VNX7_MIDI_BACKEND"] = "";
        environment["VNX7_SIM_WORLD"] = "";
        ScratchFolder::write(scratch.file("work/alsa.zcxp"), kProject);
    }
};

// Starts the program, plugs the deck (known by its serial, so nothing is
// asked) and waits until its notes come out on channel 2 on the program's
// virtual port, read by another program.
#define START_PROGRAM_AND_BIND_THE_DECK()                                                                      \
    ASSERT_TRUE(probe.isConnected());                                                                          \
    ProgramProcess running;                                                                                    \
    ASSERT_TRUE(program(running, "app/vnx7", {"-project", "alsa.zcxp"}, scratch.file("work")));                \
    /* Without acceleration a virtual machine starts it slowly: the port is awaited longer. */                 \
    SequencerReader music;                                                                                     \
    ASSERT_TRUE(music.isOpen()) << music.failure;                                                              \
    ASSERT_TRUE(waitFor([&] { return music.connectFrom("VNX.7 Mivano", "From VNX.7 Mivano"); }, 180s))          \
        << running.errors();                                                                                   \
    EXPECT_TRUE(running.waitForError("MIDI system: the ALSA sequencer (the default)")) << running.errors();     \
    UsbMidiGadget deck("vnx7deck1", "VNX.7d", "QPRW1A2B3C");                                                   \
    ASSERT_TRUE(deck.ok()) << deck.why();                                                                      \
    ASSERT_TRUE(deck.plug()) << deck.why();                                                                    \
    std::vector<Bytes> heard = noteUntilHeard(deck, music);                                                    \
    ASSERT_FALSE(heard.empty()) << running.errors() << sequencerListing();                                     \
    EXPECT_EQ(heard.front(), (Bytes{0x91, 0x3C, 0x7F}));                                                       \
    EXPECT_EQ(deck.received(200ms), Bytes{}) << "a deck known by its serial is not asked";                     \
    const unsigned long window = waitForMainWindow();                                                          \
    ASSERT_NE(window, 0u) << running.errors();                                                                 \
    const AppTesting::SlotsShown bound{{true, true}, {false, false}, {false, false}};                          \
    const AppTesting::SlotsShown gone{{false, true}, {false, false}, {false, false}};                          \
    juce::Image shot;                                                                                          \
    EXPECT_TRUE(waitFor([&] { return AppTesting::layoutProbeFailures(shot = probe.grab(window), bound).empty(); }, 60s)); \
    EXPECT_EQ(AppTesting::layoutProbeFailures(shot, bound), std::vector<std::string>{})

TEST_F(ProgramAlsaTest, ADeckOnUsbKnownByItsSerialIsBoundAndTranslatedUntilItsCableIsPulled)
{
    START_PROGRAM_AND_BIND_THE_DECK();

    // What the kernel's sysfs says of it, as the program reads it.
    const auto identity = usbIdentityOfCardWithSerial("QPRW1A2B3C");
    ASSERT_TRUE(identity.has_value()) << "no sound card with the deck's serial in sysfs";
    EXPECT_EQ(identity->hardwareId, "VID_1F2E&PID_0007&MI_00");
    EXPECT_EQ(identity->friendlyName, "VNX.7d");

    // The cable is pulled: the slot shows the deck gone.
    deck.unplug();
    EXPECT_TRUE(waitFor([&] { return AppTesting::layoutProbeFailures(shot = probe.grab(window), gone).empty(); }, 90s));
    EXPECT_EQ(AppTesting::layoutProbeFailures(shot, gone), std::vector<std::string>{});

    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
}

// Two decks and the mixer plugged in when the program starts: the deck and
// the mixer whose serials are unit keys are known at once, the deck without
// a serial is asked over MIDI (its firmware answers from the gadget's side);
// each goes into a slot of its own and its notes come out on its slot's
// channel, read by another program.
TEST_F(ProgramAlsaTest, TwoDecksOneAskedOverMidiAndTheMixerAreBoundIntoTheirSlotsAndTranslated)
{
    ASSERT_TRUE(probe.isConnected());
    ScratchFolder::write(scratch.file("work/units.zcxp"), kThreeSlotsProject);
    UsbMidiGadget knownDeck("vnx7deck1", "VNX.7d", "QPRW1A2B3C");
    UsbMidiGadget askedDeck("vnx7deck2", "VNX.7d", "");
    UsbMidiGadget mixer("vnx7mixer", "VNX.7m", "QPKV00FF01");
    for (UsbMidiGadget* unit : {&knownDeck, &askedDeck, &mixer}) {
        ASSERT_TRUE(unit->ok()) << unit->why();
        ASSERT_TRUE(unit->plug()) << unit->why() << sequencerListing();
    }
    UnitFirmware firmware(askedDeck, SimulatedControllerUnit::deck("100003"));

    ProgramProcess running;
    ASSERT_TRUE(program(running, "app/vnx7", {"-project", "units.zcxp"}, scratch.file("work")));
    SequencerReader music;
    ASSERT_TRUE(music.isOpen()) << music.failure;
    ASSERT_TRUE(waitFor([&] { return music.connectFrom("VNX.7 Mivano", "From VNX.7 Mivano"); }, 180s))
        << running.errors();
    const unsigned long window = waitForMainWindow();
    ASSERT_NE(window, 0u) << running.errors();

    // Units found one pass after another bring the window's question; a
    // person answers it.
    const auto answer = [&] { answerUnitQuestions(); };
    const std::optional<Bytes> fromKnownDeck = translationOf(knownDeck, music, {0x90, 0x3C, 0x7F}, answer);
    const std::optional<Bytes> fromAskedDeck = translationOf(askedDeck, music, {0x90, 0x3E, 0x7F}, answer);
    const std::optional<Bytes> fromMixer = translationOf(mixer, music, {0x90, 0x40, 0x7F}, answer);
    ASSERT_TRUE(fromKnownDeck && fromAskedDeck && fromMixer) << running.errors() << sequencerListing();
    // Which deck takes which slot is the program's choice; each takes one.
    const std::uint8_t firstSlot = 0x91;
    const std::uint8_t secondSlot = 0x92;
    EXPECT_TRUE(((*fromKnownDeck)[0] == firstSlot && (*fromAskedDeck)[0] == secondSlot) ||
                ((*fromKnownDeck)[0] == secondSlot && (*fromAskedDeck)[0] == firstSlot))
        << "the decks came out with the status bytes " << int((*fromKnownDeck)[0]) << " and "
        << int((*fromAskedDeck)[0]);
    EXPECT_EQ(*fromMixer, (Bytes{0x93, 0x40, 0x7F}));

    // Only the deck without a key was asked: six serial requests and the
    // Identity Request at least.
    EXPECT_GE(firmware.requestsHeard(), 7);
    EXPECT_EQ(knownDeck.received(200ms), Bytes{}) << "a deck known by its serial is not asked";
    EXPECT_EQ(mixer.received(200ms), Bytes{}) << "a mixer known by its serial is not asked";
    const auto mixerIdentity = usbIdentityOfCardWithSerial("QPKV00FF01");
    ASSERT_TRUE(mixerIdentity.has_value()) << "no sound card with the mixer's serial in sysfs";
    EXPECT_EQ(mixerIdentity->friendlyName, "VNX.7m");

    const AppTesting::SlotsShown allBound{{true, true}, {true, true}, {true, true}};
    juce::Image shot;
    EXPECT_TRUE(waitFor(
        [&] {
            answerUnitQuestions();
            return AppTesting::layoutProbeFailures(shot = probe.grab(window), allBound).empty();
        },
        60s));
    VnxTest::saveScreenshot(shot, "program_alsa_three_units.png");
    EXPECT_EQ(AppTesting::layoutProbeFailures(shot, allBound), std::vector<std::string>{});

    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
}

// The window asks whether to restart the preset as the unit comes back, and
// the slot's picture follows once a person has answered. The picture is
// checked only once no box covers the window: a window grabbed under a box
// reads black where the box is.
TEST_F(ProgramAlsaTest, ADeckWhoseCableIsPutBackIsBoundAgainWithoutBeingAsked)
{
    START_PROGRAM_AND_BIND_THE_DECK();

    deck.unplug();
    EXPECT_TRUE(waitFor([&] { return AppTesting::layoutProbeFailures(shot = probe.grab(window), gone).empty(); }, 90s));

    int answered = 0;
    const auto answer = [&] { answered += answerUnitQuestions(); };
    ASSERT_TRUE(deck.plug()) << deck.why();
    // Its notes may come through while the question is still open.
    heard = noteUntilHeard(deck, music, answer);
    ASSERT_FALSE(heard.empty()) << running.errors() << sequencerListing();
    EXPECT_EQ(heard.front(), (Bytes{0x91, 0x3C, 0x7F}));
    EXPECT_EQ(deck.received(200ms), Bytes{}) << "a deck plugged in again is not asked";
    EXPECT_TRUE(waitFor(
        [&] {
            answer();
            return answered > 0 && AppTesting::layoutProbeFailures(shot = probe.grab(window), bound).empty();
        },
        60s));
    VnxTest::saveScreenshot(shot, "program_alsa_deck_put_back.png");
    EXPECT_EQ(answered, 1) << "the window asks once whether to restart the preset";
    EXPECT_EQ(AppTesting::layoutProbeFailures(shot, bound), std::vector<std::string>{}) << running.errors();

    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
}

} // namespace
