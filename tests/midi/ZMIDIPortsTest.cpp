/*
 * Opens input and output port objects on a simulated virtual MIDI bus and checks delivery,
 * sending, closing and failure handling. An input is made from a descriptor, opened, which starts
 * its receive thread, and then started, which lets messages through to the data listener. Messages
 * and errors arrive on that thread, so tests wait on the recorders or poll bus counters before
 * they look at results. Teardown destroys the ports and then demands that the bus has no open
 * handles or unreleased records, so each test also checks for leaks.
 */
#include "ZMidiTestSupport.h"

#include "foundation/Exception.h"
#include "midi/EZMIDIError.h"
#include "midi/MidiDeviceDescriptor.h"
#include "midi/TMidiDeviceErrorListener.h"
#include "midi/TVMidiInput.h"
#include "midi/TVMidiOutput.h"
#include "midi/ZMIDIFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace Tr;
using namespace ZMidiTesting;
using Platform::VirtualMidiBus;
using Platform::ZMIDI_SIDE_BOTH;
using Platform::ZMIDI_SIDE_FROM;
using Platform::ZMIDI_SIDE_TO;

namespace {

// Collects errors that ports report from their receive threads. The wait gives up after ten
// seconds, so a missing report fails the test rather than hanging it.
class RecordingErrors : public TMidiDeviceErrorListener {
public:
    void onDeviceError(TMidiDeviceBase* port, const TString& text) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        reports.push_back({port, text.c_str()});
        changed.notify_all();
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return reports.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<TMidiDeviceBase*, std::string>> reports;
};

// An input whose receive thread cannot be started.
class ThreadlessInput : public TVMidiInput {
public:
    using TVMidiInput::TVMidiInput;

protected:
    bool startThread() override { return false; }
};

// Sets up one output-only port as bus number 0 and one input-only port as number 1, which are the
// defaults of the make helpers.
class ZMIDIPortsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        freshBus();
        factory = ZMIDIFactory::getInstance();
        factory->setApplicationName("Mivano");
        factory->setErrorListener(&errors);
        ASSERT_EQ(0u, addBusPort(u"Mivano0100", ZMIDI_SIDE_FROM, u"VNX.7 Mivano"));
        ASSERT_EQ(0u, addBusPort(u"Mivano0101", ZMIDI_SIDE_TO, u"VNX.7 Mivano"));
    }
    void TearDown() override
    {
        // The ports go first, because destroying them must release what they hold; the counters
        // are then read before the bus is reset.
        input.reset();
        output.reset();
        EXPECT_EQ(0u, bus().openHandleCount());
        EXPECT_EQ(0u, bus().liveInfoRecords());
        EXPECT_EQ(0u, bus().strayDestroyCalls());
        freshBus();
    }

    // The descriptor is deleted when this helper returns, while the port lives on, so a port must
    // not depend on the one it was made from. Calling again destroys the previous port.
    void makeInput(uint32_t number = 1)
    {
        std::unique_ptr<MidiDeviceDescriptor> d(factory->makePortDescriptor(number, true));
        ASSERT_NE(nullptr, d);
        input.reset(static_cast<TVMidiInput*>(factory->createDevice(d.get())));
        input->setDataListener(&listener);
    }

    void makeOutput(uint32_t number = 0)
    {
        std::unique_ptr<MidiDeviceDescriptor> d(factory->makePortDescriptor(number, false));
        ASSERT_NE(nullptr, d);
        output.reset(static_cast<TVMidiOutput*>(factory->createDevice(d.get())));
    }

    // Open must come before start; starting a closed input throws.
    void openAndStartInput()
    {
        makeInput();
        input->open();
        ASSERT_TRUE(input->isOpen());
        input->start();
    }

    // Turns the outcome of an action into text, so an exception message and the absence of one can
    // both be compared as strings.
    static std::string errorOf(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const Exception& e) {
            return e.getMessage().c_str();
        }
        return "<no error>";
    }

    ZMIDIFactory* factory = nullptr;
    RecordingErrors errors;
    RecordingListener listener;
    std::unique_ptr<TVMidiInput> input;
    std::unique_ptr<TVMidiOutput> output;
};

TEST_F(ZMIDIPortsTest, InputDeliversOnItsOwnThreadWithTheLengthOfEachMessage)
{
    openAndStartInput();
    EXPECT_TRUE(input->hasReceiveThread());
    // Short messages are packed with the status in the lowest byte: 0x7F4090 is 90 40 7F. The
    // status also decides the length, so C1 yields two bytes and F6 one, and the unused upper
    // bytes are not delivered.
    ASSERT_TRUE(bus().writeShort(u"Mivano0101", 0x7F4090));
    ASSERT_TRUE(bus().writeShort(u"Mivano0101", 0x0005C1));
    ASSERT_TRUE(bus().writeShort(u"Mivano0101", 0x0000F6));
    ASSERT_TRUE(bus().writeLong(u"Mivano0101", {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}));
    // Delivery runs on another thread, so the results may be read only once all four have arrived.
    ASSERT_TRUE(listener.waitFor(4));
    const auto got = listener.all();
    EXPECT_EQ((std::vector<uint8_t>{0x90, 0x40, 0x7F}), got[0].bytes);
    EXPECT_EQ((std::vector<uint8_t>{0xC1, 0x05}), got[1].bytes);
    EXPECT_EQ((std::vector<uint8_t>{0xF6}), got[2].bytes);
    EXPECT_EQ((std::vector<uint8_t>{0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}), got[3].bytes);
    for (const Delivery& d : got) {
        EXPECT_EQ(input.get(), d.port);
        // Messages come without a time stamp, so the time is 0.
        EXPECT_EQ(0u, d.time);
        EXPECT_EQ("ZMIDI Input", d.threadName);
    }
    input->close();
    EXPECT_FALSE(input->hasReceiveThread());
    EXPECT_EQ(0u, bus().openHandleCount());
}

TEST_F(ZMIDIPortsTest, InputBeforeStartAndAfterStopIsDropped)
{
    makeInput();
    input->open();
    // The receive thread already runs after open, before start. Its call count shows when the
    // first message has been taken off the bus; starting earlier could let that message through.
    const uint64_t callsBefore = bus().receiveCalls();
    ASSERT_TRUE(bus().writeShort(u"Mivano0101", 0x7F4090));
    // A receive call begun after the write has taken it off the bus once the
    // call after it has begun.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (bus().receiveCalls() < callsBefore + 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    input->start();
    EXPECT_TRUE(input->isStarted());
    ASSERT_TRUE(bus().writeShort(u"Mivano0101", 0x004080));
    ASSERT_TRUE(listener.waitFor(1));
    // The first delivery is the second message, which proves the earlier one was discarded and not
    // held back for the start.
    EXPECT_EQ((std::vector<uint8_t>{0x80, 0x40, 0x00}), listener.all()[0].bytes);
    input->stop();
    EXPECT_FALSE(input->isStarted());
    input->close();
    EXPECT_EQ(1u, listener.all().size());
}

TEST_F(ZMIDIPortsTest, ActiveSensingAndClockPassOnlyWhenAllowed)
{
    openAndStartInput();
    input->setPassActiveSensing(false);
    input->setPassClock(false);
    for (uint32_t m : {0xFEu, 0xF8u, 0xFAu})
        ASSERT_TRUE(bus().writeShort(u"Mivano0101", m));
    // 0xFA is written last, so its arrival means FE and F8 have already been judged under the old
    // settings. Without this wait, changing the settings could let them through.
    ASSERT_TRUE(listener.waitFor(1));
    input->setPassActiveSensing(true);
    input->setPassClock(true);
    for (uint32_t m : {0xFEu, 0xF8u})
        ASSERT_TRUE(bus().writeShort(u"Mivano0101", m));
    ASSERT_TRUE(listener.waitFor(3));
    const auto got = listener.all();
    EXPECT_EQ((std::vector<uint8_t>{0xFA}), got[0].bytes);
    EXPECT_EQ((std::vector<uint8_t>{0xFE}), got[1].bytes);
    EXPECT_EQ((std::vector<uint8_t>{0xF8}), got[2].bytes);
}

TEST_F(ZMIDIPortsTest, AByteCountBeyondTheBufferIsReportedAndTheLoopGoesOn)
{
    openAndStartInput();
    // Makes the bus claim more bytes than the receive buffer holds. The message must be reported,
    // not copied.
    bus().injectOversizeByteCount(1);
    ASSERT_TRUE(bus().writeLong(u"Mivano0101", {0xF0, 0x01, 0xF7}));
    ASSERT_TRUE(errors.waitFor(1));
    EXPECT_EQ("Error in virtual MIDI input: internal error connecting to virtual MIDI port: input buffer too small",
              errors.reports[0].second);
    EXPECT_EQ(input.get(), errors.reports[0].first);
    ASSERT_TRUE(bus().writeShort(u"Mivano0101", 0x7F4090));
    ASSERT_TRUE(listener.waitFor(1));
    // A single delivery shows that nothing of the oversized message reached the listener.
    EXPECT_EQ(1u, listener.all().size());
}

TEST_F(ZMIDIPortsTest, AListenerErrorIsReportedAndTheLoopGoesOn)
{
    openAndStartInput();
    // The recorder runs this hook before it stores the message, so the 0x90 that throws is not
    // recorded and the 0x80 becomes the first entry.
    listener.onDelivery = [](const Delivery& d) {
        if (d.bytes[0] == 0x90)
            throw EMidiError("listener failed");
    };
    ASSERT_TRUE(bus().writeShort(u"Mivano0101", 0x7F4090));
    ASSERT_TRUE(bus().writeShort(u"Mivano0101", 0x7F4080));
    ASSERT_TRUE(listener.waitFor(1));
    ASSERT_TRUE(errors.waitFor(1));
    EXPECT_EQ("Error in virtual MIDI input: listener failed", errors.reports[0].second);
    EXPECT_EQ(0x80, listener.all()[0].bytes[0]);
}

TEST_F(ZMIDIPortsTest, CloseWakesAWaitingReceiveAndEndsTheThread)
{
    // A minute is well beyond the test's other waits, so a close that merely waited for the
    // receive call to time out would stand out.
    bus().setReceiveWaitMillis(60000);
    openAndStartInput();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Closing before the first receive call has begun would not test the wake-up.
    while (bus().receiveCalls() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    input->close();
    EXPECT_FALSE(input->isOpen());
    EXPECT_FALSE(input->hasReceiveThread());
    EXPECT_FALSE(input->isStarted());
    EXPECT_EQ(0u, bus().openHandleCount());
    // Opens again with a new thread.
    input->open();
    input->start();
    ASSERT_TRUE(bus().writeShort(u"Mivano0101", 0x7F4090));
    ASSERT_TRUE(listener.waitFor(1));
}

TEST_F(ZMIDIPortsTest, ClosingFromItsOwnDeliveryIsSafe)
{
    openAndStartInput();
    TVMidiInput* port = input.get();
    // Here close runs on the receive thread, which cannot wait for its own end. It has to return
    // first and let the thread finish afterwards.
    listener.onDelivery = [port](const Delivery&) { port->close(); };
    ASSERT_TRUE(bus().writeShort(u"Mivano0101", 0x7F4090));
    ASSERT_TRUE(listener.waitFor(1));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The delivery is recorded when close has returned, but the handle may be released later, so
    // its count is polled.
    while (bus().openHandleCount() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    EXPECT_FALSE(input->isOpen());
    // The hook has to go before the port is used again, or the next message would close it once
    // more.
    listener.onDelivery = nullptr;
    input->open();
    input->start();
    ASSERT_TRUE(bus().writeShort(u"Mivano0101", 0x004080));
    // The recorder keeps the delivery from before the close, so the new one is the second.
    ASSERT_TRUE(listener.waitFor(2));
}

TEST_F(ZMIDIPortsTest, DeletingThePortFromItsOwnDeliveryIsSafe)
{
    openAndStartInput();
    // Destroys the port while its own receive loop is still on the stack, so the loop must not
    // touch the object after the listener returns. From here the test looks only at the bus, and
    // the recorded port pointer must not be followed.
    listener.onDelivery = [this](const Delivery&) { input.reset(); };
    ASSERT_TRUE(bus().writeShort(u"Mivano0101", 0x7F4090));
    ASSERT_TRUE(listener.waitFor(1));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (bus().openHandleCount() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    EXPECT_EQ(0u, bus().openHandleCount());
}

TEST_F(ZMIDIPortsTest, StartingAnUnopenedInputIsAnError)
{
    makeInput();
    EXPECT_EQ("Cannot start virtual MIDI IN if port not opened.", errorOf([&] { input->start(); }));
    EXPECT_FALSE(input->isStarted());
}

// Each row makes one bus call fail and names the full text expected from open: a context line,
// then the text of the code. Inputs and outputs word their contexts differently. A failed open
// must leave no handle and no port record behind, even when the failure comes after the
// information was read.
TEST_F(ZMIDIPortsTest, OpenFailuresLeaveThePortClosedWithTheirTexts)
{
    struct Case {
        VirtualMidiBus::Call call;
        uint32_t code;
        bool isInput;
        const char* expected;
    };
    const Case cases[] = {
        {VirtualMidiBus::Call::GetPortInfo, 9, true, "getting info about virtual input port\r\nunknown IO error"},
        {VirtualMidiBus::Call::GetPortInfo, 9, false, "getting info for virtual output port.\r\nunknown IO error"},
        {VirtualMidiBus::Call::Connect, 8, true,
         "Error opening virtual MIDI IN device 'VNX.7 Mivano Virtual In':\r\nnot enough system resources"},
        {VirtualMidiBus::Call::Connect, 11, false,
         "Error opening virtual MIDI OUT device 'VNX.7 Mivano Virtual Out':\r\nalready connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TMidiDeviceBase* port = nullptr;
        if (c.isInput) {
            makeInput();
            port = input.get();
        } else {
            makeOutput();
            port = output.get();
        }
        // Injected only after the port exists, so the failure strikes open and not the making of
        // the descriptor, and taken back before the next row makes its port.
        bus().injectError(c.call, c.code, -1);
        EXPECT_EQ(c.expected, errorOf([&] { port->open(); }));
        EXPECT_FALSE(port->isOpen());
        EXPECT_EQ(0u, bus().openHandleCount());
        EXPECT_EQ(0u, bus().liveInfoRecords());
        bus().clearInjectedErrors();
    }
    EXPECT_FALSE(input->hasReceiveThread());
}

TEST_F(ZMIDIPortsTest, AnInputWhoseThreadCannotStartStaysClosed)
{
    std::unique_ptr<MidiDeviceDescriptor> d(factory->makePortDescriptor(1, true));
    // Built directly, since the factory would make an ordinary input whose thread does start. The
    // port gets a clone because d deletes its own descriptor.
    ThreadlessInput port(d->clone());
    // A thread that cannot start is reported with the same text as a connect that fails with code
    // 8.
    EXPECT_EQ("Error opening virtual MIDI IN device 'VNX.7 Mivano Virtual In':\r\nnot enough system resources",
              errorOf([&] { port.open(); }));
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(0u, bus().openHandleCount());
    EXPECT_EQ(0u, bus().liveInfoRecords());
}

TEST_F(ZMIDIPortsTest, AnOldLibraryRefusesInputsAndLeavesOutputsSilentlyClosed)
{
    makeInput();
    makeOutput();
    // Lowered after both ports are made, so open is what meets the old version.
    bus().setVersion(0x1000);
    EXPECT_EQ("Cannot open virtual MIDI port 'To VNX.7 Mivano'.", errorOf([&] { input->open(); }));
    // The directions differ: an input throws and names the raw port, while an output stays closed
    // without a word. Callers of an output must check isOpen, or they learn of it only from
    // failing sends.
    EXPECT_EQ("<no error>", errorOf([&] { output->open(); }));
    EXPECT_FALSE(input->isOpen());
    EXPECT_FALSE(output->isOpen());
    EXPECT_FALSE(output->sendShort(0x90, 1, 2));
}

TEST_F(ZMIDIPortsTest, AnOpenFindsItsPortAfterTheBusRenumbered)
{
    makeInput(1);
    makeOutput(0);
    // Another program's port arrives in front: every number moves up by one.
    ASSERT_EQ(0u, addBusPort(u"Other0100", ZMIDI_SIDE_BOTH, u"Other", 0));
    // By old number the input would now reach Mivano0100, which has no TO side, and the output
    // would reach the foreign port. Both must find their port by its identity.
    input->open();
    input->start();
    output->open();
    ASSERT_TRUE(bus().writeShort(u"Mivano0101", 0x7F4090));
    ASSERT_TRUE(listener.waitFor(1));
    EXPECT_TRUE(bus().writeShort(u"Other0100", 0x7F4091) == false) << "nothing connected to the other port";
    ASSERT_TRUE(output->sendShort(0xB0, 7, 100));
    EXPECT_EQ(1u, bus().readFrom(u"Mivano0100").size());
    EXPECT_TRUE(bus().readFrom(u"Other0100").empty());
    input->close();
    output->close();

    // A port that has gone is not replaced by whatever has its number now.
    ASSERT_TRUE(bus().removePort(u"Mivano0101"));
    // Number 1 now belongs to Mivano0100, but open reports code 3 instead of taking it.
    EXPECT_EQ("getting info about virtual input port\r\nport does not exist", errorOf([&] { input->open(); }));
    EXPECT_FALSE(input->isOpen());
}

TEST_F(ZMIDIPortsTest, OutputSendsReachTheFromSide)
{
    makeOutput();
    EXPECT_FALSE(output->sendShort(0x90, 0x40, 0x7F)) << "closed";
    output->open();
    ASSERT_TRUE(output->isOpen());
    // Data bytes are cut to seven bits: C0 becomes 40 and FF becomes 7F, so the bus sees 0x7F4090.
    // The packed form below goes out unchanged, top byte included.
    EXPECT_TRUE(output->sendShort(0x90, 0xC0, 0xFF));
    EXPECT_TRUE(output->sendShortPacked(0x12345678));
    const uint8_t sysex[] = {0xF0, 0x00, 0x01, 0x60, 0xF7};
    EXPECT_TRUE(output->sendLong(sysex, sizeof sysex));
    // Returns the number of bytes sent, 5 here and 0 on failure, unlike sendLong, which returns a
    // bool. Nothing is left pending, as the message is already on the bus.
    EXPECT_EQ(5u, output->sendLongChunked(sysex, sizeof sysex, nullptr));
    EXPECT_EQ(0, output->getPendingCount());
    const std::vector<VirtualMidiBus::Message> expected = {
        VirtualMidiBus::Message::shortMessage(0x7F4090),
        VirtualMidiBus::Message::shortMessage(0x12345678),
        VirtualMidiBus::Message::longMessage({0xF0, 0x00, 0x01, 0x60, 0xF7}),
        VirtualMidiBus::Message::longMessage({0xF0, 0x00, 0x01, 0x60, 0xF7}),
    };
    EXPECT_EQ(expected, bus().readFrom(u"Mivano0100"));

    // A failed send is told by the return value alone, and the port stays open for the next one.
    bus().injectError(VirtualMidiBus::Call::SendShort, 9);
    EXPECT_FALSE(output->sendShort(0x90, 1, 1));
    bus().injectError(VirtualMidiBus::Call::SendLong, 9);
    EXPECT_EQ(0u, output->sendLongChunked(sysex, sizeof sysex, nullptr));
    output->close();
    EXPECT_FALSE(output->isOpen());
    EXPECT_FALSE(output->sendLong(sysex, sizeof sysex));
}

TEST_F(ZMIDIPortsTest, WithoutTheLibraryPortsStayClosedAndCallNothing)
{
    makeInput();
    makeOutput();
    bus().setLibraryPresent(false);
    // Making the ports has already run the probe, so without this reset they would still take the
    // library for present.
    resetDriverLibraryProbe();
    // Unlike with an old version, a missing library makes even the input's open return without an
    // exception.
    input->open();
    output->open();
    EXPECT_FALSE(input->isOpen());
    EXPECT_FALSE(output->isOpen());
    EXPECT_FALSE(output->sendShort(0x90, 1, 2));
    EXPECT_EQ(0u, bus().callsWhileAbsent());
}

} // namespace
