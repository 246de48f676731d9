// Checks of the bridge against a real sequencer, with the ALSA tools beside
// it. They need /dev/snd/seq and run only when VNX7_ALSA_CHECK is set: the
// CTest test AlsaRealSequencer sets it, on this machine's sequencer or in a
// virtual machine (scripts/alsa-vm), and so does scripts/check-alsa.sh.

#include "platform/host/AlsaLibSequencer.h"
#include "platform/host/AlsaSeqBridge.h"
#include "platform/host/HostPortNames.h"
#include "platform/midiworld/VirtualMidiBus.h"
#include "platform/win/ZMidiLib.h"
#include "tests/platform/host/AlsaTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace Platform;
using namespace AlsaTesting;
using ThreadTestSupport::eventually;

std::string output(const std::string& command)
{
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        text += buffer;
    pclose(pipe);
    return text;
}

struct ListedPort {
    int client;
    std::string clientName;
    std::string name;
};

// The ports `aconnect -i` or `aconnect -o` lists: those others may read
// from, or write to.
std::vector<ListedPort> aconnectPorts(const char* option)
{
    std::vector<ListedPort> ports;
    std::istringstream lines(output(std::string("aconnect ") + option));
    const std::regex clientLine(R"(^client (\d+): '(.*)' \[.*)");
    const std::regex portLine(R"(^\s+\d+ '(.*)'\s*$)");
    std::string line;
    int client = -1;
    std::string clientName;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, clientLine)) {
            client = std::stoi(match[1]);
            clientName = match[2];
        } else if (client >= 0 && std::regex_match(line, match, portLine)) {
            std::string name = match[1];
            name.erase(name.find_last_not_of(' ') + 1);
            ports.push_back({client, clientName, name});
        }
    }
    return ports;
}

// Whether `aconnect -l` shows a connection from this port of the client to
// another port. aconnect lists a port's connections under it, the ones it
// sends to as "Connecting To:" and those it reads from as "Connected From:".
bool isReadBySomeone(int client, const std::string& portName)
{
    std::istringstream lines(output("aconnect -l"));
    const std::regex portLine(R"(^\s+\d+ '(.*)'\s*$)");
    std::string line;
    bool inClient = false;
    bool atPort = false;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (line.rfind("client ", 0) == 0) {
            inClient = line.rfind("client " + std::to_string(client) + ":", 0) == 0;
            atPort = false;
        } else if (std::regex_match(line, match, portLine)) {
            std::string name = match[1];
            name.erase(name.find_last_not_of(' ') + 1);
            atPort = inClient && name == portName;
        } else if (atPort && line.find("Connecting To:") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Another program on the sequencer: one port both ways that the program uses
// as a device, read and written here.
class OtherProgram {
public:
    OtherProgram()
    {
        std::string why;
        seq = AlsaLibSequencer::open("vnx7 check", why);
        if (!seq)
            return;
        seq->setInputPool(kAlsaLargestInputPool);
        port = seq->createPort("vnx7 check port", kReadable | kWritable,
                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    }

    snd_seq_addr_t address() const
    {
        return snd_seq_addr_t{static_cast<unsigned char>(seq->clientId()), static_cast<unsigned char>(port)};
    }

    // To whoever subscribed to the port, or straight to one port.
    void send(const Bytes& bytes, std::optional<snd_seq_addr_t> to = std::nullopt)
    {
        AlsaMidiEncoder encoder;
        encoder.start(bytes.data(), bytes.size());
        snd_seq_event_t event;
        while (encoder.next(event)) {
            snd_seq_ev_set_source(&event, port);
            if (to)
                event.dest = *to;
            else
                snd_seq_ev_set_subs(&event);
            snd_seq_ev_set_direct(&event);
            while (seq->outputDirect(event) == -EAGAIN)
                std::this_thread::yield();
        }
    }

    // What arrived within the time, joined into messages.
    std::vector<Bytes> receive(std::size_t count, std::chrono::seconds within = std::chrono::seconds(10))
    {
        AlsaMidiDecoder decoder;
        std::vector<Bytes> events;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (joinedMessages(events).size() < count && std::chrono::steady_clock::now() < deadline) {
            std::vector<pollfd> fds = seq->inputDescriptors();
            poll(fds.data(), fds.size(), 100);
            snd_seq_event_t* event = nullptr;
            while (seq->input(event) >= 0 && event != nullptr) {
                Bytes bytes;
                if (decoder.decode(*event, bytes))
                    events.push_back(bytes);
            }
        }
        return joinedMessages(events);
    }

    std::unique_ptr<AlsaLibSequencer> seq;
    int port = -1;
};

class AlsaRealSequencerTest : public MidiWorldTesting::MidiWorldFixture {
protected:
    std::unique_ptr<AlsaLibSequencer> seq;
    std::unique_ptr<AlsaSeqBridge> bridge;
    ReportedLines reports;
    VirtualMidiBus& bus = VirtualMidiBus::instance();

    void SetUp() override
    {
        MidiWorldFixture::SetUp();
        bus.reset();
        if (std::getenv("VNX7_ALSA_CHECK") == nullptr)
            GTEST_SKIP() << "checks a real sequencer: the CTest test AlsaRealSequencer runs them (VNX7_ALSA_CHECK)";
        if (access("/dev/snd/seq", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq)";
        std::string why;
        seq = AlsaLibSequencer::open("VNX.7 Mivano check", why);
        ASSERT_TRUE(seq) << why;
        AlsaSeqBridge::Options options;
        options.report = reports.sink();
        bridge = std::make_unique<AlsaSeqBridge>(*seq, options);
    }

    void TearDown() override
    {
        bridge.reset();
        seq.reset();
        bus.reset();
        MidiWorldFixture::TearDown();
    }
};

TEST_F(AlsaRealSequencerTest, TheDevicesAreThePortsAconnectListsButOurOwn)
{
    for (const bool input : {true, false}) {
        SCOPED_TRACE(input ? "inputs (aconnect -i)" : "outputs (aconnect -o)");
        std::set<std::string> listed;
        for (const ListedPort& port : aconnectPorts(input ? "-i" : "-o"))
            if (port.client != SND_SEQ_CLIENT_SYSTEM && port.client != seq->clientId())
                listed.insert(hostDeviceName(port.name));
        const std::vector<std::string> names = deviceNames(input);
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), listed)
            << "a port aconnect lists that is no MIDI port by its type is left out by design";
        std::printf("%s: %s\n", input ? "inputs" : "outputs", ::testing::PrintToString(names).c_str());
    }
}

TEST_F(AlsaRealSequencerTest, AProgramsPortThatComesAndGoesIsPluggedAndUnplugged)
{
    auto other = std::make_unique<OtherProgram>();
    ASSERT_TRUE(other->seq);
    EXPECT_TRUE(eventually([] { return deviceIndex(true, "vnx7 check port") >= 0; }));
    EXPECT_EQ(interfacePathOf(true, "vnx7 check port"), hostInterfacePath("alsa", "vnx7 check"));
    other.reset();
    EXPECT_TRUE(eventually([] { return deviceIndex(true, "vnx7 check port") < 0; }));
}

TEST_F(AlsaRealSequencerTest, MessagesMakeTheRoundTripThroughAnotherProgram)
{
    OtherProgram other;
    ASSERT_TRUE(other.seq);
    ASSERT_TRUE(eventually([] { return deviceIndex(true, "vnx7 check port") >= 0; }));
    OpenedInput input("vnx7 check port", 64);
    OpenedOutput output("vnx7 check port");
    ASSERT_TRUE(input.isOpen() && output.isOpen());

    const std::vector<Bytes> messages = {{0x90, 0x3C, 0x7F}, {0x90, 0x3C, 0x00}, sysEx(20000, 4), {0xB0, 0x07, 0x64}};
    for (const Bytes& message : messages)
        other.send(message);
    ASSERT_TRUE(input.waitForMessages(messages.size()));
    EXPECT_EQ(input.messages(), messages);

    for (const Bytes& message : messages)
        ASSERT_EQ(output.send(message), MMSYSERR_NOERROR);
    EXPECT_EQ(other.receive(messages.size()), messages);
}

TEST_F(AlsaRealSequencerTest, AVirtualMidiCardFeedsItsDeviceThroughTheKernel)
{
    std::string card;
    for (const ListedPort& port : aconnectPorts("-i"))
        if (port.name.rfind("VirMIDI ", 0) == 0)
            card = port.name; // "VirMIDI 2-0": card 2, device 0
    if (card.empty())
        GTEST_SKIP() << "no snd-virmidi card (modprobe snd-virmidi)";
    const std::string numbers = card.substr(8);
    const std::string hw = "hw:" + numbers.substr(0, numbers.find('-')) + "," + numbers.substr(numbers.find('-') + 1);
    EXPECT_EQ(interfacePathOf(true, card).rfind("\\\\?\\alsa#devices/", 0), 0u) << interfacePathOf(true, card);
    OpenedInput input(card);
    ASSERT_TRUE(input.isOpen());
    output("amidi -p " + hw + " -S '90 3C 7F F0 01 02 03 F7'");
    ASSERT_TRUE(input.waitForMessages(2));
    EXPECT_EQ(input.messages(), (std::vector<Bytes>{{0x90, 0x3C, 0x7F}, {0xF0, 0x01, 0x02, 0x03, 0xF7}}));
}

TEST_F(AlsaRealSequencerTest, AVirtualPortIsSeenAndUsedFromOutside)
{
    bus.addPort({u"Check0100", ZMIDI_SIDE_FROM, u"From VNX7 Check", u""});
    bus.addPort({u"Check0101", ZMIDI_SIDE_TO, u"", u"To VNX7 Check"});
    int fromPort = -1;
    int toPort = -1;
    for (const ListedPort& port : aconnectPorts("-i"))
        if (port.client == seq->clientId() && port.name == "From VNX7 Check")
            fromPort = 1;
    for (const ListedPort& port : aconnectPorts("-o"))
        if (port.client == seq->clientId() && port.name == "To VNX7 Check")
            toPort = 1;
    EXPECT_EQ(fromPort, 1) << "aconnect -i lists the From side";
    EXPECT_EQ(toPort, 1) << "aconnect -o lists the To side";

    for (const AlsaSeqPortInfo& port : seq->ports(seq->clientId())) {
        if (port.name == "From VNX7 Check")
            fromPort = port.address.port;
        if (port.name == "To VNX7 Check")
            toPort = port.address.port;
    }
    const std::string from = std::to_string(seq->clientId()) + ":" + std::to_string(fromPort);
    // aseqdump reads the From side while the program sends on it.
    std::future<std::string> dump = std::async(std::launch::async, [from] { return output("timeout 5 aseqdump -p " + from); });
    const int client = seq->clientId();
    ASSERT_TRUE(eventually([&] { return isReadBySomeone(client, "From VNX7 Check"); }, std::chrono::seconds(5),
                           std::chrono::milliseconds(100)));
    PZMIDI_PORT_INFO info = nullptr;
    ZMidiHandle sending = 0;
    ASSERT_EQ(ZMIDI_GetPortInfo(0, &info), ZMIDI_OK);
    ASSERT_EQ(ZMIDI_Connect(info, &sending), ZMIDI_OK);
    ZMIDI_DestroyInfo(info);
    ASSERT_EQ(ZMIDI_SendShort(sending, 0x7F3C90), ZMIDI_OK);
    const std::string dumped = dump.get();
    EXPECT_NE(dumped.find("Note on"), std::string::npos) << dumped;
    ZMIDI_Disconnect(sending);

    // Another program writes to the To side.
    ZMidiHandle receiving = 0;
    ASSERT_EQ(ZMIDI_GetPortInfo(1, &info), ZMIDI_OK);
    ASSERT_EQ(ZMIDI_Connect(info, &receiving), ZMIDI_OK);
    ZMIDI_DestroyInfo(info);
    OtherProgram other;
    ASSERT_TRUE(other.seq);
    other.send({0xB0, 0x07, 0x64},
               snd_seq_addr_t{static_cast<unsigned char>(seq->clientId()), static_cast<unsigned char>(toPort)});
    std::uint32_t received = 0;
    EXPECT_TRUE(eventually([&] {
        ZMIDIReceiveRecord record{};
        if (ZMIDI_Receive(receiving, &record) == ZMIDI_OK && record.kind == ZMIDI_RECEIVED_SHORT)
            received = record.shortMessage;
        return received != 0;
    }));
    EXPECT_EQ(received, 0x6407B0u);
    ZMIDI_Disconnect(receiving);
}

} // namespace
