/*
 * Pins down how the virtual bus behaves behind the library's functions, so that other tests can
 * rely on it. The tests add ports with the bus's own calls or the library's, connect to them by
 * number, and then send, receive or remove, checking result codes, logs and counters. They cover
 * port records, handles that survive renumbering, the limit on logged messages, the rules for each
 * side, and faults that are injected on request. Records got from the library have to be destroyed
 * and handles disconnected, and the bus keeps count of both.
 */
#include "VirtualMidiBusTestSupport.h"

#include "platform/winbase/MessageWindow.h"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

using namespace Platform;

namespace {

class VirtualMidiBusTest : public VirtualMidiBusTesting::VirtualMidiBusFixture {};

// Counts device-change messages arriving at a window of the test thread.
class DeviceChangeCounter : public Tr::TWndMessageListener {
public:
    // The window is given this object as its listener, and the destructor destroys it, so the
    // window does not outlive what it reports to.
    DeviceChangeCounter() { window = createMessageWindow("bus test", this); }
    ~DeviceChangeCounter() override { destroyMessageWindow(window); }
    void handleMessage(WindowHandle, WindowMessage message, WParam wParam, LParam, bool& handled) override
    {
        // Other messages are left unhandled. Of this one wParam is kept, which tells an added port
        // from a removed one.
        if (message == 0x219) {
            params.push_back(wParam);
            handled = true;
        }
    }
    WindowHandle window;
    std::vector<WParam> params;
};

TEST_F(VirtualMidiBusTest, RecordsDescribeThePortsInBusOrder)
{
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"A0100", ZMIDI_SIDE_FROM, u"A")));
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"B0100", ZMIDI_SIDE_BOTH, u"B")));
    ASSERT_EQ(2u, ZMIDI_GetPortCount());

    PZMIDI_PORT_INFO first = nullptr;
    PZMIDI_PORT_INFO second = nullptr;
    ASSERT_EQ(ZMIDI_OK, ZMIDI_GetPortInfo(0, &first));
    ASSERT_EQ(ZMIDI_OK, ZMIDI_GetPortInfo(1, &second));
    EXPECT_EQ(std::u16string(u"A0100"), first->portId);
    EXPECT_EQ(ZMIDI_SIDE_FROM, first->directionMask);
    EXPECT_EQ(std::u16string(u"From A"), first->fromName);
    // A port without a To side has a null name there, not an empty one, so a caller must test the
    // pointer before using it.
    EXPECT_EQ(nullptr, first->toName);
    EXPECT_EQ(std::u16string(u"To B"), second->toName);
    EXPECT_NE(first->portKey, second->portKey);
    // Two records were handed out and not yet given back. Each ZMIDI_GetPortInfo that succeeds
    // needs one ZMIDI_DestroyInfo.
    EXPECT_EQ(2u, bus().liveInfoRecords());
    ZMIDI_DestroyInfo(first);
    ZMIDI_DestroyInfo(second);
    EXPECT_EQ(0u, bus().liveInfoRecords());

    // This record was given back already, so the call must count as a stray one.
    ZMIDI_DestroyInfo(second);
    EXPECT_EQ(1u, bus().strayDestroyCalls());

    PZMIDI_PORT_INFO none = nullptr;
    // Numbers start at 0, so with two ports 2 is the first invalid one. The pointer must stay
    // null, as there is no record to destroy.
    EXPECT_EQ(ZMIDI_ERR_NO_SUCH_PORT, ZMIDI_GetPortInfo(2, &none));
    EXPECT_EQ(nullptr, none);
}

TEST_F(VirtualMidiBusTest, AConnectionStaysWithItsPortWhenTheBusRenumbers)
{
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"A0100", ZMIDI_SIDE_BOTH, u"A")));
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"B0100", ZMIDI_SIDE_BOTH, u"B")));

    // A record taken while B was number 1 still connects B after A went.
    PZMIDI_PORT_INFO info = nullptr;
    ASSERT_EQ(ZMIDI_OK, ZMIDI_GetPortInfo(1, &info));
    // B moves from number 1 to number 0. The record taken before still has to lead to B, so
    // connecting goes by the port and not by its number.
    ASSERT_TRUE(bus().removePort(u"A0100"));
    ZMidiHandle handle = 0;
    ASSERT_EQ(ZMIDI_OK, ZMIDI_Connect(info, &handle));
    ZMIDI_DestroyInfo(info);

    // A port inserted in front moves B again; the handle still sends to B.
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"C0100", ZMIDI_SIDE_BOTH, u"C"), 0));
    ASSERT_EQ(ZMIDI_OK, ZMIDI_SendShort(handle, 0x7F4090));
    EXPECT_EQ(std::vector<VirtualMidiBus::Message>{VirtualMidiBus::Message::shortMessage(0x7F4090)},
              bus().readFrom(u"B0100"));
    EXPECT_TRUE(bus().readFrom(u"C0100").empty());

    // A record of a port that is gone connects nothing.
    ASSERT_EQ(ZMIDI_OK, ZMIDI_GetPortInfo(0, &info));
    ASSERT_TRUE(bus().removePort(u"C0100"));
    ZMidiHandle stale = 0;
    EXPECT_EQ(ZMIDI_ERR_NO_SUCH_PORT, ZMIDI_Connect(info, &stale));
    // A failed connect leaves the handle at 0, which the library does not accept as a handle.
    EXPECT_EQ(0u, stale);
    ZMIDI_DestroyInfo(info);
    EXPECT_EQ(ZMIDI_OK, ZMIDI_Disconnect(handle));
}

TEST_F(VirtualMidiBusTest, ABoundedFromSideKeepsTheNewestMessagesAndCountsAll)
{
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"A0100", ZMIDI_SIDE_FROM, u"A")));
    // Set between the two additions, so that one port exists before the limit and the other is
    // made after it.
    bus().setFromLimit(2);
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"B0100", ZMIDI_SIDE_FROM, u"B")));
    const ZMidiHandle a = connectNumber(0);
    const ZMidiHandle b = connectNumber(1);
    // Sends 0x90, 0x190, 0x290 and 0x390. With the long message that follows, A has sent five,
    // numbered 0 to 4, and keeps the last two.
    for (std::uint32_t i = 0; i < 4; ++i)
        ASSERT_EQ(ZMIDI_OK, ZMIDI_SendShort(a, 0x90 | (i << 8)));
    const std::uint8_t sysex[] = {0xF0, 0x01, 0xF7};
    ASSERT_EQ(ZMIDI_OK, ZMIDI_SendLong(a, sysex, sizeof sysex));
    ASSERT_EQ(ZMIDI_OK, ZMIDI_SendShort(b, 0xF8));
    ASSERT_EQ(ZMIDI_OK, ZMIDI_SendShort(b, 0xFA));
    ASSERT_EQ(ZMIDI_OK, ZMIDI_SendShort(b, 0xFC));

    using Message = VirtualMidiBus::Message;
    EXPECT_EQ(bus().readFrom(u"A0100"), (std::vector<Message>{Message::shortMessage(0x390),
                                                               Message::longMessage({0xF0, 0x01, 0xF7})}));
    EXPECT_EQ(bus().readFrom(u"B0100"), (std::vector<Message>{Message::shortMessage(0xFA), Message::shortMessage(0xFC)}))
        << "a port made after the limit keeps it too";
    // The last argument is a wait of 0, so the answer is what holds now: five have been sent,
    // though two are still kept.
    EXPECT_TRUE(bus().waitFromCount(u"A0100", 5, 0)) << "the count is of messages ever sent";
    EXPECT_FALSE(bus().waitFromCount(u"A0100", 6, 0));

    // Read from a place: what was dropped is skipped and says so.
    std::optional<VirtualMidiBus::FromStretch> stretch = bus().readFromSince(u"A0100", 1, 10);
    ASSERT_TRUE(stretch);
    EXPECT_EQ(stretch->first, 3u);
    EXPECT_EQ(stretch->sent, 5u);
    EXPECT_EQ(stretch->messages, bus().readFrom(u"A0100"));
    // Message 4 is still kept, so the stretch starts exactly where it was asked to and holds the
    // long message alone.
    stretch = bus().readFromSince(u"A0100", 4, 10);
    ASSERT_TRUE(stretch);
    EXPECT_EQ(stretch->first, 4u);
    EXPECT_EQ(stretch->messages, std::vector<Message>{Message::longMessage({0xF0, 0x01, 0xF7})});
    // No port has this id, which gives no stretch at all rather than an empty one.
    EXPECT_FALSE(bus().readFromSince(u"C0100", 0, 10));

    bus().clearFrom(u"A0100");
    EXPECT_TRUE(bus().readFrom(u"A0100").empty());
    EXPECT_TRUE(bus().waitFromCount(u"A0100", 5, 0)) << "clearing forgets messages, not how many were sent";
    EXPECT_EQ(ZMIDI_OK, ZMIDI_Disconnect(a));
    EXPECT_EQ(ZMIDI_OK, ZMIDI_Disconnect(b));

    bus().reset();
    // The limit belongs to the bus and not to a port, so reset must put it back or it would carry
    // over to later use.
    EXPECT_EQ(bus().getFromLimit(), MidiMessageLog::kUnlimited);
}

TEST_F(VirtualMidiBusTest, APortTakesOneConnectionPerSide)
{
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"A0100", ZMIDI_SIDE_TO, u"A")));
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"B0100", ZMIDI_SIDE_BOTH, u"B")));
    // Fetches a fresh record for each try and destroys it whether or not the connect succeeded, so
    // that a refusal leaves nothing behind. The caller gets the code and, on success, the handle.
    auto tryConnect = [](std::uint32_t number, ZMidiHandle& handle) {
        PZMIDI_PORT_INFO info = nullptr;
        EXPECT_EQ(ZMIDI_OK, ZMIDI_GetPortInfo(number, &info));
        const std::uint32_t code = ZMIDI_Connect(info, &handle);
        ZMIDI_DestroyInfo(info);
        return code;
    };
    ZMidiHandle first = 0;
    ZMidiHandle second = 0;
    ASSERT_EQ(ZMIDI_OK, tryConnect(0, first));
    EXPECT_EQ(ZMIDI_ERR_ALREADY_CONNECTED, tryConnect(0, second));
    EXPECT_EQ(0u, second);
    ASSERT_EQ(ZMIDI_OK, ZMIDI_Disconnect(first));
    ASSERT_EQ(ZMIDI_OK, tryConnect(0, second)) << "free again once the first let go";

    ZMidiHandle reader = 0;
    ZMidiHandle writer = 0;
    ZMidiHandle third = 0;
    ASSERT_EQ(ZMIDI_OK, tryConnect(1, reader));
    ASSERT_EQ(ZMIDI_OK, tryConnect(1, writer)) << "a port with both sides takes two";
    EXPECT_EQ(ZMIDI_ERR_ALREADY_CONNECTED, tryConnect(1, third));
    // Counts second on port A and reader and writer on port B. The refused tries added no handle.
    EXPECT_EQ(3u, bus().openHandleCount());
    for (ZMidiHandle h : {second, reader, writer})
        EXPECT_EQ(ZMIDI_OK, ZMIDI_Disconnect(h));
}

// The sides are named from the view of the program that connects: through a From side it sends,
// through a To side it receives. Each wrong use has its own code, and an unknown or closed handle
// has another.
TEST_F(VirtualMidiBusTest, SidesDecideWhatAConnectionMayDo)
{
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"F", ZMIDI_SIDE_FROM, u"F")));
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"T", ZMIDI_SIDE_TO, u"T")));
    const ZMidiHandle from = connectNumber(0);
    const ZMidiHandle to = connectNumber(1);
    std::uint8_t buffer[16];
    // The last field is the size of the buffer, which the library needs to know before it stores a
    // long message.
    ZMIDIReceiveRecord record{0, 0, 0, buffer, 0, sizeof buffer};

    EXPECT_EQ(ZMIDI_ERR_NOT_INPUT, ZMIDI_Receive(from, &record));
    EXPECT_EQ(ZMIDI_ERR_NOT_OUTPUT, ZMIDI_SendShort(to, 0x90));
    const std::uint8_t sysex[] = {0xF0, 0x01, 0xF7};
    EXPECT_EQ(ZMIDI_ERR_NOT_OUTPUT, ZMIDI_SendLong(to, sysex, 3));
    EXPECT_EQ(ZMIDI_OK, ZMIDI_SendLong(from, sysex, 3));
    EXPECT_FALSE(bus().writeShort(u"F", 0x90)); // no To side
    EXPECT_EQ(ZMIDI_ERR_INVALID_HANDLE, ZMIDI_SendShort(0, 0x90));
    ZMIDI_Disconnect(from);
    ZMIDI_Disconnect(to);
    // The handle was closed two lines above, so closing it again is an error and must not disturb
    // the count of open handles.
    EXPECT_EQ(ZMIDI_ERR_INVALID_HANDLE, ZMIDI_Disconnect(from));
    EXPECT_EQ(0u, bus().openHandleCount());
}

TEST_F(VirtualMidiBusTest, ReceiveHandsOutWhatOtherProgramsWrote)
{
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"T", ZMIDI_SIDE_TO, u"T")));
    EXPECT_FALSE(bus().writeShort(u"T", 0x90)) << "nobody connected: dropped";
    const ZMidiHandle handle = connectNumber(0);
    std::uint8_t buffer[4];
    ZMIDIReceiveRecord record{0, 0, 0, buffer, 0, sizeof buffer};

    // Also shows that the message written before the connection was dropped and not kept for the
    // first reader.
    EXPECT_EQ(ZMIDI_ERR_NO_DATA, ZMIDI_Receive(handle, &record));

    ASSERT_TRUE(bus().writeShort(u"T", 0x004080));
    ASSERT_TRUE(bus().writeLong(u"T", {0xF0, 0x7E, 0xF7}));
    // Five bytes for a buffer of four. The write succeeds, and the size matters when the message
    // is received.
    ASSERT_TRUE(bus().writeLong(u"T", {0xF0, 1, 2, 3, 0xF7})); // longer than the buffer
    ASSERT_TRUE(bus().writeShort(u"T", 0xFE));

    ASSERT_EQ(ZMIDI_OK, ZMIDI_Receive(handle, &record));
    EXPECT_EQ(ZMIDI_RECEIVED_SHORT, record.kind);
    EXPECT_EQ(0x004080u, record.shortMessage);
    ASSERT_EQ(ZMIDI_OK, ZMIDI_Receive(handle, &record));
    EXPECT_EQ(ZMIDI_RECEIVED_LONG, record.kind);
    ASSERT_EQ(3u, record.byteCount);
    EXPECT_EQ(0x7E, buffer[1]);
    // The message that does not fit is taken off the queue all the same: the next receive gives
    // 0xFE, not the long message again. A reader can go on after this error but has lost that
    // message.
    EXPECT_EQ(ZMIDI_ERR_BUFFER_TOO_SMALL, ZMIDI_Receive(handle, &record));
    ASSERT_EQ(ZMIDI_OK, ZMIDI_Receive(handle, &record));
    EXPECT_EQ(0xFEu, record.shortMessage);
    ZMIDI_Disconnect(handle);
}

TEST_F(VirtualMidiBusTest, DisconnectWakesAWaitingReceive)
{
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"T", ZMIDI_SIDE_TO, u"T")));
    // Far longer than the 10 seconds allowed below, so a receive that comes back in time was woken
    // and did not simply run out of waiting.
    bus().setReceiveWaitMillis(60000);
    const ZMidiHandle handle = connectNumber(0);
    std::promise<std::uint32_t> result;
    // The receive blocks, so it needs a thread of its own. The promise carries its result code
    // back, and the test can wait for that with a time limit, which join does not offer.
    std::thread receiver([&] {
        std::uint8_t buffer[4];
        ZMIDIReceiveRecord record{0, 0, 0, buffer, 0, sizeof buffer};
        result.set_value(ZMIDI_Receive(handle, &record));
    });
    // Disconnect only once the receiver is inside its wait.
    while (bus().receiveCalls() == 0)
        std::this_thread::yield();
    ASSERT_EQ(ZMIDI_OK, ZMIDI_Disconnect(handle));
    auto future = result.get_future();
    ASSERT_EQ(std::future_status::ready, future.wait_for(std::chrono::seconds(10)));
    // The handle was closed while the call was waiting on it, so the call reports it as invalid
    // and not as having no data.
    EXPECT_EQ(ZMIDI_ERR_INVALID_HANDLE, future.get());
    receiver.join();
}

TEST_F(VirtualMidiBusTest, AddingAndRemovingBroadcastsADeviceChange)
{
    DeviceChangeCounter counter;
    ZMIDI_PORT_INFO record{ZMIDI_RECORD_FORMAT, ZMIDI_SIDE_FROM, u"Mivano0100", u"From X", nullptr, 0, 0};
    ASSERT_EQ(ZMIDI_OK, ZMIDI_AddPort(&record));
    ASSERT_TRUE(bus().findPort(u"Mivano0100").has_value());
    // Lets the window receive what is waiting for it, so the counter has to be read after this.
    dispatchPending();
    ASSERT_EQ(1u, counter.params.size());
    EXPECT_EQ(0x8000u, counter.params[0]);

    const ZMidiHandle handle = connectNumber(0);
    PZMIDI_PORT_INFO info = nullptr;
    // Fetched once and used for both tries at removal, the refused one and the one that succeeds.
    ASSERT_EQ(ZMIDI_OK, ZMIDI_GetPortInfo(0, &info));
    // A refused removal changes nothing and must send no message, which is why two messages are
    // expected in the end and not three.
    EXPECT_EQ(ZMIDI_ERR_STILL_CONNECTED, ZMIDI_RemovePort(info));
    ZMIDI_Disconnect(handle);
    ASSERT_EQ(ZMIDI_OK, ZMIDI_RemovePort(info));
    ZMIDI_DestroyInfo(info);
    EXPECT_EQ(0u, ZMIDI_GetPortCount());
    dispatchPending();
    ASSERT_EQ(2u, counter.params.size());
    EXPECT_EQ(0x8004u, counter.params[1]);
    EXPECT_EQ(2u, bus().deviceChangeCount());
}

TEST_F(VirtualMidiBusTest, AddPortRefusesUnusableRecords)
{
    struct Case {
        const char16_t* id;
        std::uint32_t mask;
        const char16_t* from;
        const char16_t* to;
        std::uint32_t expected;
    };
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"Taken", ZMIDI_SIDE_BOTH, u"T")));
    // Mask 1 needs a From name and mask 2 a To name, and a name for the other side does not make
    // up for a missing one. Masks 0 and 4 name neither side. The last row is well formed and fails
    // because the id is in use.
    const Case cases[] = {
        {u"", 1, u"From A", nullptr, ZMIDI_ERR_INVALID_PARAMETER},
        {u"A", 0, u"From A", nullptr, ZMIDI_ERR_INVALID_PARAMETER},
        {u"A", 4, u"From A", nullptr, ZMIDI_ERR_INVALID_PARAMETER},
        {u"A", 1, nullptr, u"To A", ZMIDI_ERR_INVALID_PARAMETER},
        {u"A", 2, u"From A", nullptr, ZMIDI_ERR_INVALID_PARAMETER},
        {u"Taken", 1, u"From A", nullptr, ZMIDI_ERR_ALREADY_EXISTS},
    };
    for (const Case& c : cases) {
        ZMIDI_PORT_INFO record{ZMIDI_RECORD_FORMAT, c.mask, c.id, c.from, c.to, 0, 0};
        EXPECT_EQ(c.expected, ZMIDI_AddPort(&record)) << "mask " << c.mask;
    }
    // Just the port added at the start: a refused record must not leave a port behind.
    EXPECT_EQ(1u, ZMIDI_GetPortCount());

    bus().setBusInstalled(false);
    // The record itself is in order, so the refusal below is due to the bus alone. The same record
    // is accepted once the driver is installed.
    ZMIDI_PORT_INFO good{ZMIDI_RECORD_FORMAT, 1, u"A", u"From A", nullptr, 0, 0};
    EXPECT_EQ(ZMIDI_ERR_BUS_CONNECT, ZMIDI_AddPort(&good));
    EXPECT_EQ(0u, ZMIDI_IsBusInstalled());
    std::uint32_t unused = 7;
    EXPECT_EQ(ZMIDI_OK, ZMIDI_InstallBusDriver(u"/drivers/zelvarbus.inf", &unused));
    EXPECT_EQ(1u, ZMIDI_IsBusInstalled());
    EXPECT_EQ(ZMIDI_OK, ZMIDI_AddPort(&good));
}

TEST_F(VirtualMidiBusTest, InjectedErrorsHitOnlyTheirCallsAndRunOut)
{
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"P", ZMIDI_SIDE_BOTH, u"P")));
    // The count of 2 makes two calls fail and lets the third through.
    bus().injectError(VirtualMidiBus::Call::GetPortInfo, ZMIDI_ERR_IO, 2);
    // A count of -1 does not run out: it holds until clearInjectedErrors. It is set before the
    // connect, which must succeed nevertheless, as the error is tied to SendShort.
    bus().injectError(VirtualMidiBus::Call::SendShort, ZMIDI_ERR_NO_RESOURCES, -1);
    PZMIDI_PORT_INFO info = nullptr;
    EXPECT_EQ(ZMIDI_ERR_IO, ZMIDI_GetPortInfo(0, &info));
    EXPECT_EQ(ZMIDI_ERR_IO, ZMIDI_GetPortInfo(0, &info));
    ASSERT_EQ(ZMIDI_OK, ZMIDI_GetPortInfo(0, &info));
    ZMidiHandle handle = 0;
    ASSERT_EQ(ZMIDI_OK, ZMIDI_Connect(info, &handle));
    ZMIDI_DestroyInfo(info);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ZMIDI_ERR_NO_RESOURCES, ZMIDI_SendShort(handle, 0x90));
    bus().clearInjectedErrors();
    EXPECT_EQ(ZMIDI_OK, ZMIDI_SendShort(handle, 0x90));
    ZMIDI_Disconnect(handle);
}

TEST_F(VirtualMidiBusTest, OversizeInjectionReportsMoreBytesThanTheBufferButStoresNoMore)
{
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"T", ZMIDI_SIDE_TO, u"T")));
    const ZMidiHandle handle = connectNumber(0);
    std::uint8_t buffer[8] = {};
    // Declares 4 bytes although the buffer has 8, so the zeros after the fourth show whether
    // anything was written too far.
    ZMIDIReceiveRecord record{0, 0, 0, buffer, 0, 4};
    bus().injectOversizeByteCount(100);
    ASSERT_TRUE(bus().writeLong(u"T", {0xF0, 1, 2, 3, 4, 5, 0xF7}));
    ASSERT_EQ(ZMIDI_OK, ZMIDI_Receive(handle, &record));
    // The 4 bytes the record allows plus the injected 100. Code that trusts byteCount would read
    // past its buffer, which is the case this injection makes testable.
    EXPECT_EQ(104u, record.byteCount);
    // The message has the value 4 at this index, so a copy that went too far would leave something
    // other than 0.
    EXPECT_EQ(0, buffer[4]);
    ZMIDI_Disconnect(handle);
}

TEST_F(VirtualMidiBusTest, CallsWhileTheLibraryIsAbsentAreCounted)
{
    bus().setLibraryPresent(false);
    EXPECT_FALSE(zmidiLibraryLoadable());
    EXPECT_EQ(0u, ZMIDI_GetPortCount());
    EXPECT_EQ(0u, ZMIDI_GetVersion());
    // ZMIDI_GetPortCount and ZMIDI_GetVersion make the two. Asking whether the library can be
    // loaded does not count, so a caller may do that first.
    EXPECT_EQ(2u, bus().callsWhileAbsent());
    bus().setLibraryPresent(true);
    EXPECT_TRUE(zmidiLibraryLoadable());
    EXPECT_EQ(0x1001u, ZMIDI_GetVersion());
    bus().setVersion(0x1000);
    EXPECT_EQ(0x1000u, ZMIDI_GetVersion());
    // Calls made since the library came back have not raised the count, and its return has not
    // cleared it.
    EXPECT_EQ(2u, bus().callsWhileAbsent());
}

TEST_F(VirtualMidiBusTest, ARemovedPortDropsItsConnections)
{
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"P", ZMIDI_SIDE_BOTH, u"P")));
    const ZMidiHandle handle = connectNumber(0);
    ASSERT_TRUE(bus().removePort(u"P"));
    // The handle was never disconnected, but it went with its port. Its owner learns of that from
    // the next call.
    EXPECT_EQ(ZMIDI_ERR_INVALID_HANDLE, ZMIDI_SendShort(handle, 0x90));
    EXPECT_EQ(0u, bus().openHandleCount());
    // The port is already gone, so a second removal reports failure.
    EXPECT_FALSE(bus().removePort(u"P"));
}

} // namespace
