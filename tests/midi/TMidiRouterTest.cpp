/*
 * Exercises the path a MIDI message takes from an input device through the routes of a loaded
 * project to the output devices, using fake devices that can be fed, read, unplugged and plugged
 * again. Routes are loaded from In and Out key pairs, which name aliases; an alias in turn
 * resolves to a device index. The tests check the route list, the targets the router collects, the
 * copy of those targets in the MIDI manager's input entry, and the bytes that arrive. The router
 * and the managers are shared singletons, so the fixture detaches its listeners after each test.
 */
#include "AliasTestSupport.h"

#include "foundation/Exception.h"
#include "midi/TMidiAliasList.h"
#include "midi/TMidiRoute.h"
#include "midi/TMidiRouteChangeListener.h"

#include <string>
#include <vector>

using namespace Tr;
using namespace AliasTest;
using FakeMidi::FakeDevicePtr;
using FakeMidi::SentMessage;

namespace {

class CountingRouteListener : public TMidiRouteChangeListener {
public:
    void routesChanged() override { ++calls; }
    int calls = 0;
};

// Keeps the order of the list, so a comparison with its result checks the order of the targets as
// well as their names.
std::vector<std::string> namesOf(const TMidiAliasList& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.count; ++i)
        out.emplace_back(list.at(i)->getName().c_str());
    return out;
}

const std::vector<SentMessage> kNoteOn = {SentMessage{false, {0x90, 0x3C, 0x64}}};
// The same message as kNoteOn packed into one integer, first byte lowest: 0x90, then 0x3C, then
// 0x64.
constexpr uint32_t kPackedNoteOn = 0x00643C90;

class TMidiRouterTest : public AliasFixture {
protected:
    bool withRouter() const override { return true; }

    void SetUp() override
    {
        // The base fixture has to run first, because the next line already uses the router.
        AliasFixture::SetUp();
        router->addListener(&listener);
    }

    void TearDown() override
    {
        // Both listeners are members of this fixture, so they are detached before it is destroyed
        // and while the manager and the router can still be reached.
        manager->setDataListener(nullptr);
        router->removeListener(&listener);
        AliasFixture::TearDown();
    }

    // Puts the section header in front of the given lines. With no lines the project still has the
    // section, but no keys in it.
    void load(const std::vector<const char*>& routeLines)
    {
        std::vector<const char*> lines = {"[MIDI.routes]"};
        lines.insert(lines.end(), routeLines.begin(), routeLines.end());
        TMemIniFile project;
        fillIni(project, lines);
        router->loadRoutes(project);
    }

    // Looks the targets up the way a device would, by the resolved index of the input alias. An
    // alias that is not found is passed on as -1, the same index an alias without a device has.
    std::vector<std::string> targetsOfInput(const char* aliasName)
    {
        TMidiAlias* in = aliases->getAlias(aliasName, TMidiAlias::MidiIn, false);
        TMidiAliasList out;
        router->collectTargets(in != nullptr ? in->getResolvedIndex() : -1, out);
        return namesOf(out);
    }

    // Inputs Keys and Pads, outputs Synth, Drums and Bass, all open, and a
    // data listener that leaves every message unhandled.
    void plugAndOpenAll()
    {
        // The order of plugging gives the indexes the tests rely on: Keys is input 0 and Pads
        // input 1; Synth, Drums and Bass are outputs 0, 1 and 2.
        keys = factory.plug(true, "Keys");
        pads = factory.plug(true, "Pads");
        synth = factory.plug(false, "Synth");
        drums = factory.plug(false, "Drums");
        bass = factory.plug(false, "Bass");
        enable();
        // The loop limits match the two inputs and three outputs plugged above and must change
        // with them.
        for (int i = 0; i < 2; ++i)
            manager->openInput(i);
        for (int i = 0; i < 3; ++i)
            manager->openOutput(i);
        manager->setDataListener(&data);
    }

    CountingRouteListener listener;
    FakeMidi::RecordingDataListener data;
    FakeDevicePtr keys, pads, synth, drums, bass;
};

} // namespace

// Uses no fixture because it deletes the singletons itself. Asking for the router alone is enough
// to have the alias manager and the MIDI manager as well, with the router set as route provider.
// Deleting the router takes the provider back to null, so the MIDI manager keeps no pointer to it.
TEST(TMidiRouterLifetimeTest, ItServesTheMidiManagerAndCannotBeMadeAgainOnceDeleted)
{
    TMidiRouter* router = TMidiRouter::getInstance();
    EXPECT_EQ(TMidiRouter::getInstance(), router);
    EXPECT_TRUE(TMidiRouter::hasInstance());
    EXPECT_TRUE(TMidiAliasManager::hasInstance());
    EXPECT_TRUE(MidiManager::hasInstance());
    EXPECT_EQ(MidiManager::getRouteProvider(), router);
    delete router;
    EXPECT_FALSE(TMidiRouter::hasInstance());
    EXPECT_EQ(MidiManager::getRouteProvider(), nullptr);
    try {
        TMidiRouter::getInstance();
        // Reached only if getInstance returned normally. FAIL leaves the test at once, and it is
        // not an exception the handler below would catch.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot re-instanciate TMidiRouter!");
    }
    // The two managers outlive the router, so they are deleted separately, the alias manager
    // before the MIDI manager.
    delete TMidiAliasManager::getInstance();
    delete MidiManager::getInstance();
}

TEST_F(TMidiRouterTest, ASectionIsReadIntoRoutesAndEachInputsTargetsAreUniqueInRouteOrder)
{
    plugAndOpenAll();
    struct Case {
        const char* what;
        std::vector<const char*> lines;
        // Routes this load adds to the list, whether usable or not.
        int routes;
        // Valid routes in the whole list after the load, not just among the new ones.
        int valid;
        std::vector<std::string> keysTargets;
    };
    // Reading starts at number 0 and stops at the first number without an In key, so In2 after a
    // missing In1 is ignored. A route with a missing, empty or quoted name is still added but is
    // not valid, and the ones after it are still read. Three valid routes to Drums, Drums and
    // Synth give only two targets, with Drums in the place of its first route.
    const std::vector<Case> cases = {
        {"two outputs of one input", {"In0=Keys", "Out0=Synth", "In1=Keys", "Out1=Drums"}, 2, 2, {"Synth", "Drums"}},
        {"one output twice", {"In0=Keys", "Out0=Drums", "In1=Keys", "Out1=Drums", "In2=Keys", "Out2=Synth"},
         3, 3, {"Drums", "Synth"}},
        {"a gap ends the list", {"In0=Keys", "Out0=Synth", "In2=Keys", "Out2=Drums"}, 1, 1, {"Synth"}},
        {"other inputs' routes", {"In0=Pads", "Out0=Bass", "In1=Keys", "Out1=Drums"}, 2, 2, {"Drums"}},
        {"no Out key", {"In0=Keys"}, 1, 0, {}},
        {"empty names", {"In0=", "Out0=Synth", "In1=Keys", "Out1="}, 2, 0, {}},
        {"quoted name", {"In0=Ke\"ys", "Out0=Synth", "In1=Keys", "Out1=Bass"}, 2, 1, {"Bass"}},
        {"no section", {}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list never shrinks between cases, so new routes are counted as a difference. The
        // first case leaves 2 routes; the second starts at 2 and ends at 5, yet countValidRoutes
        // gives 3, because loading has made the earlier two invalid.
        const int before = router->getRoutes().count();
        load(c.lines);
        EXPECT_EQ(router->getRoutes().count() - before, c.routes);
        EXPECT_EQ(router->countValidRoutes(), c.valid);
        EXPECT_EQ(targetsOfInput("Keys"), c.keysTargets);
        // The MIDI manager's input entry holds the same list.
        EXPECT_EQ(namesOf(manager->getInput(0)->getRouteTargets()), c.keysTargets);
        // A route's number is its place in the whole list, not the number in its key. In the
        // second case In0, In1 and In2 become routes 2, 3 and 4.
        for (int i = before; i < router->getRoutes().count(); ++i)
            EXPECT_EQ(router->getRoutes().at(i)->getNumber(), i);
    }
    // An index below or beyond the list gives null instead of failing.
    EXPECT_EQ(router->getRoutes().at(-1), nullptr);
    EXPECT_EQ(router->getRoutes().at(router->getRoutes().count()), nullptr);
}

TEST_F(TMidiRouterTest, ARouteMakesTheAliasesItNames)
{
    load({"In0=Nobody In", "Out0=Nobody Out"});
    TMidiRoute* route = router->getRoutes().at(0);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->getSource(), aliases->getAlias("Nobody In", TMidiAlias::MidiIn, false));
    EXPECT_EQ(route->getTarget(), aliases->getAlias("Nobody Out", TMidiAlias::MidiOut, false));
    EXPECT_NE(route->getSource(), nullptr);
    EXPECT_NE(route->getTarget(), nullptr);
    // Being valid takes two aliases, not two devices: this route is valid although neither name
    // belongs to a device.
    EXPECT_TRUE(route->isValid());
    EXPECT_EQ(route->getSourceDeviceIndex(), -1);  // no such device
    // Aliases are kept apart by kind, so making the input alias does not make an output alias of
    // the same name.
    EXPECT_EQ(aliases->findAlias("Nobody In", TMidiAlias::MidiOut), -1);
}

TEST_F(TMidiRouterTest, ListenersHearOfEachAddedRouteAndOnceMoreAfterLoading)
{
    load({"In0=A", "Out0=B", "In1=C", "Out1=D"});
    // Two added routes and the end of loading make three calls. There was no earlier route to
    // clear, so clearing adds none.
    EXPECT_EQ(listener.calls, 3);
    listener.calls = 0;
    load({"In0=A", "Out0=B"});
    EXPECT_EQ(listener.calls, 3);  // the old routes cleared, one added, the end
    listener.calls = 0;
    router->clearRoutes();
    EXPECT_EQ(listener.calls, 1);
    router->clearRoutes();
    // The second clearRoutes finds no route left to clear and stays silent.
    EXPECT_EQ(listener.calls, 1);
}

TEST_F(TMidiRouterTest, ClosingTheProjectLeavesNoRouteAndNoTargets)
{
    plugAndOpenAll();
    load({"In0=Keys", "Out0=Synth"});
    ASSERT_EQ(manager->getInput(0)->getRouteTargets().count, 1);
    router->clearRoutes();
    EXPECT_EQ(router->countValidRoutes(), 0);
    EXPECT_EQ(manager->getInput(0)->getRouteTargets().count, 0);
    // The cleared route object is still in the list and may be asked, but it no longer leads to a
    // source device.
    EXPECT_EQ(router->getRoutes().at(0)->getSourceDeviceIndex(), -1);
    keys->feedShort(kPackedNoteOn);
    EXPECT_TRUE(synth->sentCopy().empty());
}

TEST_F(TMidiRouterTest, AnAliasTakenOutOfUseStopsItsRoutesUntilItComesBack)
{
    plugAndOpenAll();
    aliases->setAliasDevice("Virtual 2", TMidiAlias::MidiOut, "Drums");
    load({"In0=Keys", "Out0=Virtual 2", "In1=Keys", "Out1=Synth"});
    // Targets carry alias names, so the output appears as "Virtual 2" and not as its device Drums.
    ASSERT_EQ(targetsOfInput("Keys"), (std::vector<std::string>{"Virtual 2", "Synth"}));
    listener.calls = 0;

    ASSERT_TRUE(aliases->setAliasNone(aliases->findAlias("Virtual 2", TMidiAlias::MidiOut)));
    EXPECT_EQ(listener.calls, 1);
    // Only the route to Virtual 2 drops out; the one to Synth stays valid, and the input entry is
    // brought up to date without loading again.
    EXPECT_EQ(router->countValidRoutes(), 1);
    EXPECT_EQ(namesOf(manager->getInput(0)->getRouteTargets()), std::vector<std::string>{"Synth"});
    keys->feedShort(kPackedNoteOn);
    EXPECT_TRUE(drums->takeSent().empty());
    EXPECT_EQ(synth->takeSent(), kNoteOn);

    // Back under its kind: the same alias, and the route works again.
    aliases->updateAlias("Virtual 2", TMidiAlias::MidiOut, "Virtual 2", "Drums");
    EXPECT_EQ(listener.calls, 2);
    EXPECT_EQ(router->countValidRoutes(), 2);
    // Virtual 2 is first again, because its route kept its place in the list while it was out of
    // use.
    EXPECT_EQ(namesOf(manager->getInput(0)->getRouteTargets()), (std::vector<std::string>{"Virtual 2", "Synth"}));
    keys->feedShort(kPackedNoteOn);
    EXPECT_EQ(drums->takeSent(), kNoteOn);
    EXPECT_EQ(synth->takeSent(), kNoteOn);
}

TEST_F(TMidiRouterTest, UnhandledInputFollowsItsRoutesAndHandledInputDoesNot)
{
    plugAndOpenAll();
    // The route from Pads is there to show that a message from Keys follows only the routes of its
    // own input.
    load({"In0=Keys", "Out0=Synth", "In1=Keys", "Out1=Drums", "In2=Pads", "Out2=Bass"});
    keys->feedShort(kPackedNoteOn);
    EXPECT_EQ(synth->takeSent(), kNoteOn);
    EXPECT_EQ(drums->takeSent(), kNoteOn);
    EXPECT_TRUE(bass->takeSent().empty());

    // Once the data listener reports a message as handled, the routes no longer see it, and
    // neither output receives anything.
    data.markHandled = true;
    keys->feedShort(kPackedNoteOn);
    EXPECT_TRUE(synth->takeSent().empty());
    EXPECT_TRUE(drums->takeSent().empty());
}

TEST_F(TMidiRouterTest, ARouteFollowsItsTargetDeviceOutAndBackIn)
{
    plugAndOpenAll();
    aliases->setAliasDevice("My Synth", TMidiAlias::MidiOut, "Synth");
    load({"In0=Keys", "Out0=My Synth", "In1=Keys", "Out1=Drums"});
    keys->feedShort(kPackedNoteOn);
    ASSERT_EQ(synth->takeSent(), kNoteOn);
    // Taking the messages empties the record, so the later checks see only what is sent after the
    // unplugging.
    drums->takeSent();

    factory.unplug(synth);
    rescan();
    TMidiAlias* mySynth = aliases->getAlias("My Synth", TMidiAlias::MidiOut, false);
    EXPECT_EQ(mySynth->getResolvedIndex(), -1);
    // Unlike an alias taken out of use, one whose device is unplugged stays among the targets. It
    // resolves to -1 and is passed over when sending, while Drums still gets its message.
    EXPECT_EQ(namesOf(manager->getInput(0)->getRouteTargets()), (std::vector<std::string>{"My Synth", "Drums"}));
    keys->feedShort(kPackedNoteOn);
    EXPECT_TRUE(synth->takeSent().empty());
    EXPECT_EQ(drums->takeSent(), kNoteOn);

    // Plugging gives a new device object, so the result has to be read from synthAgain and not
    // from the old pointer.
    FakeDevicePtr synthAgain = factory.plug(false, "Synth");
    rescan();
    EXPECT_EQ(mySynth->getResolvedIndex(), 0);
    // The test does not open the output a second time: the rescan has to do that for a device that
    // was open before.
    ASSERT_TRUE(manager->getOutput(0)->isOpen());
    keys->feedShort(kPackedNoteOn);
    EXPECT_EQ(synthAgain->takeSent(), kNoteOn);
    EXPECT_EQ(drums->takeSent(), kNoteOn);

    // Pointed at another device, the same route goes there.
    aliases->setAliasDevice("My Synth", TMidiAlias::MidiOut, "Bass");
    // Neither a rescan nor a new load comes before this message, so changing the alias alone must
    // redirect the route.
    keys->feedShort(kPackedNoteOn);
    EXPECT_TRUE(synthAgain->takeSent().empty());
    EXPECT_EQ(bass->takeSent(), kNoteOn);
}

TEST_F(TMidiRouterTest, ARouteFollowsItsSourceDeviceOutAndBackIn)
{
    plugAndOpenAll();
    load({"In0=Pads", "Out0=Bass"});
    factory.unplug(pads);
    rescan();
    // An unplugged device refuses the message, and the refusal shows in the return value.
    EXPECT_FALSE(pads->feedShort(kPackedNoteOn));
    FakeDevicePtr padsAgain = factory.plug(true, "Pads");
    rescan();
    // Success here means the input was opened again by the rescan, since the test opened only the
    // first device.
    ASSERT_TRUE(padsAgain->feedShort(kPackedNoteOn));
    EXPECT_EQ(bass->takeSent(), kNoteOn);
}
