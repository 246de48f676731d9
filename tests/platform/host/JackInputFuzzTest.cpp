// The JACK bridge's input against any events another client may send: a
// deterministic randomized run through a real server, the bridge's delivery
// and the world's input, after which the input still works.

#include "tests/platform/host/JackBridgeTestSupport.h"
#include "tests/platform/MidiMessageJoinerRules.h"

#include "platform/win/ZMidiLib.h"

#include <algorithm>
#include <functional>
#include <random>

namespace {

using namespace JackTesting;
using namespace Platform;
using namespace std::chrono_literals;

class JackInputFuzzTest : public JackBridgeFixture {
protected:
    using Arrived = std::function<std::vector<Bytes>()>;

    // The client's port `output` feeds an input of the program whose messages
    // so far `arrived` gives. Events that once kept the input thread busy for
    // ever (a message under running status cut short, alone and after a
    // clock), then any events at all, then numbered notes: the notes all
    // arrive, in order, whatever arrived is whole, and what made no message
    // is reported once under the input's name.
    void sendNoiseThenNotes(JackTestClient& client, const std::string& output, const Arrived& arrived,
                            const std::string& inputName)
    {
        ThreadTestSupport::ErrorCapture errors;
        ASSERT_TRUE(client.send(output, {0xB0, 0x07, 0x11, 0x12}));
        ASSERT_TRUE(client.send(output, {0x90, 0x3C, 0x64, 0xF8, 0x3E}));
        ASSERT_TRUE(client.send(output, {0x80, 0x3C, 0x00}));
        const std::vector<Bytes> first = {{0xB0, 0x07, 0x11}, {0x90, 0x3C, 0x64}, {0xF8}, {0x80, 0x3C, 0x00}};
        ASSERT_TRUE(ThreadTestSupport::eventually([&] { return arrived().size() >= first.size(); }, 60s));
        EXPECT_EQ(arrived(), first);

        std::mt19937 random(18122026);
        auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        for (int count = 0; count < 3000; ++count) {
            Bytes event;
            for (int size = pick(1, 24); size > 0; --size) {
                const std::uint8_t kinds[] = {0x90, 0xB0, 0xC0, 0xF0, 0xF7, 0xF8, 0xF2, 0xF4};
                event.push_back(pick(0, 2) == 0 ? kinds[pick(0, 7)] : static_cast<std::uint8_t>(pick(0, 0xFF)));
            }
            ASSERT_TRUE(client.send(output, event));
        }
        std::vector<Bytes> notes;
        for (int i = 0; i < 300; ++i)
            notes.push_back({0x90, static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>(1 + (i >> 7))});
        for (const Bytes& note : notes)
            ASSERT_TRUE(client.send(output, note));

        std::vector<Bytes> messages;
        ASSERT_TRUE(ThreadTestSupport::eventually(
            [&] {
                messages = arrived();
                return messages.size() >= notes.size() &&
                       std::equal(notes.begin(), notes.end(), messages.end() - static_cast<std::ptrdiff_t>(notes.size()));
            },
            60s))
            << messages.size() << " messages arrived";
        for (const Bytes& message : messages)
            ASSERT_EQ(JoinerTesting::malformed(message, Platform::MidiMessageJoiner::kLongestSysEx), "");
        EXPECT_GT(bridge->counts().dropped, 0u);
        EXPECT_EQ(bridge->counts().lost, 0u);
        EXPECT_TRUE(ThreadTestSupport::eventually([&] { return errors.count() > 0; }, 30s));
        EXPECT_EQ(errors.reports(), std::vector<std::string>{"JACK: MIDI from '" + inputName +
                                                             "' held bytes that made no whole message (cut off, or "
                                                             "too long to keep); they were dropped."});
    }
};

TEST_F(JackInputFuzzTest, AnyEventsToADeviceOfTheProgramLeaveItsInputWorking)
{
    // At most 100 events a cycle, so the bridge's ring never overflows here.
    JackTestClient client(jack(), "Noise", {}, {"midi_out"}, 100);
    ASSERT_TRUE(client.isOpen()) << client.failure();
    ASSERT_TRUE(listed(client.port("midi_out"), true));
    // Buffers enough for every system-exclusive message the noise may hold.
    ProgramInput input(client.port("midi_out"), 2048, 256);
    ASSERT_TRUE(input.isOpen());
    ASSERT_TRUE(connected(client, "from " + client.port("midi_out")));
    sendNoiseThenNotes(client, "midi_out", [&] { return input.messages(); }, client.port("midi_out"));
}

TEST_F(JackInputFuzzTest, AnyEventsToAVirtualPortLeaveItsToSideWorking)
{
    JackTestClient client(jack(), "Noise", {}, {"out"}, 100);
    ASSERT_TRUE(client.isOpen()) << client.failure();
    const ZMIDI_PORT_INFO port{ZMIDI_RECORD_FORMAT, ZMIDI_SIDE_TO, u"Mivano0100", u"", u"To VNX.7 Mivano", 0, 0};
    ASSERT_EQ(ZMIDI_AddPort(&port), ZMIDI_OK);
    PZMIDI_PORT_INFO info = nullptr;
    ASSERT_EQ(ZMIDI_GetPortInfo(ZMIDI_GetPortCount() - 1, &info), ZMIDI_OK);
    ZMidiHandle handle = 0;
    EXPECT_EQ(ZMIDI_Connect(info, &handle), ZMIDI_OK);
    ZMIDI_DestroyInfo(info);
    ASSERT_NE(handle, 0u);
    const std::string to = bridge->clientName() + ":To VNX.7 Mivano";
    ASSERT_TRUE(ThreadTestSupport::eventually([&] { return client.hasPort(to); }, 30s));
    ASSERT_TRUE(client.connect(client.port("out"), to));
    ASSERT_TRUE(settled(client));

    std::vector<Bytes> received;
    std::vector<std::uint8_t> buffer(1 << 16);
    sendNoiseThenNotes(client, "out", [&] {
        ZMIDIReceiveRecord record{};
        record.buffer = buffer.data();
        record.capacity = static_cast<std::uint32_t>(buffer.size());
        while (ZMIDI_Receive(handle, &record) == ZMIDI_OK) {
            if (record.kind == ZMIDI_RECEIVED_SHORT)
                received.push_back(unpacked(record.shortMessage));
            else
                received.emplace_back(buffer.begin(), buffer.begin() + record.byteCount);
        }
        return received;
    }, "To VNX.7 Mivano");
    EXPECT_EQ(ZMIDI_Disconnect(handle), ZMIDI_OK);
}

} // namespace
