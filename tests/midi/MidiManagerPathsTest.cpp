/*
 * Follows messages through a live manager with two inputs and two outputs. Input passes the input
 * filters, then the data listener, and if that leaves it unhandled it goes along the routes to the
 * outputs, with a notice to the thru listener. Output is sent to a list of aliases or to all
 * outputs and passes the output filters on its way to a port. The later tests use gates to hold a
 * call on one thread while another removes the object being called. Filters and listeners local to
 * a test are taken out of the manager before they go out of scope.
 */
#include "MidiManagerFixture.h"

#include "midi/MidiInDeviceFilter.h"
#include "midi/MidiOutDeviceFilter.h"
#include "midi/TMidiInputBase.h"
#include "tests/foundation/CallbackGate.h"

#include <atomic>
#include <future>
#include <thread>

using namespace Tr;
using namespace FakeMidi;

namespace {

// Notes what it was shown before deciding, so a swallowed message is still in seen. With
// swallowNote at -1 everything passes.
struct RecordingInFilter : MidiInDeviceFilter {
    void filterMidiInput(int32_t index, uint32_t&, const uint8_t*& data, uint32_t& length, bool& pass) override
    {
        seen.push_back(ReceivedMessage{index, std::vector<uint8_t>(data, data + length)});
        // The length is checked before the note byte is read, as messages of one byte also come
        // through here.
        if (swallowNote >= 0 && length == 3 && data[1] == swallowNote)
            pass = false;
    }
    int swallowNote = -1;
    std::vector<ReceivedMessage> seen;
};

// Records the index of each output in the order served, which is how the tests see the sending
// order.
struct RecordingOutFilter : MidiOutDeviceFilter {
    void filterMidiOutput(int32_t index, const uint8_t*&, uint32_t&, bool& pass) override
    {
        order.push_back(index);
        pass = !swallow;
    }
    bool swallow = false;
    std::vector<int32_t> order;
};

} // namespace

// Inputs A and B, outputs X and Y, all open; aliases for each; routes from A.
class MidiPathsTest : public MidiManagerFixture {
protected:
    void SetUp() override
    {
        MidiManagerFixture::SetUp();
        // The base SetUp skips the test when it gets no manager, but a skip only leaves that
        // function. Without this check the lines below would use a null manager.
        if (manager == nullptr)
            return;
        // The order of plugging fixes the indexes used throughout: A and X become 0, B and Y
        // become 1.
        a = factory.plug(true, "A", "pa");
        b = factory.plug(true, "B", "pb");
        x = factory.plug(false, "X", "px");
        y = factory.plug(false, "Y", "py");
        // Enabling comes after plugging, so that the entries exist by the time they are opened by
        // index.
        enable();
        for (int i = 0; i < 2; ++i) {
            manager->openInput(i);
            manager->openOutput(i);
        }
        inA = aliases.add("In A", "A", TMidiAlias::MidiIn);
        aliases.add("In B", "B", TMidiAlias::MidiIn);
        outX = aliases.add("Out X", "X", TMidiAlias::MidiOut);
        outY = aliases.add("Out Y", "Y", TMidiAlias::MidiOut);
        manager->setDataListener(&data);
        manager->setThruListener(&thru);
    }

    void TearDown() override
    {
        if (manager == nullptr)
            return;
        // The listeners are taken out while the manager is still alive, because the base TearDown
        // deletes it.
        manager->setDataListener(nullptr);
        manager->setThruListener(nullptr);
        MidiManagerFixture::TearDown();
    }

    TMidiAliasList list(std::initializer_list<TMidiAlias*> items)
    {
        TMidiAliasList l;
        for (TMidiAlias* i : items)
            l.add(i);
        return l;
    }

    FakeDevicePtr a, b, x, y;
    TMidiAlias* inA = nullptr;
    TMidiAlias* outX = nullptr;
    TMidiAlias* outY = nullptr;
    RecordingDataListener data;
    RecordingThruListener thru;
};

TEST_F(MidiPathsTest, AliasesResolveToTheIndexOfTheEntryCarryingTheirDevice)
{
    EXPECT_EQ(inA->getResolvedIndex(), 0);
    EXPECT_EQ(outY->getResolvedIndex(), 1);
    EXPECT_EQ(outY->getFactoryTag(), factory.getTypeTag());
    // No device has this name, so the alias stays at -1. It is not attached to any other entry
    // either: output 1 still has one alias.
    TMidiAlias* nowhere = aliases.add("Nowhere", "Missing", TMidiAlias::MidiOut);
    EXPECT_EQ(nowhere->getResolvedIndex(), -1);
    EXPECT_EQ(output(1)->getAliases().count, 1);
}

TEST_F(MidiPathsTest, AnInputFilterThatClearsPassStopsTheMessageBeforeLaterFiltersAndTheEngine)
{
    RecordingInFilter first;
    RecordingInFilter second;
    first.swallowNote = 0x3C;
    manager->addInputFilter(&first);
    manager->addInputFilter(&second);
    manager->addInputFilter(&first);  // already there
    // The lowest byte is the status, so this is 90 3C 64 and is swallowed by the first filter. The
    // next one carries 3D and passes.
    a->feedShort(0x00643C90);
    a->feedShort(0x00643D90);
    // Adding the same filter twice must count once. Called twice for the note that passes, it
    // would have seen three messages, not two.
    EXPECT_EQ(first.seen.size(), 2u);
    ASSERT_EQ(second.seen.size(), 1u);
    EXPECT_EQ(second.seen[0].bytes[1], 0x3D);
    const std::vector<ReceivedMessage> expected = {{0, {0x90, 0x3D, 0x64}}};
    EXPECT_EQ(data.copy(), expected);
    manager->removeInputFilter(&first);
    manager->removeInputFilter(&second);
}

TEST_F(MidiPathsTest, WhileDisabledTheFiltersSeeEveryMessageAndTheEngineNone)
{
    RecordingInFilter filter;
    manager->addInputFilter(&filter);
    // Disabling cuts off the data listener and sending, but not the input filters, which still see
    // the short message and the long one.
    manager->setDisabled(true);
    a->feedShort(0x00643C90);
    b->feedLong({0xF0, 0x01, 0xF7});
    EXPECT_EQ(filter.seen.size(), 2u);
    EXPECT_TRUE(data.copy().empty());
    EXPECT_FALSE(send(list({outX}), {0x90, 0x3C, 0x64}));
    manager->removeInputFilter(&filter);
}

TEST_F(MidiPathsTest, UnhandledInputGoesAlongItsRoutesAndTheThruListenerHearsOfIt)
{
    router.addRoute(inA, outX);
    router.addRoute(inA, outY);
    // The repeated route to Y is merged, so the entry has two targets and Y gets the message once.
    router.addRoute(inA, outY);
    EXPECT_EQ(input(0)->getRouteTargets().count, 2);

    // A message the data listener marks as handled ends there: no routing and no thru notice.
    data.markHandled = true;
    a->feedShort(0x00643C90);
    EXPECT_TRUE(x->sentCopy().empty());
    EXPECT_EQ(thru.calls, 0);

    data.markHandled = false;
    a->feedShort(0x00643C90);
    EXPECT_EQ(x->takeSent(), shortMsg({0x90, 0x3C, 0x64}));
    EXPECT_EQ(y->takeSent(), shortMsg({0x90, 0x3C, 0x64}));
    // One notice covers the whole message, whatever the number of targets, and tells how many
    // there were.
    EXPECT_EQ(thru.calls, 1);
    EXPECT_EQ(thru.lastTargetCount, 2);

    // Input without routes: nothing sent, no thru notice.
    b->feedShort(0x00643C90);
    EXPECT_EQ(thru.calls, 1);

    // Targets closed: nothing taken, so no thru notice either.
    manager->closeOutput(0, true);
    manager->closeOutput(1, true);
    a->feedShort(0x00643C90);
    EXPECT_EQ(thru.calls, 1);
    EXPECT_TRUE(x->sentCopy().empty());
}

TEST_F(MidiPathsTest, NothingIsRoutedWhileNoDataListenerIsSet)
{
    router.addRoute(inA, outX);
    // The route itself is intact. Without a data listener, unhandled input is not forwarded in its
    // place.
    manager->setDataListener(nullptr);
    a->feedShort(0x00643C90);
    EXPECT_TRUE(x->sentCopy().empty());
}

TEST_F(MidiPathsTest, TheEntrysPassFlagsReachItsPort)
{
    // The flags act separately. First the clock F8 is dropped and FE arrives; after the switch F8
    // arrives and FE is dropped.
    input(0)->setPassClock(false);
    a->feedShort(0xF8);
    a->feedShort(0xFE);
    input(0)->setPassClock(true);
    input(0)->setPassActiveSensing(false);
    a->feedShort(0xF8);
    a->feedShort(0xFE);
    const std::vector<ReceivedMessage> expected = {{0, {0xFE}}, {0, {0xF8}}};
    EXPECT_EQ(data.copy(), expected);
    // A port made later gets the entry's flags too.
    input(0)->createDevice();
    // Fetched after createDevice, so this is the new port, and it must carry the flags as last set
    // on the entry.
    auto port = std::static_pointer_cast<TMidiInputBase>(input(0)->getPort());
    EXPECT_FALSE(port->getPassActiveSensing());
    EXPECT_TRUE(port->getPassClock());
}

TEST_F(MidiPathsTest, MessagesGoOutShortOnlyWhenTheyAreCompleteShortMessages)
{
    // The length has to fit the status byte: C5 is complete with one data byte, while 90 needs two
    // and goes out as a long message when it has one. shortMsg pads to three bytes, so C5 10 is
    // expected as C5 10 00.
    struct Case {
        std::vector<uint8_t> bytes;
        std::vector<SentMessage> expected;
        bool result;
    };
    std::vector<uint8_t> sysex = {0xF0, 0x00, 0x01, 0x60, 0x7E, 0x40, 0x0D, 0x00, 0x00, 0xF7};
    const Case cases[] = {
        {{0x90, 0x3C, 0x64}, shortMsg({0x90, 0x3C, 0x64}), true},
        {{0xC5, 0x10}, shortMsg({0xC5, 0x10}), true},
        {{0xF8}, shortMsg({0xF8}), true},
        {sysex, longMsg(sysex), true},
        {{0x12, 0x34, 0xF7}, longMsg({0x12, 0x34, 0xF7}), true},  // tail of a system-exclusive message
        {{0xF7}, longMsg({0xF7}), true},
        {{0x90, 0x3C}, longMsg({0x90, 0x3C}), true},
        {{}, {}, false},  // an empty message is refused by the port
    };
    for (const Case& c : cases) {
        EXPECT_EQ(send(list({outX}), c.bytes), c.result) << c.bytes.size() << " bytes";
        // Taking the record also empties it, so each case is compared with its own message alone.
        EXPECT_EQ(x->takeSent(), c.expected) << c.bytes.size() << " bytes";
    }
}

TEST_F(MidiPathsTest, TargetsAreServedFromTheLastAliasAndTheHighestOutputFirst)
{
    RecordingOutFilter filter;
    manager->addOutputFilter(&filter);
    // X is output 0 and Y is output 1. The alias list is walked from its end, so Y comes first and
    // the order is 1, 0.
    EXPECT_TRUE(send(list({outX, outY}), {0xF8}));
    EXPECT_EQ(filter.order, (std::vector<int32_t>{1, 0}));
    filter.order.clear();
    const uint8_t clock = 0xF8;
    // No alias list is involved here; the outputs themselves are walked from the highest index
    // down.
    EXPECT_TRUE(manager->sendToAllOutputs(&clock, 1));
    EXPECT_EQ(filter.order, (std::vector<int32_t>{1, 0}));
    manager->removeOutputFilter(&filter);
}

TEST_F(MidiPathsTest, AnOutputFilterThatClearsPassEndsTheSendAsASuccess)
{
    RecordingOutFilter filter;
    filter.swallow = true;
    manager->addOutputFilter(&filter);
    // The filter stops the whole send and not just one target: it is asked once, for Y, and X is
    // never tried. The result is still true, so a caller cannot tell a swallowed message from a
    // sent one.
    EXPECT_TRUE(send(list({outX, outY}), {0x90, 0x3C, 0x64}));
    EXPECT_EQ(filter.order.size(), 1u);
    EXPECT_TRUE(x->sentCopy().empty());
    EXPECT_TRUE(y->sentCopy().empty());
    manager->removeOutputFilter(&filter);
}

TEST_F(MidiPathsTest, InputAliasesUnresolvedAliasesAndAbsentOutputsAreSkipped)
{
    TMidiAlias* nowhere = aliases.add("Nowhere", "Missing", TMidiAlias::MidiOut);
    // One alias is an input and the other resolves to -1. With no usable target left, the send
    // reports false.
    EXPECT_FALSE(send(list({inA, nowhere}), {0x90, 0x3C, 0x64}));
    // After the rescan the entry keeps its index but is no longer present, and that is enough for
    // the send to pass it over.
    factory.unplug(y);
    rescan();
    EXPECT_FALSE(output(1)->isPresent());
    EXPECT_FALSE(send(list({outY}), {0x90, 0x3C, 0x64}));
    EXPECT_TRUE(y->sentCopy().empty());
}

TEST_F(MidiPathsTest, TwoAliasesOfOnePortSendTheMessageTwice)
{
    // Targets are not merged by port as routes are: each alias in the list causes a send of its
    // own.
    TMidiAlias* alsoX = aliases.add("Also X", "X", TMidiAlias::MidiOut);
    EXPECT_TRUE(send(list({outX, alsoX}), {0xC5, 0x10}));
    EXPECT_EQ(x->takeSent().size(), 2u);
}

TEST_F(MidiPathsTest, OneTargetsSendErrorIsReportedAndTheOtherTargetsStillGetTheMessage)
{
    RecordingErrorSink errors;
    x->sendThrows = true;
    // Y is last in the list, so it is served first; X first in the list is served last.
    EXPECT_TRUE(send(list({outY, outX}), {0x90, 0x3C, 0x64}));
    EXPECT_EQ(y->takeSent(), shortMsg({0x90, 0x3C, 0x64}));
    // The list is served from its end. In this call Y gets the message before X throws; in the
    // call before, X threw first and Y still got it. One success is enough for true.
    EXPECT_TRUE(send(list({outX, outY}), {0x90, 0x3C, 0x64}));
    EXPECT_EQ(y->takeSent(), shortMsg({0x90, 0x3C, 0x64}));
    const auto reports = errors.copy();
    // Two sends with one failure each make two reports.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("The device refused the message."), std::string::npos);
    // A refused send is no error: the result only stays false.
    x->sendThrows = false;
    // Now the port declines without throwing. As X is the only target, the result is false, and
    // the number of reports stays at two.
    x->sendRefused = true;
    EXPECT_FALSE(send(list({outX}), {0x90, 0x3C, 0x64}));
    EXPECT_EQ(errors.copy().size(), 2u);
}

TEST_F(MidiPathsTest, AnExceptionOfTheEngineNeverLeavesTheInputThread)
{
    struct Throwing : MidiManagerDataListener {
        void onMidiIn(int32_t, uint32_t, uint32_t, const uint8_t*, uint32_t, bool&) override
        {
            throw Exception("broken translator");
        }
    } throwing;
    RecordingErrorSink errors;
    manager->setDataListener(&throwing);
    // The true result shows that the feeding call came back normally; the exception ended up in
    // the error sink instead.
    EXPECT_TRUE(a->feedShort(0x00643C90));
    const auto reports = errors.copy();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("broken translator"), std::string::npos);
    // The throwing listener is local to this test, so the manager must let go of it before it is
    // destroyed.
    manager->setDataListener(&data);
}

// A listener or filter that blocks inside its call until released.
using Gate = ThreadTestSupport::CallbackGate;

TEST_F(MidiPathsTest, RemovingAFilterReturnsOnlyWhenItsRunningCallHasEnded)
{
    struct BlockingFilter : MidiInDeviceFilter {
        void filterMidiInput(int32_t, uint32_t&, const uint8_t*&, uint32_t&, bool&) override
        {
            ++calls;
            // Only the first call is held. Were the filter still registered for the second
            // message, the test would fail on the count instead of hanging.
            if (calls == 1)
                gate.holdHere();
            leftCall = true;
        }
        Gate gate;
        std::atomic<int> calls{0};
        std::atomic<bool> leftCall{false};
    } filter;
    manager->addInputFilter(&filter);
    std::thread feeder([this] { a->feedShort(0x00643C90); });
    // From here on the filter is known to be inside its call, so the removal cannot win the race
    // by coming first.
    ASSERT_TRUE(filter.gate.waitUntilHeld());
    std::atomic<bool> removed{false};
    std::atomic<bool> leftBeforeRemoved{false};
    std::thread remover([&] {
        manager->removeInputFilter(&filter);
        // Taken immediately after the removal returns, before removed is set. A removal that
        // returned early would find leftCall still false.
        leftBeforeRemoved = filter.leftCall.load();
        removed = true;
    });
    // Give the remover every chance to return too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(removed);
    filter.gate.release();
    remover.join();
    feeder.join();
    EXPECT_TRUE(leftBeforeRemoved);
    // Input after the removal must no longer reach the filter.
    a->feedShort(0x00643C90);
    EXPECT_EQ(filter.calls, 1);
}

// The same promise as for filters: once setDataListener(nullptr) has returned, the old listener is
// no longer running and may be destroyed.
TEST_F(MidiPathsTest, ClearingTheDataListenerReturnsOnlyWhenItsRunningCallHasEnded)
{
    struct BlockingListener : MidiManagerDataListener {
        void onMidiIn(int32_t, uint32_t, uint32_t, const uint8_t*, uint32_t, bool& handled) override
        {
            ++calls;
            gate.holdHere();
            leftCall = true;
            // Marking the message as handled keeps routing out of this test.
            handled = true;
        }
        Gate gate;
        std::atomic<int> calls{0};
        std::atomic<bool> leftCall{false};
    } listener;
    manager->setDataListener(&listener);
    std::thread feeder([this] { a->feedShort(0x00643C90); });
    ASSERT_TRUE(listener.gate.waitUntilHeld());
    std::atomic<bool> cleared{false};
    std::atomic<bool> leftBeforeCleared{false};
    std::thread clearer([&] {
        manager->setDataListener(nullptr);
        // True only if clearing waited until the listener had finished its work.
        leftBeforeCleared = listener.leftCall.load();
        cleared = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(cleared);
    listener.gate.release();
    clearer.join();
    feeder.join();
    EXPECT_TRUE(leftBeforeCleared);
    a->feedShort(0x00643C90);
    EXPECT_EQ(listener.calls, 1);
}

TEST_F(MidiPathsTest, AFilterMayRemoveItselfFromInsideItsOwnCall)
{
    struct SelfRemovingFilter : MidiInDeviceFilter {
        void filterMidiInput(int32_t, uint32_t&, const uint8_t*&, uint32_t&, bool&) override
        {
            ++calls;
            // This runs on the thread that is inside the filter's call. A removal that waited for
            // that call to end would wait for itself and never return.
            manager->removeInputFilter(this);
        }
        MidiManager* manager = nullptr;
        int calls = 0;
    } filter;
    filter.manager = manager;
    manager->addInputFilter(&filter);
    a->feedShort(0x00643C90);
    a->feedShort(0x00643C90);
    // The second message no longer meets the filter. Both messages reach the data listener, as the
    // filter left pass untouched and its removal did not disturb the message in progress.
    EXPECT_EQ(filter.calls, 1);
    EXPECT_EQ(data.copy().size(), 2u);
}

TEST_F(MidiPathsTest, WithoutAnAliasOwnerNoEntryKeepsAliasesAndNothingStaysResolved)
{
    router.addRoute(inA, outX);
    // Confirms that the route was in effect before, so the zero further down is a real change.
    ASSERT_EQ(input(0)->getRouteTargets().count, 1);
    MidiManager::setAliasProvider(nullptr);
    // The entries are brought up to date by this call. With no provider to ask, aliases go back to
    // -1 and the entries drop theirs.
    manager->aliasesChanged();
    EXPECT_EQ(outX->getResolvedIndex(), -1);
    EXPECT_EQ(inA->getResolvedIndex(), -1);
    EXPECT_EQ(output(0)->getAliases().count, 0);
    EXPECT_EQ(input(0)->getAliases().count, 0);
    // The router was not told to remove the route, yet the entry has no targets, since a route is
    // found through aliases that no longer belong to it.
    EXPECT_EQ(input(0)->getRouteTargets().count, 0);
    a->feedShort(0x00643C90);
    EXPECT_TRUE(x->sentCopy().empty());
}

// Counterpart to the tests above: a removal waits for a running call of the filter itself, not for
// the data listener that the same message has reached since.
TEST_F(MidiPathsTest, RemovingAFilterDoesNotWaitForATranslationInProgress)
{
    struct BlockingListener : MidiManagerDataListener {
        void onMidiIn(int32_t, uint32_t, uint32_t, const uint8_t*, uint32_t, bool& handled) override
        {
            gate.holdHere();
            handled = true;
        }
        Gate gate;
    } listener;
    RecordingInFilter filter;
    manager->addInputFilter(&filter);
    manager->setDataListener(&listener);
    std::thread feeder([this] { a->feedShort(0x00643C90); });
    // The listener comes after the filters, so once it is held the filter has already finished
    // with this message.
    ASSERT_TRUE(listener.gate.waitUntilHeld());
    // The translation holds on (as one waiting for the preset lock would); the
    // filter goes all the same, and so do route changes.
    manager->removeInputFilter(&filter);
    router.addRoute(inA, outX);
    EXPECT_EQ(input(0)->getRouteTargets().count, 1);
    // The gate opens only after the removal and the route change. If either waited for the
    // listener, the test would never get here.
    listener.gate.release();
    feeder.join();
    // The one message passed the filter before it was removed, and the held listener handled it,
    // so the new route was not used.
    EXPECT_EQ(filter.seen.size(), 1u);
    manager->setDataListener(&data);
}
