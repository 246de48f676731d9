// The real program on a real ALSA sequencer, as a person with a deck on USB
// runs it: the deck is a USB MIDI unit the kernel enumerates (a gadget on the
// dummy host controller, tests/platform/host/UsbMidiGadget.h) and another sequencer
// client reads the program's virtual port. Needs /dev/snd/seq, root and the
// USB gadget modules: the CTest test AlsaRealSequencer runs these in a virtual
// machine that has them (scripts/alsa-vm) and sets VNX7_ALSA_CHECK.

#include "LayoutProbes.h"
#include "RunCommandSupport.h"
#include "tests/platform/host/UsbMidiGadget.h"

#include "platform/host/AlsaLibSequencer.h"
#include "platform/host/AlsaMidiCoder.h"
#include "platform/host/UsbSysfs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include <unistd.h>

namespace {

using AppTesting::ProgramProcess;
using AlsaTesting::UsbMidiGadget;
using AppTesting::waitFor;
using Platform::AlsaLibSequencer;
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

// Not yet dependable: answering the window's unit questions, the deck put back
// is bound again and its notes come through, but in one of two runs the
// window's picture was partly black after the new binding (the slot probes
// read 000000), so the pictures of this case are not yet checked in CI. Run it
// with --gtest_also_run_disabled_tests.
TEST_F(ProgramAlsaTest, DISABLED_ADeckWhoseCableIsPutBackIsBoundAgainWithoutAQuestion)
{
    START_PROGRAM_AND_BIND_THE_DECK();

    deck.unplug();
    EXPECT_TRUE(waitFor([&] { return AppTesting::layoutProbeFailures(shot = probe.grab(window), gone).empty(); }, 90s));

    // The window asks whether to restart the preset as the unit goes and as it
    // comes back; a person answers, and the binding goes on after the answer.
    answerUnitQuestions();
    ASSERT_TRUE(deck.plug()) << deck.why();
    heard = noteUntilHeard(deck, music, [&] { answerUnitQuestions(); });
    ASSERT_FALSE(heard.empty()) << running.errors() << sequencerListing();
    EXPECT_EQ(heard.front(), (Bytes{0x91, 0x3C, 0x7F}));
    EXPECT_EQ(deck.received(200ms), Bytes{}) << "a deck plugged in again is not asked";
    EXPECT_TRUE(waitFor([&] { return AppTesting::layoutProbeFailures(shot = probe.grab(window), bound).empty(); }, 60s));
    EXPECT_EQ(AppTesting::layoutProbeFailures(shot, bound), std::vector<std::string>{}) << running.errors();

    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
}

} // namespace
