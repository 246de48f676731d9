/*
 * Checks on a single thread what the port observer and the From observer of the virtual bus are
 * told, when, and on which thread. The port tests run changes through the bus's own calls and
 * through the library, record each call of the observer and compare the record with the expected
 * list. The From test sends through handles and compares what was observed with the bus's own log.
 * Reset takes both observers away, so a test that resets the bus must set them again afterwards.
 */
#include "VirtualMidiBusTestSupport.h"

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;

namespace {

class VirtualMidiBusObserverTest : public VirtualMidiBusTesting::VirtualMidiBusFixture {
protected:
    // One call of the port observer, with what the bus showed from inside it.
    struct PortCall {
        std::u16string id;
        bool added;
        std::thread::id thread;
        // Whether findPort found the port during the call, which shows on which side of the change
        // the observer runs.
        bool findable;
    };
    // Filled by the observer without a lock, because the changes in this class are made on the
    // test's own thread.
    std::vector<PortCall> portCalls;

    void observePorts()
    {
        bus().setPortObserver([this](const VirtualMidiBus::PortView& port, bool added) {
            // findPort takes the bus's lock, which is not held here.
            portCalls.push_back({port.id, added, std::this_thread::get_id(), bus().findPort(port.id).has_value()});
        });
    }

    // Strips the thread and findable fields, so that a run can be compared with a script's
    // expected list in one step. Those two fields are checked separately.
    std::vector<std::pair<std::u16string, bool>> portChanges() const
    {
        std::vector<std::pair<std::u16string, bool>> changes;
        for (const PortCall& call : portCalls)
            changes.emplace_back(call.id, call.added);
        return changes;
    }

    // The record is given the caller's pointer, so id has to outlive its use. The tests pass
    // string literals.
    static ZMIDI_PORT_INFO record(const char16_t* id)
    {
        return {ZMIDI_RECORD_FORMAT, ZMIDI_SIDE_BOTH, id, u"From library port", u"To library port", 0, 0};
    }
};

using Changes = std::vector<std::pair<std::u16string, bool>>;

TEST_F(VirtualMidiBusObserverTest, ThePortObserverIsToldOfEveryPortAddedOrRemoved)
{
    // One run against a freshly reset bus. A failed ASSERT inside run returns from that function
    // alone, so the loop still compares the calls and goes on to the next script.
    struct Script {
        const char* name;
        std::function<void(VirtualMidiBus&)> run;
        Changes expected;
    };
    const std::vector<Script> scripts = {
        {"a test adds and removes a port",
         [](VirtualMidiBus& b) {
             ASSERT_EQ(ZMIDI_OK, b.addPort(description(u"P", ZMIDI_SIDE_BOTH, u"P")));
             ASSERT_TRUE(b.removePort(u"P"));
         },
         {{u"P", true}, {u"P", false}}},
        {"the library adds and removes a port",
         [](VirtualMidiBus&) {
             ZMIDI_PORT_INFO port = record(u"L");
             ASSERT_EQ(ZMIDI_OK, ZMIDI_AddPort(&port));
             ASSERT_EQ(ZMIDI_OK, ZMIDI_RemovePort(&port));
         },
         {{u"L", true}, {u"L", false}}},
        {"a test removes a port that is still connected",
         [](VirtualMidiBus& b) {
             ASSERT_EQ(ZMIDI_OK, b.addPort(description(u"P", ZMIDI_SIDE_BOTH, u"P")));
             // The connection is left open on purpose of the case: the bus's own removePort takes
             // a connected port away, where the library call refuses to.
             connectNumber(0);
             ASSERT_TRUE(b.removePort(u"P"));
         },
         {{u"P", true}, {u"P", false}}},
        {"changes the bus refuses",
         [](VirtualMidiBus& b) {
             // The one change in this script that succeeds. What follows is refused, so the
             // expected list holds this single addition.
             ASSERT_EQ(ZMIDI_OK, b.addPort(description(u"P", ZMIDI_SIDE_BOTH, u"P")));
             EXPECT_EQ(ZMIDI_ERR_ALREADY_EXISTS, b.addPort(description(u"P", ZMIDI_SIDE_FROM, u"Q")));
             EXPECT_EQ(ZMIDI_ERR_INVALID_PARAMETER, b.addPort({u"Q", ZMIDI_SIDE_TO, u"From Q", u""}));
             EXPECT_FALSE(b.removePort(u"Q"));
             connectNumber(0);
             ZMIDI_PORT_INFO connected = record(u"P");
             // Refused while the connection from the line above is open, so P stays and no removal
             // is told.
             EXPECT_EQ(ZMIDI_ERR_STILL_CONNECTED, ZMIDI_RemovePort(&connected));
             b.injectError(VirtualMidiBus::Call::AddPort, ZMIDI_ERR_NO_RESOURCES);
             ZMIDI_PORT_INFO refused = record(u"R");
             EXPECT_EQ(ZMIDI_ERR_NO_RESOURCES, ZMIDI_AddPort(&refused));
             b.setBusInstalled(false);
             EXPECT_EQ(ZMIDI_ERR_BUS_CONNECT, ZMIDI_AddPort(&refused));
         },
         {{u"P", true}}},
        {"ports in bus order and out of it",
         [](VirtualMidiBus& b) {
             ASSERT_EQ(ZMIDI_OK, b.addPort(description(u"B", ZMIDI_SIDE_FROM, u"B")));
             // Position 0 puts A in front of B. The expected list follows the time of the changes,
             // not the place on the bus, so B still comes first.
             ASSERT_EQ(ZMIDI_OK, b.addPort(description(u"A", ZMIDI_SIDE_TO, u"A"), 0));
             ASSERT_TRUE(b.removePort(u"B"));
             ZMIDI_PORT_INFO port = record(u"C");
             ASSERT_EQ(ZMIDI_OK, ZMIDI_AddPort(&port));
         },
         {{u"B", true}, {u"A", true}, {u"B", false}, {u"C", true}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        // Reset has to come before observePorts, since it removes the observer too. It also drops
        // ports left by the script before and makes the bus count as installed again, which the
        // last script needs after the refusals have switched that off.
        bus().reset();
        portCalls.clear();
        observePorts();
        script.run(bus());
        EXPECT_EQ(portChanges(), script.expected);
        for (const PortCall& call : portCalls) {
            EXPECT_EQ(call.thread, std::this_thread::get_id()) << "told on the thread that changed the bus";
            // An added port can already be found and a removed one no longer can, so the two flags
            // must be equal in both cases.
            EXPECT_EQ(call.findable, call.added) << "told after the bus changed, outside its lock";
        }
    }
}

TEST_F(VirtualMidiBusObserverTest, ThePortIsShownAsItIsWhenAddedAndAsItWasWhenRemoved)
{
    std::vector<VirtualMidiBus::PortView> views;
    // Copies each view, so that it can be examined after the call and after the port is gone.
    bus().setPortObserver([&](const VirtualMidiBus::PortView& port, bool) { views.push_back(port); });
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"Mivano0100", ZMIDI_SIDE_BOTH, u"Mivano")));
    // Taken while the port exists, to have its key for comparison with both views later.
    const std::optional<VirtualMidiBus::PortView> listed = bus().findPort(u"Mivano0100");
    // Opened after the addition and before the removal, so the first view must show 0 connections
    // and the second 1.
    connectNumber(0);
    ASSERT_TRUE(bus().removePort(u"Mivano0100"));

    ASSERT_EQ(views.size(), 2u);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(views[0].id, u"Mivano0100");
    EXPECT_EQ(views[0].sides, ZMIDI_SIDE_BOTH);
    EXPECT_EQ(views[0].fromName, u"From Mivano");
    EXPECT_EQ(views[0].toName, u"To Mivano");
    EXPECT_EQ(views[0].key, listed->key);
    EXPECT_EQ(views[0].connections, 0u);
    EXPECT_EQ(views[1].key, listed->key) << "the same port goes";
    EXPECT_EQ(views[1].connections, 1u) << "as it was, before its connections were dropped";
}

// Changes the bus from within the observer. The order of the strings proves the nesting: "added B"
// lies between "added A" and "A done", so the inner call ran to its end before the outer one went
// on.
TEST_F(VirtualMidiBusObserverTest, APortAddedFromInsideThePortObserverIsToldInsideThatCall)
{
    std::vector<std::string> calls;
    bus().setPortObserver([&](const VirtualMidiBus::PortView& port, bool added) {
        calls.push_back(std::string(added ? "added " : "removed ") + (port.id == u"A" ? "A" : "B"));
        // Testing for A keeps this from repeating: the nested call is for B and adds nothing
        // further.
        if (port.id == u"A" && added) {
            ZMIDI_PORT_INFO partner = record(u"B");
            EXPECT_EQ(ZMIDI_OK, ZMIDI_AddPort(&partner)); // waiting for this call would never end
            calls.push_back("A done");
        }
        if (port.id == u"B" && !added)
            bus().setPortObserver(nullptr); // returns at once from inside
    });
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"A", ZMIDI_SIDE_BOTH, u"A")));
    ASSERT_TRUE(bus().removePort(u"B"));
    // The observer took itself off while B was being removed, so this removal leaves no entry and
    // the list ends with "removed B".
    ASSERT_TRUE(bus().removePort(u"A"));
    EXPECT_EQ(calls, (std::vector<std::string>{"added A", "added B", "A done", "removed B"}));
}

TEST_F(VirtualMidiBusObserverTest, TheFromObserverSeesEveryMessageTheOwnerSendsAsItIsLogged)
{
    struct Seen {
        std::u16string id;
        std::uint32_t key;
        VirtualMidiBus::Message message;
        std::thread::id thread;
    };
    // Needs no lock, as the sends below are made on this thread and the observer runs on the
    // sending thread.
    std::vector<Seen> seen;
    bus().setFromObserver([&](const std::u16string& id, std::uint32_t key, const VirtualMidiBus::Message& message) {
        seen.push_back({id, key, message, std::this_thread::get_id()});
    });
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"Out", ZMIDI_SIDE_FROM, u"Out")));
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"Both", ZMIDI_SIDE_BOTH, u"Both")));
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"In", ZMIDI_SIDE_TO, u"In")));
    // The numbers follow the order in which the ports were added: Out is 0, Both is 1 and In is 2.
    const ZMidiHandle out = connectNumber(0);
    const ZMidiHandle both = connectNumber(1);
    const ZMidiHandle in = connectNumber(2);
    const std::vector<std::uint8_t> sysex = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

    struct Send {
        const char* name;
        std::function<std::uint32_t()> send;
        std::uint32_t expected;
    };
    // Run from top to bottom. Three entries succeed, one on Out and two on Both, and the refused
    // ones between them must leave no trace with the observer.
    const std::vector<Send> sends = {
        {"short on a From side", [&] { return ZMIDI_SendShort(out, 0x00403C90); }, ZMIDI_OK},
        {"long on a port with both sides", [&] { return ZMIDI_SendLong(both, sysex.data(), 6); }, ZMIDI_OK},
        {"short on a port without a From side", [&] { return ZMIDI_SendShort(in, 0x90); }, ZMIDI_ERR_NOT_OUTPUT},
        {"long without bytes", [&] { return ZMIDI_SendLong(out, nullptr, 0); }, ZMIDI_ERR_INVALID_PARAMETER},
        {"short on an unknown handle", [&] { return ZMIDI_SendShort(0x7777, 0x90); }, ZMIDI_ERR_INVALID_HANDLE},
        {"short refused by an injected error",
         [&] {
             // Used up by the one send that follows, so the later short send on Both succeeds
             // again.
             bus().injectError(VirtualMidiBus::Call::SendShort, ZMIDI_ERR_NO_RESOURCES);
             return ZMIDI_SendShort(out, 0x90);
         },
         ZMIDI_ERR_NO_RESOURCES},
        {"short on a port with both sides", [&] { return ZMIDI_SendShort(both, 0x000040B0); }, ZMIDI_OK},
    };
    for (const Send& send : sends) {
        SCOPED_TRACE(send.name);
        EXPECT_EQ(send.expected, send.send());
    }

    std::map<std::u16string, std::vector<VirtualMidiBus::Message>> observed;
    for (const Seen& s : seen) {
        // Groups the messages by port, keeping their order, because readFrom gives the log of one
        // port at a time.
        observed[s.id].push_back(s.message);
        EXPECT_EQ(s.key, bus().findPort(s.id)->key);
        EXPECT_EQ(s.thread, std::this_thread::get_id()) << "seen on the sending thread";
    }
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(observed[u"Out"], bus().readFrom(u"Out"));
    EXPECT_EQ(observed[u"Both"], bus().readFrom(u"Both"));
    // The long message was the first send on Both that succeeded, so it must be at the front.
    EXPECT_EQ(observed[u"Both"].front(), VirtualMidiBus::Message::longMessage(sysex));

    bus().setFromObserver(nullptr);
    // The send still succeeds without an observer, so the unchanged size below comes from the
    // removal and not from a refused send.
    EXPECT_EQ(ZMIDI_OK, ZMIDI_SendShort(out, 0x90));
    EXPECT_EQ(seen.size(), 3u) << "a removed observer sees nothing more";
}

TEST_F(VirtualMidiBusObserverTest, ResetRemovesBothObservers)
{
    int calls = 0;
    bus().setPortObserver([&](const VirtualMidiBus::PortView&, bool) { ++calls; });
    // Shares the counter with the port observer, so a single number shows whether either of them
    // is still called.
    bus().setFromObserver([&](const std::u16string&, std::uint32_t, const VirtualMidiBus::Message&) { ++calls; });
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"P", ZMIDI_SIDE_BOTH, u"P")));
    ASSERT_EQ(calls, 1);
    bus().reset();
    ASSERT_EQ(ZMIDI_OK, bus().addPort(description(u"P", ZMIDI_SIDE_BOTH, u"P")));
    // Would reach the From observer if reset had left it in place, just as the addition above
    // would reach the port observer.
    EXPECT_EQ(ZMIDI_OK, ZMIDI_SendShort(connectNumber(0), 0x90));
    EXPECT_EQ(calls, 1) << "nothing told after reset, not even the port it dropped";
}

} // namespace
