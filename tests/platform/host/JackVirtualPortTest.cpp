// The program's virtual ports as other JACK clients see and use them.

#include "tests/platform/host/JackBridgeTestSupport.h"

#include "platform/win/ZMidiLib.h"

namespace {

using namespace JackTesting;
using namespace Platform;
using namespace std::chrono_literals;

// Checks virtual ports from both ends: the program's side through the ZMIDI calls or the bus, the
// JACK side through a second client that looks ports up by full name. The first test carries MIDI
// in both directions over one two-sided port and then removes it; the second compares one-sided
// and two-sided ports and involves no traffic. Ports appear and vanish on the server some time
// after the call that asks for it, so the tests poll for them before connecting or judging.
class JackVirtualPortTest : public JackBridgeFixture {
protected:
    // Makes the port as the program does, and connects to it.
    ZMidiHandle addAndConnect(const char16_t* id, std::uint32_t sides, const char16_t* fromName, const char16_t* toName)
    {
        const ZMIDI_PORT_INFO port{ZMIDI_RECORD_FORMAT, sides, id, fromName, toName, 0, 0};
        EXPECT_EQ(ZMIDI_AddPort(&port), ZMIDI_OK);
        PZMIDI_PORT_INFO info = nullptr;
        // Takes the port just added to be the last in the list, so nothing else may add one
        // between these calls.
        EXPECT_EQ(ZMIDI_GetPortInfo(ZMIDI_GetPortCount() - 1, &info), ZMIDI_OK);
        ZMidiHandle handle = 0;
        EXPECT_EQ(ZMIDI_Connect(info, &handle), ZMIDI_OK);
        ZMIDI_DestroyInfo(info);
        return handle;
    }

    // What the program receives on its connection, until `count` messages came.
    static std::vector<Bytes> receive(ZMidiHandle handle, std::size_t count)
    {
        std::vector<Bytes> got;
        std::vector<std::uint8_t> buffer(1 << 16);
        // The result of the wait is dropped on purpose of the return value: after 30 seconds the
        // caller gets whatever came, and its comparison shows what is missing.
        ThreadTestSupport::eventually(
            [&] {
                ZMIDIReceiveRecord record{};
                record.buffer = buffer.data();
                record.capacity = static_cast<std::uint32_t>(buffer.size());
                // Empties the queue on each poll, so the result can hold more than `count`
                // messages; a surplus then fails the caller's equality check.
                while (ZMIDI_Receive(handle, &record) == ZMIDI_OK) {
                    if (record.kind == ZMIDI_RECEIVED_SHORT)
                        got.push_back(unpacked(record.shortMessage));
                    else
                        got.emplace_back(buffer.begin(), buffer.begin() + record.byteCount);
                }
                return got.size() >= count;
            },
            30s);
        return got;
    }
};

TEST_F(JackVirtualPortTest, AVirtualPortIsAPairOfJackPortsThatOtherClientsSeeAndUse)
{
    JackTestClient music(jack(), "Music", {"in"}, {"out"});
    ASSERT_TRUE(music.isOpen()) << music.failure();
    const ZMidiHandle handle = addAndConnect(u"Mivano0100", ZMIDI_SIDE_BOTH, u"From VNX.7 Mivano", u"To VNX.7 Mivano");
    ASSERT_NE(handle, 0u);
    const std::string from = bridge->clientName() + ":From VNX.7 Mivano";
    const std::string to = bridge->clientName() + ":To VNX.7 Mivano";
    ASSERT_TRUE(ThreadTestSupport::eventually([&] { return music.hasPort(from) && music.hasPort(to); }, 30s));
    ASSERT_TRUE(music.connect(from, music.port("in")));
    ASSERT_TRUE(music.connect(music.port("out"), to));
    // A new connection holds only from the cycle after next, so events sent earlier could miss the
    // other client.
    ASSERT_TRUE(music.waitForCycles(3));

    // What the program sends on the From side, the other client reads.
    Bytes sysEx(4096, 0x11);
    sysEx.front() = 0xF0;
    sysEx.back() = 0xF7;
    // The status is in the lowest byte: 0x7F3C91 goes out as 91 3C 7F. The long message between
    // two short ones shows that order is kept across both kinds of send.
    EXPECT_EQ(ZMIDI_SendShort(handle, 0x7F3C91), ZMIDI_OK);
    EXPECT_EQ(ZMIDI_SendLong(handle, sysEx.data(), static_cast<std::uint32_t>(sysEx.size())), ZMIDI_OK);
    EXPECT_EQ(ZMIDI_SendShort(handle, 0x403C81), ZMIDI_OK);
    ASSERT_TRUE(music.waitForCount("in", 3)) << music.received("in").size();
    std::vector<Bytes> read;
    for (const auto& event : music.received("in"))
        read.push_back(event.bytes);
    EXPECT_EQ(read, (std::vector<Bytes>{{0x91, 0x3C, 0x7F}, sysEx, {0x81, 0x3C, 0x40}}));

    // What the other client writes arrives on the To side.
    const std::vector<Bytes> written = {{0xB0, 0x07, 0x40}, {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}, {0xC0, 0x03}};
    for (const Bytes& bytes : written)
        ASSERT_TRUE(music.send("out", bytes));
    // Compares content and order, and the lengths too: the program change must come back as two
    // bytes, without a padding zero.
    EXPECT_EQ(receive(handle, written.size()), written);

    // Taken away by the program, the pair is gone from JACK.
    EXPECT_EQ(ZMIDI_Disconnect(handle), ZMIDI_OK);
    // The names are null here; the id alone tells which port to remove.
    const ZMIDI_PORT_INFO port{ZMIDI_RECORD_FORMAT, ZMIDI_SIDE_BOTH, u"Mivano0100", nullptr, nullptr, 0, 0};
    EXPECT_EQ(ZMIDI_RemovePort(const_cast<PZMIDI_PORT_INFO>(&port)), ZMIDI_OK);
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return !music.hasPort(from) && !music.hasPort(to); }, 30s));
}

TEST_F(JackVirtualPortTest, APortWithOneSideIsOneJackPortAndSeveralPortsAreSeveralPairs)
{
    JackTestClient music(jack(), "Music", {"in"}, {"out"});
    ASSERT_TRUE(music.isOpen()) << music.failure();
    bus.addPort({u"Out1", ZMIDI_SIDE_FROM, u"From Only", u""});
    bus.addPort({u"In1", ZMIDI_SIDE_TO, u"", u"To Only"});
    bus.addPort({u"Both", ZMIDI_SIDE_BOTH, u"From Both", u"To Both"});
    const std::string client = bridge->clientName() + ":";
    ASSERT_TRUE(ThreadTestSupport::eventually(
        [&] {
            return music.hasPort(client + "From Only") && music.hasPort(client + "To Only") &&
                   music.hasPort(client + "From Both") && music.hasPort(client + "To Both");
        },
        30s));
    // Absence proves something only once the bridge has no work left; before that, a wrong extra
    // port might merely be late.
    ASSERT_TRUE(bridge->waitUntilSettled(30s));
    EXPECT_FALSE(music.hasPort(client + "To Only (2)"));
    EXPECT_FALSE(music.hasPort(client + "From Only (2)"));
    // None of them is a device of the program.
    EXPECT_EQ(world.deviceCount(true), 1u);
    EXPECT_EQ(world.deviceCount(false), 1u);

    bus.removePort(u"Both");
    EXPECT_TRUE(ThreadTestSupport::eventually(
        [&] { return !music.hasPort(client + "From Both") && !music.hasPort(client + "To Both"); }, 30s));
    // Removing one port must leave the others in place.
    EXPECT_TRUE(music.hasPort(client + "From Only"));
}

} // namespace
