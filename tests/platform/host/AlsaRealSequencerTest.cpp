// Checks of the bridge against a real sequencer, with the ALSA tools beside
// it. They need /dev/snd/seq and run only when VNX7_ALSA_CHECK is set: the
// CTest test AlsaRealSequencer sets it, on this machine's sequencer or in a
// virtual machine (scripts/alsa-vm), and so does scripts/check-alsa.sh.

#include "platform/host/AlsaLibSequencer.h"
#include "platform/host/AlsaOutput.h"
#include "platform/host/AlsaSeqBridge.h"
#include "platform/host/HostPortNames.h"
#include "platform/midiworld/VirtualMidiBus.h"
#include "platform/win/ZMidiLib.h"
#include "tests/foundation/AllocationCount.h"
#include "tests/platform/host/AlsaTestSupport.h"
#include "tests/platform/host/UsbMidiGadget.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <cstdlib>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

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

    // Opening a device subscribes our input to its port once the bridge's
    // table holds the device, a moment after the world lists it: what the
    // other program sends to its subscribers before then reaches nobody.
    bool inputSubscribedTo(const OtherProgram& other)
    {
        const snd_seq_addr_t own{static_cast<unsigned char>(seq->clientId()),
                                 static_cast<unsigned char>(bridge->ownPorts().input)};
        return eventually([&] { return seq->subscription(other.address(), own) == 0; });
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
    // The port is a device in and a device out; the world may list one a moment before the other.
    ASSERT_TRUE(eventually(
        [] { return deviceIndex(true, "vnx7 check port") >= 0 && deviceIndex(false, "vnx7 check port") >= 0; }));
    OpenedInput input("vnx7 check port", 64);
    OpenedOutput output("vnx7 check port");
    ASSERT_TRUE(input.isOpen() && output.isOpen());
    ASSERT_TRUE(inputSubscribedTo(other));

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

// A sender's thread, real-time ones among them, allocates nothing on its way
// to the sequencer: not for the first system-exclusive message a fresh client
// sends straight out, nor for any after it.
TEST_F(AlsaRealSequencerTest, SendingStraightOutAllocatesNothingFromTheFirstMessageOn)
{
    if (!ThreadTestSupport::allocationsCanBeCounted())
        GTEST_SKIP() << "allocations cannot be counted without the sanitizer runtime";
    OtherProgram receiver;
    ASSERT_TRUE(receiver.seq);
    std::string why;
    std::unique_ptr<AlsaLibSequencer> sender = AlsaLibSequencer::open("vnx7 sender", why);
    ASSERT_TRUE(sender) << why;
    const int source = sender->createPort("vnx7 sender port", kReadable, SND_SEQ_PORT_TYPE_MIDI_GENERIC);
    ASSERT_GE(source, 0);
    AlsaOutput output(*sender, source, 16384, reports.sink());
    const std::shared_ptr<AlsaOutput::Lane> lane = output.openLane(receiver.address(), "vnx7 check port");

    struct Case {
        const char* what;
        std::vector<LoggedMidiMessage> messages;
    };
    const auto shortMessage = [](const Bytes& bytes) {
        return LoggedMidiMessage::shortMessage(Tr::packShortMessage(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    };
    const Case cases[] = {
        {"the first system exclusive, of four chunks", {LoggedMidiMessage::longMessage(sysEx(1000, 1))}},
        {"short messages", {shortMessage(numbered(1)), shortMessage(numbered(2)), shortMessage({0xB0, 0x07, 0x64})}},
        {"system exclusive shorter and longer than before",
         {LoggedMidiMessage::longMessage(sysEx(6, 2)), LoggedMidiMessage::longMessage(sysEx(3000, 3)),
          LoggedMidiMessage::longMessage(sysEx(257, 4))}},
    };
    std::vector<Bytes> sent;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        long allocations = -1;
        std::thread([&] {
            allocations = ThreadTestSupport::allocationsOf([&] {
                for (const LoggedMidiMessage& message : test.messages)
                    output.send(*lane, message);
            });
        }).join();
        EXPECT_EQ(allocations, 0);
        for (const LoggedMidiMessage& message : test.messages) {
            if (message.isLong) {
                sent.push_back(message.bytes);
            } else {
                const int length = Tr::midiMessageLength(static_cast<std::uint8_t>(message.packed));
                Bytes bytes;
                for (int i = 0; i < length; ++i)
                    bytes.push_back(static_cast<std::uint8_t>(message.packed >> (8 * i)));
                sent.push_back(bytes);
            }
        }
    }
    EXPECT_EQ(receiver.receive(sent.size()), sent);
    EXPECT_EQ(output.waitingEvents(), 0U) << "every message went straight out";
    EXPECT_TRUE(reports.all().empty()) << ::testing::PrintToString(reports.all());
}

// What the kernel refuses, or cannot take now, is gone with the answer: it
// never arrives, and the next event leaves alone.
TEST_F(AlsaRealSequencerTest, AnEventNotTakenLeavesNothingBehindForTheNext)
{
    OtherProgram receiver;
    ASSERT_TRUE(receiver.seq);
    ASSERT_EQ(receiver.seq->setInputPool(10), 0);
    std::string why;
    std::unique_ptr<AlsaLibSequencer> sender = AlsaLibSequencer::open("vnx7 sender", why);
    ASSERT_TRUE(sender) << why;
    const int source = sender->createPort("vnx7 sender port", kReadable, SND_SEQ_PORT_TYPE_MIDI_GENERIC);
    ASSERT_GE(source, 0);
    const auto event = [&](const Bytes& bytes, snd_seq_addr_t to) {
        snd_seq_event_t made;
        snd_seq_ev_clear(&made);
        if (bytes.front() == 0xF0)
            snd_seq_ev_set_sysex(&made, bytes.size(), const_cast<std::uint8_t*>(bytes.data()));
        else
            snd_seq_ev_set_controller(&made, bytes[0] & 0x0F, bytes[1], bytes[2]);
        snd_seq_ev_set_source(&made, source);
        made.dest = to;
        snd_seq_ev_set_direct(&made);
        return made;
    };
    const snd_seq_addr_t nowhere{receiver.address().client, static_cast<unsigned char>(receiver.address().port + 100)};
    const Bytes refusedBytes = sysEx(40, 5); // the event points into them
    snd_seq_event_t refused = event(refusedBytes, nowhere);
    EXPECT_LT(sender->outputDirect(refused), 0) << "no such port";

    // Into the receiver until its pool is full.
    std::vector<Bytes> taken;
    int full = 0;
    for (std::size_t n = 0; n < 100 && full == 0; ++n) {
        const Bytes bytes = n == 0 ? sysEx(40, 6) : Bytes{0xB0, 0x07, static_cast<std::uint8_t>(n)};
        snd_seq_event_t sent = event(bytes, receiver.address());
        const int result = sender->outputDirect(sent);
        if (result >= 0)
            taken.push_back(bytes);
        else
            full = result;
    }
    ASSERT_EQ(full, -EAGAIN);
    const Bytes chunkBytes = sysEx(40, 7);
    snd_seq_event_t chunk = event(chunkBytes, receiver.address());
    EXPECT_LT(sender->outputDirect(chunk), 0) << "no room for a chunk either";
    // The kernel empties a receiver it found full: what it held may be gone,
    // but nothing that was not taken arrives.
    for (const Bytes& arrived : receiver.receive(taken.size(), std::chrono::seconds(1)))
        EXPECT_NE(std::find(taken.begin(), taken.end(), arrived), taken.end()) << ::testing::PrintToString(arrived);

    snd_seq_event_t last = event({0xB0, 0x07, 0x7F}, receiver.address());
    ASSERT_GE(sender->outputDirect(last), 0);
    EXPECT_EQ(receiver.receive(1), (std::vector<Bytes>{{0xB0, 0x07, 0x7F}}));
    EXPECT_TRUE(receiver.receive(1, std::chrono::seconds(1)).empty()) << "nothing more, nothing twice";
}

// ---- the kernel's limits ------------------------------------------------------

// The raw MIDI device behind a snd-virmidi card's port: its card and device
// numbers ("VirMIDI 2-0": 2 and 0), or empty without such a card.
std::string virmidiPortName()
{
    for (const ListedPort& port : aconnectPorts("-o"))
        if (port.name.rfind("VirMIDI ", 0) == 0)
            return port.name;
    return std::string();
}

// What a raw MIDI device's reader got, as amidi dumps it: hex digits, two a
// byte, with line breaks between messages.
Bytes hexBytes(const std::string& text)
{
    Bytes bytes;
    std::string digits;
    for (const char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (std::size_t at = 0; at + 1 < digits.size(); at += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(at, 2), nullptr, 16)));
    return bytes;
}

std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A counter of each substream in a raw MIDI device's status file, by the
// substream's heading: "  Tx bytes     : 1234" under "Output 0" gives
// {"Output 0", 1234} for the counter "Tx bytes".
std::map<std::string, std::uint64_t> substreamCounters(const std::string& status, const std::string& counter)
{
    std::map<std::string, std::uint64_t> counters;
    std::istringstream lines(status);
    std::string line;
    std::string heading;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.front() != ' ') {
            heading = line;
            continue;
        }
        const std::size_t at = line.find(counter);
        const std::size_t colon = at == std::string::npos ? at : line.find(':', at);
        if (colon != std::string::npos)
            counters[heading] = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
    }
    return counters;
}

// The bytes a raw MIDI device's inputs have taken for their readers.
std::uint64_t bytesTakenForReaders(const std::string& status)
{
    std::uint64_t total = 0;
    for (const auto& [input, bytes] : substreamCounters(status, "Rx bytes"))
        total += bytes;
    return total;
}

// The inputs' part of a raw MIDI device's status file.
std::string inputsOf(const std::string& status)
{
    const std::size_t at = status.find("Input");
    return at == std::string::npos ? status : status.substr(at, 600);
}

TEST_F(AlsaRealSequencerTest, ALongSystemExclusiveAndABurstOfNotesReachACardWholeAndInOrder)
{
    const std::string card = virmidiPortName();
    if (card.empty())
        GTEST_SKIP() << "no snd-virmidi card (modprobe snd-virmidi)";
    const std::string numbers = card.substr(8);
    const std::string cardNumber = numbers.substr(0, numbers.find('-'));
    const std::string device = numbers.substr(numbers.find('-') + 1);
    // The card's reader: amidi, until nothing came for a while (its own lines go to the standard error).
    std::future<std::string> dump = std::async(std::launch::async, [&] {
        return output("(timeout 120 amidi -p hw:" + cardNumber + "," + device + " -d -t 5 2>/dev/null)");
    });
    const std::string status = "/proc/asound/card" + cardNumber + "/midi" + device;
    ASSERT_TRUE(eventually([&] { return fileText(status).find("Owner PID") != std::string::npos; }))
        << fileText(status);

    OpenedOutput output(card);
    ASSERT_TRUE(output.isOpen());
    // The card passes a reader nothing until it has started to read, a moment
    // after it opened the device: active sensing, which amidi leaves out of
    // its dump, goes until the card has taken some for it.
    ASSERT_TRUE(eventually(
        [&] {
            output.send({0xFE});
            return bytesTakenForReaders(fileText(status)) > 0;
        },
        TestDeadlines::kEventDeadline, std::chrono::milliseconds(20)))
        << inputsOf(fileText(status));
    Bytes sent = sysEx(40000, 9);
    ASSERT_EQ(output.send(sent), MMSYSERR_NOERROR);
    for (std::size_t n = 0; n < 1000; ++n) {
        const Bytes note = numbered(n, static_cast<std::uint8_t>(n % 16)); // no running status to undo
        ASSERT_EQ(output.send(note), MMSYSERR_NOERROR);
        sent.insert(sent.end(), note.begin(), note.end());
    }
    Bytes arrived = hexBytes(dump.get());
    arrived.erase(std::remove(arrived.begin(), arrived.end(), 0xFE), arrived.end()); // the probes, were they dumped
    std::printf("%zu of %zu bytes reached the card's reader\n", arrived.size(), sent.size());
    EXPECT_EQ(arrived.size(), sent.size()) << inputsOf(fileText(status));
    EXPECT_TRUE(arrived == sent);
    EXPECT_TRUE(reports.all().empty()) << ::testing::PrintToString(reports.all());
}

// The unit's firmware end: everything the machine sends to the unit, read as
// it comes (the gadget's raw MIDI input drops what does not fit its buffer)
// until `expected` bytes are in or nothing came for a while.
Bytes readFromUnit(UsbMidiGadget& unit, std::size_t expected)
{
    Bytes bytes;
    const auto quiet = std::chrono::seconds(20);
    auto lastByte = std::chrono::steady_clock::now();
    while (bytes.size() < expected && std::chrono::steady_clock::now() - lastByte < quiet) {
        const Bytes more = unit.received(std::chrono::milliseconds(500));
        if (more.empty())
            continue;
        bytes.insert(bytes.end(), more.begin(), more.end());
        lastByte = std::chrono::steady_clock::now();
    }
    return bytes;
}

// The bytes a card's raw MIDI output has taken from its buffer and passed on
// (to the USB link for a USB unit), as the kernel counts them: "Tx bytes" of
// substream 0 of the card's device 0; -1 when the kernel does not say.
long cardSentBytes(int card)
{
    const std::map<std::string, std::uint64_t> sent =
        substreamCounters(fileText("/proc/asound/card" + std::to_string(card) + "/midi0"), "Tx bytes");
    const auto first = sent.find("Output 0");
    return first == sent.end() ? -1 : static_cast<long>(first->second);
}

// Times the kernel dropped what did not fit a card's MIDI output buffer.
int kernelOutputOverruns()
{
    return std::atoi(output("dmesg | grep -c 'MIDI output buffer overrun'").c_str());
}

// Whole means: the unit's card took every byte from the program and passed it
// on, the kernel dropped none, and the unit's side got them all, in order.
TEST_F(AlsaRealSequencerTest, ALongSystemExclusiveAndTwentyThousandNotesReachAUsbUnitWholeAndInOrder)
{
    const std::string why = UsbMidiGadget::unavailable();
    if (!why.empty())
        GTEST_SKIP() << why;
    UsbMidiGadget unit("vnx7burst", "VNX.7b", "QPRW0B0B0B");
    ASSERT_TRUE(unit.ok()) << unit.why();
    ASSERT_TRUE(unit.plug()) << unit.why();
    ASSERT_TRUE(eventually([] { return deviceIndex(false, "VNX.7b MIDI 1") >= 0; }, std::chrono::seconds(120)));
    int card = -1;
    for (const AlsaSeqClientInfo& client : seq->clients())
        if (client.name == "VNX.7b")
            card = client.card;
    ASSERT_GE(card, 0) << "the unit's sequencer client has no card";
    const int overrunsBefore = kernelOutputOverruns();
    OpenedOutput output("VNX.7b MIDI 1");
    ASSERT_TRUE(output.isOpen());

    Bytes sent = sysEx(40000, 5);
    for (std::size_t n = 0; n < 20000; ++n) {
        const Bytes note = numbered(n, static_cast<std::uint8_t>(n % 16)); // no running status to undo
        sent.insert(sent.end(), note.begin(), note.end());
    }
    std::future<Bytes> firmware = std::async(std::launch::async, [&] { return readFromUnit(unit, sent.size()); });
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(output.send(Bytes(sent.begin(), sent.begin() + 40000)), MMSYSERR_NOERROR);
    for (std::size_t at = 40000; at < sent.size(); at += 3)
        ASSERT_EQ(output.send(Bytes(sent.begin() + at, sent.begin() + at + 3)), MMSYSERR_NOERROR);
    const auto handed = std::chrono::steady_clock::now();
    const Bytes arrived = firmware.get();
    const auto seconds = [&](auto time) { return std::chrono::duration<double>(time - started).count(); };
    const long passedOn = cardSentBytes(card);
    const UsbMidiGadget::InputStatus unitInput = unit.inputStatus();
    const auto firstDifference = std::mismatch(arrived.begin(), arrived.end(), sent.begin(), sent.end()).first;
    std::printf("the card passed on %ld of %zu bytes; %zu reached the unit in %.1f s (sent in %.2f s); "
                "the unit's input: %zu bytes dropped as full, %zu unread; the first %td bytes as sent\n",
                passedOn, sent.size(), arrived.size(), seconds(std::chrono::steady_clock::now()), seconds(handed),
                unitInput.dropped, unitInput.waiting, firstDifference - arrived.begin());
    EXPECT_EQ(passedOn, static_cast<long>(sent.size()));
    EXPECT_EQ(kernelOutputOverruns(), overrunsBefore);
    EXPECT_EQ(unitInput.dropped, 0U);
    EXPECT_EQ(arrived.size(), sent.size());
    EXPECT_TRUE(arrived == sent) << "the unit got bytes out of order, twice or not at all";
    EXPECT_TRUE(reports.all().empty()) << ::testing::PrintToString(reports.all());
}

TEST_F(AlsaRealSequencerTest, AProgramFoundFullLosesWhatItHeldIsToldSoAndGetsTheRestInOrder)
{
    OtherProgram other;
    ASSERT_TRUE(other.seq);
    ASSERT_EQ(other.seq->setInputPool(50), 0);
    ASSERT_TRUE(eventually([] { return deviceIndex(false, "vnx7 check port") >= 0; }));
    OpenedOutput output("vnx7 check port");
    ASSERT_TRUE(output.isOpen());
    std::vector<Bytes> sent;
    for (std::size_t n = 0; n < 200; ++n) {
        sent.push_back(numbered(n));
        ASSERT_EQ(output.send(sent.back()), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(reports.waitFor({"MIDI output", "could not take more"}));

    // The other program reads only now.
    AlsaMidiDecoder decoder;
    std::vector<Bytes> got;
    int overruns = 0;
    EXPECT_TRUE(eventually([&] {
        snd_seq_event_t* event = nullptr;
        for (int result = 0; result != -EAGAIN;) {
            result = other.seq->input(event);
            if (result == -ENOSPC)
                ++overruns;
            Bytes bytes;
            if (result >= 0 && event != nullptr && decoder.decode(*event, bytes))
                got.push_back(bytes);
        }
        return !got.empty() && got.back() == sent.back();
    }));
    std::printf("the program got %zu of %zu messages and was told of %d overrun(s)\n", got.size(), sent.size(),
                overruns);
    EXPECT_GE(overruns, 1);
    EXPECT_LT(got.size(), sent.size());
    std::size_t at = 0; // in order, none twice
    for (const Bytes& message : got) {
        while (at < sent.size() && sent[at] != message)
            ++at;
        ASSERT_LT(at, sent.size()) << "out of order or twice: " << ::testing::PrintToString(message);
        ++at;
    }
}

TEST_F(AlsaRealSequencerTest, APortAnotherProgramHoldsForItselfCannotBeOpenedAndSaysSo)
{
    OtherProgram sender;
    ASSERT_TRUE(sender.seq);
    // A third program connects the sender's port to its own, exclusively.
    snd_seq_t* raw = nullptr;
    ASSERT_EQ(snd_seq_open(&raw, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
    const int rawPort = snd_seq_create_simple_port(raw, "vnx7 holder", kWritable, SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(rawPort, 0);
    snd_seq_port_subscribe_t* subscription = nullptr;
    snd_seq_port_subscribe_alloca(&subscription);
    const snd_seq_addr_t from = sender.address();
    const snd_seq_addr_t to{static_cast<unsigned char>(snd_seq_client_id(raw)), static_cast<unsigned char>(rawPort)};
    snd_seq_port_subscribe_set_sender(subscription, &from);
    snd_seq_port_subscribe_set_dest(subscription, &to);
    snd_seq_port_subscribe_set_exclusive(subscription, 1);
    ASSERT_EQ(snd_seq_subscribe_port(raw, subscription), 0);

    ASSERT_TRUE(eventually([] { return deviceIndex(true, "vnx7 check port") >= 0; }));
    OpenedInput input("vnx7 check port");
    EXPECT_TRUE(reports.waitFor({"cannot be opened", "another program holds it"}))
        << ::testing::PrintToString(reports.all());
    snd_seq_close(raw);
}

TEST_F(AlsaRealSequencerTest, InputTheKernelDroppedIsNeverJoinedAcrossTheGap)
{
    OtherProgram other;
    ASSERT_TRUE(other.seq);
    ASSERT_TRUE(eventually([] { return deviceIndex(true, "vnx7 check port") >= 0; }));
    OpenedInput input("vnx7 check port", 64);
    ASSERT_TRUE(input.isOpen());
    ASSERT_TRUE(inputSubscribedTo(other));
    const snd_seq_addr_t own{static_cast<unsigned char>(seq->clientId()),
                             static_cast<unsigned char>(bridge->ownPorts().input)};

    // One system-exclusive event of the other program, straight to our input port.
    const auto piece = [&](Bytes bytes) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_sysex(&event, bytes.size(), bytes.data());
        snd_seq_ev_set_source(&event, other.address().port);
        event.dest = own;
        snd_seq_ev_set_direct(&event);
        return other.seq->outputDirect(event);
    };

    // The start of a message, then a clock (which cuts nothing off) that shows the bridge has read it.
    ASSERT_GE(piece({0xF0, 0x01, 0x02}), 0);
    other.send({0xF8});
    ASSERT_TRUE(input.waitForMessages(1));
    // A third program writes far more to our input port than its pool holds,
    // in one go: the kernel marks our input overrun, and our next read finds it emptied.
    snd_seq_t* flood = nullptr;
    ASSERT_EQ(snd_seq_open(&flood, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
    const int floodPort = snd_seq_create_simple_port(flood, "vnx7 flood", kReadable, SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(floodPort, 0);
    snd_seq_set_output_buffer_size(flood, 1 << 22);
    Bytes chunk = sysEx(200, 1);
    for (int i = 0; i < 4000; ++i) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_sysex(&event, chunk.size(), chunk.data());
        snd_seq_ev_set_source(&event, floodPort);
        event.dest = own;
        snd_seq_ev_set_direct(&event);
        snd_seq_event_output(flood, &event);
    }
    const int drained = snd_seq_drain_output(flood);
    std::printf("4,000 events of 200 bytes in one go: drained %d\n", drained);
    ASSERT_TRUE(reports.waitFor({"MIDI input", "the sequencer dropped input"})) << ::testing::PrintToString(reports.all());
    snd_seq_close(flood);

    ASSERT_GE(piece({0x03, 0xF7}), 0); // the rest of the message that was cut off
    other.send({0x90, 0x40, 0x7F});
    ASSERT_TRUE(input.waitForMessages(2));
    EXPECT_EQ(input.messages(), (std::vector<Bytes>{{0xF8}, {0x90, 0x40, 0x7F}}));
}

} // namespace
