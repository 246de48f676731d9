// The master's start-up states, the steps that asking for a later state runs,
// shutdown and the listener registry.

#include "MasterTestSupport.h"

#include "engine/TPresetHandler.h"
#include "foundation/ErrorMessageCallback.h"
#include "midi/MidiManager.h"

#include <fstream>

namespace {

using MasterTesting::MasterFixture;
using MasterTesting::RecordingListener;
using MasterTesting::TestMaster;
using Strings = std::vector<std::string>;

// Drives one process-wide master through its numbered states, from created to shut down, and
// compares the notifications, the state seen at each and the log lines with the expected ones. A
// test gets its master from makeMaster, or from startMaster when start, arguments and settings
// should already have run. It then calls the operation under test and drains the recorders with
// take, so that a later check sees just what came afterwards. Tests that load a project first
// write the default project beside the program, because loadProject is given no file name.
std::string basicProject()
{
    // A data file that can't be opened reads as an empty string, with no error raised here.
    return MasterTesting::dataFile("basic.zcxp");
}

class MasterStates : public MasterFixture {};

TEST_F(MasterStates, LoadingAProjectOnAFreshMasterRunsEveryEarlierStepInOrder)
{
    const std::string project = writeFile("bin/VNX7.zcxp", basicProject()); // the default project
    // The listener removes this option from the list in handleArguments; the check for error lines
    // at the end relies on that.
    listener.ownOptions = {"-dummy"};
    TestMaster& m = makeMaster({"-dummy"});

    EXPECT_TRUE(m.loadProject(/*add*/ false, /*offerDocumentation*/ false, /*restart*/ true));

    // The ports of the aliases open between projectLoading and projectLoaded, so a listener can
    // learn of missing ones before it hears that the project is there.
    EXPECT_EQ(listener.take(), (Strings{"masterStarted", "handleArguments -dummy", "loadSettings", "settingsLoaded",
                                        "activating", "activated", "projectLoading " + project, "aliasPortsOpened",
                                        "projectLoaded " + project, "projectRestarted " + project}));
    // One state for each event above, in the same order. handleArguments still sees 2, so the
    // state moves on after the listeners ran, while loadSettings already sees 4, so there it moves
    // before them. Likewise activating sees 4 and activated 5.
    EXPECT_EQ(listener.takeStates(), (std::vector<int>{2, 2, 4, 4, 4, 5, 5, 6, 6, 6}));
    EXPECT_EQ(m.getState(), Tr::kStateProjectLoaded);
    EXPECT_TRUE(target.texts(Tr::kLogError).empty()) << "-dummy was taken by the listener";
}

TEST_F(MasterStates, EachOperationRunsOnlyTheStepsThatAreMissing)
{
    TestMaster& m = makeMaster();
    m.init();
    EXPECT_EQ(m.getState(), Tr::kStateInitialised);
    m.loadSettings();
    EXPECT_EQ(m.getState(), Tr::kStateSettingsLoaded);
    // The start that was skipped runs on the way to the settings. With no arguments stored, no
    // handleArguments is recorded.
    EXPECT_EQ(listener.take(), (Strings{"masterStarted", "loadSettings", "settingsLoaded"}));
    m.activate();
    EXPECT_EQ(listener.take(), (Strings{"activating", "activated"}));
    EXPECT_EQ(m.getState(), Tr::kStateActive);
    // A second start, activation or init changes nothing.
    EXPECT_TRUE(m.start());
    m.activate();
    m.init();
    EXPECT_TRUE(listener.take().empty());
    EXPECT_EQ(m.getState(), Tr::kStateActive);
}

TEST_F(MasterStates, AdvancingToStateSevenDoesNothingAndToEightSavesOnlyWhatWasRead)
{
    writeFile("bin/VNX7.zcxp", basicProject());
    TestMaster& m = makeMaster();
    // On a new master this target runs none of the steps before it, so the state stays at created.
    m.advanceTo(Tr::kStateSettingsSaved);
    EXPECT_EQ(m.getState(), Tr::kStateCreated);

    m.processArguments();
    EXPECT_EQ(m.getState(), Tr::kStateArgumentsProcessed);
    // Drops the start's event, so that the next check sees what advanceTo alone causes.
    listener.take();
    m.advanceTo(Tr::kStateShutDown);
    EXPECT_TRUE(listener.take().empty()) << "settings never read, so nothing is saved";
    EXPECT_FALSE(exists(zelvarSettings()));

    ASSERT_TRUE(m.loadProject(false, false, true));
    listener.take();
    // Even when asked for the shut-down state, advanceTo goes no further than saving: the state
    // ends at settings saved and no shuttingDown is sent. The rest is left to shutdown itself.
    m.advanceTo(Tr::kStateShutDown);
    EXPECT_EQ(listener.take(), (Strings{"saveSettings", "settingsSaved"}));
    EXPECT_EQ(m.getState(), Tr::kStateSettingsSaved);
    EXPECT_TRUE(exists(zelvarSettings()));
}

TEST_F(MasterStates, ShutdownTellsTheListenersClosesThePortsAndLogsEndedLast)
{
    writeFile("bin/VNX7.zcxp", basicProject());
    TestMaster& m = startMaster();
    ASSERT_TRUE(m.loadProject(false, false, true));
    listener.take();
    listener.takeStates();

    m.shutdown();

    // Deleting the engine closes the project, but nobody is told.
    EXPECT_EQ(listener.take(), (Strings{"saveSettings", "settingsSaved", "shuttingDown", "shutDown"}));
    // saveSettings already sees 7, so the state rises before the listeners write their values; 8
    // is first seen by shutDown, after shuttingDown still saw 7.
    EXPECT_EQ(listener.takeStates(), (std::vector<int>{7, 7, 7, 8}));
    EXPECT_EQ(m.getState(), Tr::kStateShutDown);
    EXPECT_EQ(m.getEngine(), nullptr);
    EXPECT_EQ(m.getCommandLineFiles(), nullptr);
    // back() on an empty vector is undefined, so the test has to stop here if nothing was logged.
    ASSERT_FALSE(target.all().empty());
    EXPECT_EQ(target.all().back(), (MasterTesting::Line{"ended.", Tr::kLogInformation}));

    target.take();
    // A repeated shutdown is a no-op: neither a listener nor the log hears of it.
    m.shutdown();
    EXPECT_TRUE(listener.take().empty());
    EXPECT_TRUE(target.take().empty());
}

TEST_F(MasterStates, CloseOnTheFirstCommandLineStopsAtArgumentsProcessed)
{
    // startMaster leaves out loadSettings once closing is requested, which is why the state stays
    // at arguments processed.
    TestMaster& m = startMaster({"-close"});
    EXPECT_TRUE(m.isCloseRequested());
    EXPECT_EQ(m.getState(), Tr::kStateArgumentsProcessed);

    // Once closing is requested, activation is refused without an error, and MIDI stays disabled.
    m.activate();
    EXPECT_EQ(m.getState(), Tr::kStateArgumentsProcessed);
    EXPECT_TRUE(Tr::MidiManager::getInstance()->isDisabled());
    m.shutdown();
    // The settings were not read, so shutdown skips saveSettings and settingsSaved and writes no
    // file over the user's.
    EXPECT_EQ(listener.take(), (Strings{"masterStarted", "handleArguments -close", "shuttingDown", "shutDown"}));
    EXPECT_FALSE(exists(zelvarSettings()));
}

TEST_F(MasterStates, ActivationEnablesMidiOnlyWhenAsked)
{
    TestMaster& m = startMaster();
    EXPECT_TRUE(Tr::MidiManager::getInstance()->isDisabled());
    m.activate(/*enableMidi*/ false);
    EXPECT_EQ(m.getState(), Tr::kStateActive);
    EXPECT_TRUE(Tr::MidiManager::getInstance()->isDisabled());
}

TEST_F(MasterStates, ActivationEnablesMidiAndListsTheDevices)
{
    Platform::MidiWorld::DeviceSpec spec;
    spec.capsName = "Keys In";
    // Plugged in before the master exists, so activation has to find the device without a later
    // rescan.
    world.plugInput(spec);
    world.waitIdle();
    TestMaster& m = startMaster();
    m.activate(/*enableMidi*/ true);
    Tr::MidiManager* manager = Tr::MidiManager::getInstance();
    EXPECT_FALSE(manager->isDisabled());
    EXPECT_GE(manager->findInputByName("Keys In"), 0);
}

TEST_F(MasterStates, StartMakesTheApplicationsVirtualPort)
{
    TestMaster& m = makeMaster();
    m.start();
    std::vector<std::u16string> sides;
    for (const auto& port : Platform::VirtualMidiBus::instance().ports()) {
        // The sides are bit flags, so one port can add both its names; a further port or side
        // would make the list too long and fail the comparison.
        if (port.sides & Platform::ZMIDI_SIDE_FROM)
            sides.push_back(port.fromName);
        if (port.sides & Platform::ZMIDI_SIDE_TO)
            sides.push_back(port.toName);
    }
    EXPECT_EQ(sides, (std::vector<std::u16string>{u"From VNX.7 Mivano", u"To VNX.7 Mivano"}));
    EXPECT_EQ(listener.take(), (Strings{"masterStarted"}));
    EXPECT_EQ(target.all().front(), (MasterTesting::Line{"Process started", Tr::kLogInformation}));
}

TEST_F(MasterStates, AVirtualPortOptionInAnyLetterCaseLeavesThePortsToTheCommandLine)
{
    // Only start runs here, not processArguments, so start itself must look through the stored
    // arguments before it makes its own port.
    TestMaster& m = makeMaster({"-ZMIDI", "2"});
    m.start();
    EXPECT_EQ(Platform::VirtualMidiBus::instance().portCount(), 0u);
}

TEST_F(MasterStates, ClosingTheProjectGoesBackToActive)
{
    writeFile("bin/VNX7.zcxp", basicProject());
    TestMaster& m = startMaster();
    ASSERT_TRUE(m.loadProject(false, false, true));
    listener.take();
    m.getPresetHandler()->closeProject();
    // Closing moves the state backwards, but just by the project: the settings stay loaded and the
    // master stays active.
    EXPECT_EQ(m.getState(), Tr::kStateActive);
    EXPECT_EQ(listener.take(), (Strings{"projectClosed"}));
    EXPECT_FALSE(m.hasProject());
}

TEST_F(MasterStates, TheMasterIsTheErrorSinkFromInitUntilItIsDeleted)
{
    TestMaster& m = makeMaster();
    // Making the master is not enough to install it as the sink; init does that.
    EXPECT_EQ(Tr::getGlobalErrorCallback(), nullptr);
    m.init();
    EXPECT_EQ(Tr::getGlobalErrorCallback(), static_cast<Tr::ErrorMessageCallback*>(&m));
    Tr::reportGlobalError("queue full");
    EXPECT_EQ(target.take(), (std::vector<MasterTesting::Line>{{"ERROR:\nqueue full", Tr::kLogError}}));
    // m refers to a deleted object from here on. TearDown calls destroyInstance once more, then
    // with no master left.
    Tr::TCXMaster::destroyInstance();
    EXPECT_EQ(Tr::getGlobalErrorCallback(), nullptr);
    EXPECT_FALSE(Tr::TCXMaster::isAlive());
}

TEST_F(MasterStates, ListenersAreHeldOnceAndCalledInRegistrationOrder)
{
    RecordingListener first("first");
    RecordingListener second("second");
    Tr::TCXMaster::removeListener(&first); // before any registration: nothing happens
    Tr::TCXMaster::addListener(&first);
    Tr::TCXMaster::addListener(&second);
    // A repeated registration must neither call the listener twice nor move it behind the second
    // one.
    Tr::TCXMaster::addListener(&first);
    TestMaster& m = makeMaster();
    // makeMaster registered the fixture's own listener, which this test doesn't want.
    Tr::TCXMaster::removeListener(&listener);
    m.start();
    EXPECT_EQ(first.take(), (Strings{"first: masterStarted"}));
    EXPECT_EQ(second.take(), (Strings{"second: masterStarted"}));

    // The order across listeners: a shared log.
    std::vector<std::string> order;
    // The hook gets the event without the listener's name in front, so the name is added here.
    first.onEvent = [&order](const std::string& e) { order.push_back("first " + e); };
    second.onEvent = [&order](const std::string& e) { order.push_back("second " + e); };
    m.loadSettings();
    // Each notification reaches both listeners before the next one goes out.
    EXPECT_EQ(order, (Strings{"first loadSettings", "second loadSettings", "first settingsLoaded",
                              "second settingsLoaded"}));
    // Both listeners die when the test body ends, before TearDown destroys the master, so they
    // have to leave the registry first.
    Tr::TCXMaster::removeListener(&first);
    Tr::TCXMaster::removeListener(&second);
}

TEST_F(MasterStates, AListenerAddedDuringANotificationWaitsForTheNextOne)
{
    RecordingListener late("late");
    // Registers a listener while the master is still going through its list for masterStarted.
    listener.onEvent = [&late](const std::string& event) {
        if (event == "masterStarted")
            Tr::TCXMaster::addListener(&late);
    };
    TestMaster& m = makeMaster({"-dummy"});
    m.start();
    m.processArguments();
    // masterStarted is absent here: the new listener was not called in the round that added it.
    EXPECT_EQ(late.take(), (Strings{"late: handleArguments -dummy"}));
    Tr::TCXMaster::removeListener(&late);
}

TEST_F(MasterStates, NoListenerListIsMadeAfterTheMasterIsGone)
{
    makeMaster();
    Tr::TCXMaster::destroyInstance();
    RecordingListener afterwards;
    // A list made now would never be freed again (the leak check would see it).
    Tr::TCXMaster::addListener(&afterwards);
    Tr::TCXMaster::removeListener(&afterwards);
    EXPECT_FALSE(Tr::TCXMaster::isAlive());
}

TEST(MasterWithoutProgramFile, InitShowsTheErrorAndInstallsNothing)
{
    MasterTesting::SilentDialogs dialogs;
    Platform::MidiWorld::instance().reset();
    // No fixture here, so the program's file name stays unset. The creator has to be in place
    // before the first getInstance, which makes the master.
    Tr::setMasterCreator([]() -> Tr::TCXMaster* { return new TestMaster(); });
    auto* m = static_cast<TestMaster*>(Tr::TCXMaster::getInstance());
    m->init();
    EXPECT_EQ(m->takeBoxes(),
              (std::vector<TestMaster::Box>{{"error", "Error: TCXMaster must be initialized with program filename!"}}));
    // The state moves on although init failed, so the state alone doesn't tell whether the set-up
    // worked.
    EXPECT_EQ(m->getState(), Tr::kStateInitialised);
    EXPECT_EQ(Tr::getGlobalErrorCallback(), nullptr);
    EXPECT_EQ(m->getCommandLineFiles(), nullptr);
    // Without a fixture there is no TearDown to delete the master.
    Tr::TCXMaster::destroyInstance();
}

} // namespace
