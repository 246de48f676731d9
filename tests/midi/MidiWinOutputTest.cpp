/*
 * Drives a Windows MIDI output port against the simulated device world and checks what the device
 * receives and what becomes of the headers behind long messages. Short messages go out in one
 * call, while a long one needs a header that stays registered until the driver reports it done.
 * The completion mode decides when that report comes: during the send, later, or only when the
 * test releases it. The tests compare the pending and registered counts around these moments, and
 * around closing, unplugging and destroying the port.
 */
#include "MidiWinTestSupport.h"

#include "midi/EMidiError.h"
#include "midi/MidiSendProgressCallback.h"

#include <numeric>

namespace {

using MidiWinTesting::MidiWinFixture;
using Platform::MidiWorld;
using Sent = Platform::MidiWorld::SentMessage;

class MidiWinOutputTest : public MidiWinFixture {
protected:
    MidiWorld::DeviceId device = 0;
    std::unique_ptr<Tr::TMidiOutputWin> port;

    // Opens the world's only output: index 1, behind the mapper.
    void openOutput(const std::string& name = "Synth")
    {
        device = world.plugOutput(spec(name));
        port = makeOutput(1);
        ASSERT_NE(port, nullptr);
        port->open();
        ASSERT_TRUE(port->isOpen());
    }

    // Turns a failed open into its text so that cases can be compared in a loop; empty means that
    // it opened.
    std::string openError()
    {
        try {
            port->open();
        } catch (const Tr::EMidiError& e) {
            return e.what();
        }
        return std::string();
    }

    // Builds a start byte followed by counting data bytes: bytes(4) gives F0 01 02 03. The mask
    // keeps data below 0x80, so byte 130 becomes 2. The count must be at least 1, because the
    // first byte is overwritten, and no end byte is added.
    static std::vector<uint8_t> bytes(std::size_t count, uint8_t first = 0xF0)
    {
        std::vector<uint8_t> result(count);
        std::iota(result.begin(), result.end(), static_cast<uint8_t>(0));
        for (uint8_t& b : result)
            b &= 0x7F;
        result.front() = first;
        return result;
    }
};

TEST_F(MidiWinOutputTest, ShortMessagesArePackedStatusFirst)
{
    openOutput();
    EXPECT_TRUE(port->sendShort(0x90, 0x3C, 0x64));
    // The status sits in the lowest byte: 0x00407FB0 is B0 7F 40, and the call before it packs 90
    // 3C 64 into 0x643C90.
    EXPECT_TRUE(port->sendShortPacked(0x00407FB0));
    EXPECT_TRUE(port->sendShort(0xF8, 0, 0));
    EXPECT_EQ(world.sentTo(device), (std::vector<Sent>{Sent::shortMessage(0x643C90), Sent::shortMessage(0x407FB0),
                                                        Sent::shortMessage(0xF8)}));
}

TEST_F(MidiWinOutputTest, IndexZeroIsTheMapper)
{
    world.plugOutput(spec("Synth"));
    port = makeOutput(0);
    // The mapper is there besides the plugged device, which is why the other tests find their
    // output at index 1.
    port->open();
    EXPECT_TRUE(port->sendShort(0x90, 1, 2));
    EXPECT_EQ(world.sentTo(MidiWorld::MapperId), std::vector<Sent>{Sent::shortMessage(0x020190)});
}

// The name becomes the suffix of the generated test's name, so it must be a plain identifier.
struct CompletionCase {
    MidiWorld::Completion mode;
    const char* name;
};

class MidiWinOutputCompletionTest : public MidiWinOutputTest, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(MidiWinOutputCompletionTest, ALongMessageGoesOutWholeAndItsHeaderIsFreedOnce)
{
    // Set before the port opens, so the mode holds for every send of the test.
    world.setCompletion(GetParam().mode);
    openOutput();
    const auto message = bytes(10);
    EXPECT_TRUE(port->sendLong(message.data(), 10));
    EXPECT_EQ(world.sentTo(device), std::vector<Sent>{Sent::longMessage(message)});
    // Only this mode has a fixed state between sending and completion. In the deferred mode the
    // report may already be in by now, so nothing is checked there.
    if (GetParam().mode == MidiWorld::Completion::Held) {
        EXPECT_EQ(port->getPendingCount(), 1);
        EXPECT_EQ(port->getRegisteredHeaderCount(), 1) << "kept while the driver holds it";
        world.releaseHeld();
    }
    world.waitIdle();
    EXPECT_EQ(port->getPendingCount(), 0);
    EXPECT_EQ(port->getRegisteredHeaderCount(), 0);
    // The sanitizer build checks that each header was freed exactly once.
}

// The three modes place the driver's report before the header is registered, some time after, and
// only on release. Header bookkeeping has to end at zero in each order.
INSTANTIATE_TEST_SUITE_P(Modes, MidiWinOutputCompletionTest,
                         ::testing::Values(CompletionCase{MidiWorld::Completion::Immediate, "DoneBeforeRegistered"},
                                           CompletionCase{MidiWorld::Completion::Deferred, "DoneLater"},
                                           CompletionCase{MidiWorld::Completion::Held, "HeldByTheDriver"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MidiWinOutputTest, FinishedPositionsAreReused)
{
    world.setCompletion(MidiWorld::Completion::Held);
    openOutput();
    const auto message = bytes(4);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(port->sendLong(message.data(), 4));
    // Nothing is reported done yet, so each of the three sends holds its own header.
    EXPECT_EQ(port->getRegisteredHeaderCount(), 3);
    world.releaseHeld();
    world.waitIdle();
    EXPECT_EQ(port->getRegisteredHeaderCount(), 0);
    ASSERT_TRUE(port->sendLong(message.data(), 4));
    // One and not four: the finished headers no longer count when a new one is registered.
    EXPECT_EQ(port->getRegisteredHeaderCount(), 1);
    world.releaseHeld();
    world.waitIdle();
}

TEST_F(MidiWinOutputTest, LongSendsThatCannotGoOutReturnFalse)
{
    openOutput();
    const auto message = bytes(4);
    EXPECT_FALSE(port->sendLong(message.data(), 0)) << "nothing to send";
    // The driver refuses after the header was prepared, so no completion report will come for it.
    // The send itself has to take the header back, or the counts would stay at 1.
    world.injectError(MidiWorld::Op::OutLongMsg, Platform::MIDIERR_NOTREADY);
    EXPECT_FALSE(port->sendLong(message.data(), 4));
    EXPECT_EQ(port->getPendingCount(), 0);
    EXPECT_EQ(port->getRegisteredHeaderCount(), 0);
    port->close();
    EXPECT_FALSE(port->sendLong(message.data(), 4)) << "closed";
    EXPECT_FALSE(port->sendShort(0x90, 1, 1)) << "closed";
    EXPECT_TRUE(world.sentTo(device).empty());
}

TEST_F(MidiWinOutputTest, ShortSendErrorReturnsFalse)
{
    openOutput();
    world.injectError(MidiWorld::Op::OutShortMsg, Platform::MMSYSERR_NOTENABLED);
    EXPECT_FALSE(port->sendShort(0x90, 1, 1));
    // The error was used up by the first send; the second shows that the port remains usable.
    EXPECT_TRUE(port->sendShort(0x90, 1, 1));
}

TEST_F(MidiWinOutputTest, PrepareFailureRaisesTheDriversText)
{
    openOutput();
    // A failure to prepare raises an exception, unlike a refused send, which only returns false.
    // Either way no header may remain registered.
    world.injectError(MidiWorld::Op::OutPrepare, Platform::MMSYSERR_NOMEM);
    const auto message = bytes(4);
    try {
        port->sendLong(message.data(), 4);
        FAIL() << "the send did not fail";
    } catch (const Tr::EMidiError& e) {
        EXPECT_EQ(std::string(e.what()), errorText(Platform::MMSYSERR_NOMEM));
    }
    EXPECT_TRUE(world.sentTo(device).empty());
    EXPECT_EQ(port->getRegisteredHeaderCount(), 0);
}

TEST_F(MidiWinOutputTest, OpenFailuresCarryTheDriversText)
{
    struct Case {
        Platform::MMResult result;
        std::string driverText;
    };
    const Case cases[] = {
        {Platform::MMSYSERR_ALLOCATED, errorText(Platform::MMSYSERR_ALLOCATED)},
        {Platform::MMSYSERR_NODRIVER, errorText(Platform::MMSYSERR_NODRIVER)},
        {9999, "Unspecified error"},
    };
    device = world.plugOutput(spec("VNX.7d"));
    port = makeOutput(1);
    // The port is tried again after each failure, and none of them may leave a handle open.
    for (const Case& c : cases) {
        world.injectError(MidiWorld::Op::OutOpen, c.result);
        EXPECT_EQ(openError(), "Cannot open MIDI output device \"VNX.7d\":\r\n" + c.driverText);
        EXPECT_FALSE(port->isOpen());
    }
    EXPECT_EQ(world.openHandleCount(), 0u);
}

TEST_F(MidiWinOutputTest, AnErrorWithAUsableHandleStillOpens)
{
    device = world.plugOutput(spec("Synth"));
    port = makeOutput(1);
    // The open reports an error but still yields a handle, and the send at the end shows that this
    // handle works.
    world.injectError(MidiWorld::Op::OutOpen, Platform::MMSYSERR_ERROR, 1, true);
    EXPECT_EQ(openError(), "");
    EXPECT_TRUE(port->isOpen());
    EXPECT_TRUE(port->sendShort(0x90, 1, 1));
}

TEST_F(MidiWinOutputTest, ClosingWithMessagesPendingResetsFirst)
{
    world.setCompletion(MidiWorld::Completion::Held);
    openOutput();
    const auto message = bytes(8);
    ASSERT_TRUE(port->sendLong(message.data(), 8));
    ASSERT_TRUE(port->sendLong(message.data(), 8));
    // Both headers are with the driver, which would refuse a close in this state.
    EXPECT_EQ(port->getPendingCount(), 2);
    port->close();
    // One reset and no refused close show the order: the reset brings both headers back first, and
    // the close then succeeds at the first try.
    EXPECT_EQ(world.resetCount(device), 1u);
    EXPECT_EQ(world.refusedCloseCount(device), 0u);
    EXPECT_FALSE(world.isOpen(device)) << "the system port really closed";
    EXPECT_EQ(port->getPendingCount(), 0);
    EXPECT_EQ(port->getRegisteredHeaderCount(), 0) << "the driver handed every header back";
    port->open();
    EXPECT_TRUE(port->isOpen()) << "so the device can be opened again";
}

TEST_F(MidiWinOutputTest, ClosingWithNothingPendingDoesNotReset)
{
    openOutput();
    // A short message has no header, so nothing is pending and close can skip the reset.
    port->sendShort(0x90, 1, 1);
    port->close();
    EXPECT_EQ(world.resetCount(device), 0u);
    EXPECT_FALSE(world.isOpen(device));
}

TEST_F(MidiWinOutputTest, UnplugWhileOpenRefusesFurtherSends)
{
    world.setCompletion(MidiWorld::Completion::Held);
    openOutput();
    const auto message = bytes(8);
    // Held by the driver, so this message is still pending when the device disappears.
    ASSERT_TRUE(port->sendLong(message.data(), 8));
    world.unplug(device);
    world.waitIdle();
    EXPECT_TRUE(port->isClosedByDriver());
    EXPECT_EQ(port->getRegisteredHeaderCount(), 0) << "the pending message came back";
    // The port still counts as open at this point, so the sends must look at the driver's closing
    // too and refuse.
    EXPECT_FALSE(port->sendLong(message.data(), 8));
    EXPECT_FALSE(port->sendShort(0x90, 1, 1));
    port->closeIfLost();
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(world.openHandleCount(), 0u);
}

TEST_F(MidiWinOutputTest, ChunkedSendWithoutCallbackSendsPiecesOf1024)
{
    openOutput();
    const auto message = bytes(2500);
    // The result counts bytes, not pieces: 1024 + 1024 + 452 = 2500.
    EXPECT_EQ(port->sendLongChunked(message.data(), 2500, nullptr), 2500u);
    const auto sent = world.sentTo(device);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, std::vector<uint8_t>(message.begin(), message.begin() + 1024));
    EXPECT_EQ(sent[1].bytes, std::vector<uint8_t>(message.begin() + 1024, message.begin() + 2048));
    EXPECT_EQ(sent[2].bytes, std::vector<uint8_t>(message.begin() + 2048, message.end()));
    world.waitIdle();
}

// Lets the held messages go whenever too many are pending; can stop the transfer.
class Progress : public Tr::MidiSendProgressCallback {
public:
    // The number of the callback call at which the transfer is told to stop; a large value lets it
    // run to the end.
    explicit Progress(int stopAfter) : stopAfter(stopAfter) {}
    void sendProgress(Tr::TMidiDeviceBase*, bool& continueSending) override
    {
        ++calls;
        // Stopping comes before the release, so on the last call messages held by the driver stay
        // where they are.
        if (calls >= stopAfter) {
            continueSending = false;
            return;
        }
        // Releasing and waiting here brings the pending count down before the sender looks at it
        // again. Without it, a transfer in held mode could not get on.
        Platform::MidiWorld::instance().releaseHeld();
        Platform::MidiWorld::instance().waitIdle();
    }
    int stopAfter;
    int calls = 0;
};

TEST_F(MidiWinOutputTest, ChunkedSendWaitsForThePendingMessagesThroughTheCallback)
{
    world.setCompletion(MidiWorld::Completion::Held);
    openOutput();
    const auto message = bytes(20 * 1024);
    // High enough that the callback is not expected to stop the transfer.
    Progress progress(1000);
    EXPECT_EQ(port->sendLongChunked(message.data(), 20 * 1024, &progress), 20u * 1024u);
    EXPECT_EQ(world.sentTo(device).size(), 20u);
    // 20 pieces have 19 gaps between them, and the callback is expected at least once in each.
    EXPECT_GE(progress.calls, 19);
    // Pieces sent after the last callback may still be held, so they are let go before the port is
    // destroyed.
    world.releaseHeld();
    world.waitIdle();
}

TEST_F(MidiWinOutputTest, ChunkedSendStopsWhenTheCallbackSaysSo)
{
    openOutput();
    const auto message = bytes(5000);
    // The first call, after piece one, lets the transfer go on; the second, after piece two, stops
    // it. So 2048 of the 5000 bytes are reported as sent.
    Progress progress(2);
    EXPECT_EQ(port->sendLongChunked(message.data(), 5000, &progress), 2048u);
    EXPECT_EQ(world.sentTo(device).size(), 2u);
    world.waitIdle();
}

TEST_F(MidiWinOutputTest, DestroyingAPortWithHeldMessagesLeavesNothingBehind)
{
    world.setCompletion(MidiWorld::Completion::Held);
    openOutput();
    const auto message = bytes(8);
    ASSERT_TRUE(port->sendLong(message.data(), 8));
    // The destructor has to get the held message back from the driver before its memory is freed;
    // a held count of zero shows that the driver keeps nothing.
    port.reset();
    EXPECT_EQ(world.heldCount(), 0u);
    EXPECT_EQ(world.openHandleCount(), 0u);
}

} // namespace
