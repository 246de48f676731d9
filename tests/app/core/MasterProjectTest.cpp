// The master's project: loading, restarting and closing it, the aliases and
// ports it uses, and the documentation beside it.

#include "MasterTestSupport.h"

#include "engine/TPresetHandler.h"
#include "engine/TTransEngine.h"
#include "midi/MidiManager.h"
#include "midi/MidiManagerDev.h"
#include "midi/MidiManagerDeviceControlListener.h"
#include "midi/TMidiAliasManager.h"
#include "platform/desktop/ShellLauncher.h"
#include "tests/platform/ArgvDumpSupport.h"

#include <algorithm>
#include <fstream>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

using MasterTesting::Line;
using MasterTesting::MasterFixture;
using MasterTesting::RecordingListener;
using MasterTesting::TestMaster;
using Strings = std::vector<std::string>;
using Boxes = std::vector<TestMaster::Box>;

using MasterTesting::dataFile;

// Counts the opens the MIDI manager starts, per device.
class OpenCounter : public Tr::MidiManagerDeviceControlListener {
public:
    // Stores the device index with its direction, true for an input. Repeated opens of one device
    // stay separate entries, so a double open shows up as a second pair.
    void beforeOpen(int deviceIndex, bool isInput) override { opens.push_back({deviceIndex, isInput}); }
    std::vector<std::pair<int, bool>> opens;
};

// Puts simulated devices and project files under the master fixture. Tests write their files
// first, then call activeMaster(), then name a project and load it. The manager pointer is null
// until activeMaster() has run, and entry() uses it without a check.
class MasterProject : public MasterFixture {
protected:
    // Plugs the devices and starts the master up to the state active, as the
    // panel's start and activation do.
    TestMaster& activeMaster(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                             const std::vector<std::string>& arguments = {})
    {
        // One spec serves both loops; only the name changes from device to device, and the other
        // fields keep their defaults.
        Platform::MidiWorld::DeviceSpec spec;
        for (const std::string& name : inputs) {
            spec.capsName = name;
            devices[name] = world.plugInput(spec);
        }
        for (const std::string& name : outputs) {
            spec.capsName = name;
            devices[name] = world.plugOutput(spec);
        }
        // The world must be idle before the master starts, so that no plugging is still under way
        // while it looks for devices.
        world.waitIdle();
        TestMaster& m = startMaster(arguments);
        m.activate();
        manager = Tr::MidiManager::getInstance();
        return m;
    }

    // Writes a copy of the test data into the projects folder of the scratch area and returns its
    // path. A test that writes projects/basic.txt therefore puts it right beside
    // projects/basic.zcxp.
    std::string project(const char* name) { return writeFile(std::string("projects/") + name, dataFile(name)); }

    Tr::MidiManagerDev* entry(const std::string& name, bool input)
    {
        // The find functions give a negative index for an unknown name, which becomes nullptr
        // here. Inputs and outputs have separate lookups, so the caller has to say which side it
        // means.
        const int index = input ? manager->findInputByName(name.c_str()) : manager->findOutputByName(name.c_str());
        return index < 0 ? nullptr
                         : (input ? static_cast<Tr::MidiManagerDev*>(manager->getInput(index))
                                  : static_cast<Tr::MidiManagerDev*>(manager->getOutput(index)));
    }

    // Read with operator[], which would silently add a default id for a name that was never
    // plugged. The names used in a test must therefore match those passed to activeMaster().
    std::map<std::string, Platform::MidiWorld::DeviceId> devices;
    Tr::MidiManager* manager = nullptr;
};

// ---------------------------------------------------------------------------
// Loading

TEST_F(MasterProject, AMissingFileIsShownAndChangesNothing)
{
    TestMaster& m = activeMaster({}, {});
    listener.take();
    // The second path is the scratch folder: it exists, but a folder is refused with the same text
    // as a missing file.
    for (const std::string& path : {scratch.file("missing.zcxp"), scratch.path()}) {
        m.setProjectFile(path.c_str());
        EXPECT_FALSE(m.loadProject(false, false, true));
        EXPECT_EQ(m.takeBoxes(), (Boxes{{"error", "ERROR: Project file does not exist: \n" + path}}));
    }
    // Not even projectLoading is sent, because the file is checked before the load is announced. A
    // file that exists but cannot be read takes the longer path tested further down.
    EXPECT_TRUE(listener.take().empty());
    EXPECT_EQ(m.getState(), Tr::kStateActive);
}

TEST_F(MasterProject, WithoutAProjectFileNothingHappens)
{
    TestMaster& m = activeMaster({}, {});
    listener.take();
    // Documentation is offered and a restart requested, so the missing box and the missing events
    // come from the empty project file name and not from switched-off options.
    EXPECT_FALSE(m.loadProject(false, true, true));
    EXPECT_TRUE(m.takeBoxes().empty());
    EXPECT_TRUE(listener.take().empty());
}

TEST_F(MasterProject, ABadFileShowsTheReadersTextAndIsStillFollowedByOneLoadedNotification)
{
    const std::string good = project("basic.zcxp");
    const std::string bad = project("noversion.zcxp");
    TestMaster& m = activeMaster({}, {});
    m.setProjectFile(good.c_str());
    // A good project has to be running first, otherwise the projectClosed event expected below
    // would have nothing to close.
    ASSERT_TRUE(m.loadProject(false, false, true));
    listener.take();

    m.setProjectFile(bad.c_str());
    EXPECT_FALSE(m.loadProject(false, false, true));
    const Boxes boxes = m.takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_FALSE(boxes[0].text.empty());
    // The running project is closed before the file turns out to be unreadable.
    EXPECT_EQ(listener.take(), (Strings{"projectLoading " + bad, "projectClosed", "projectLoaded " + bad}));
    EXPECT_EQ(m.getState(), Tr::kStateActive);
    // The good project does not come back after the failed load; the master stays active with no
    // project at all.
    EXPECT_FALSE(m.hasProject());
}

TEST_F(MasterProject, LoadingLogsAndRestartsAndAddingKeepsThePresets)
{
    const std::string first = project("basic.zcxp");
    const std::string second = project("ports.zcxp");
    TestMaster& m = activeMaster({}, {});
    // Both recorders are emptied, so what start-up and activation left in them cannot satisfy the
    // checks on the load.
    target.take();
    listener.take();
    m.setProjectFile(first.c_str());
    ASSERT_TRUE(m.loadProject(false, false, /*restart*/ false));
    EXPECT_TRUE(target.contains("Loaded Project file."));
    // Without a restart the list ends at projectLoaded, and with no earlier project there is no
    // projectClosed either. The aliasPortsOpened entry carries no names here, so no alias was left
    // without a device.
    EXPECT_EQ(listener.take(), (Strings{"projectLoading " + first, "aliasPortsOpened", "projectLoaded " + first}));
    EXPECT_TRUE(m.hasProject());

    m.setProjectFile(second.c_str());
    ASSERT_TRUE(m.loadProject(/*add*/ true, false, /*restart*/ true));
    // Adding leaves the first file's presets in place, so the presets of both files are counted
    // together.
    EXPECT_EQ(m.getPresetHandler()->getPresetCount(), 2);
    // Only the last event matters here: the restart comes after the load's own events and carries
    // the path of the file loaded last, not of the first one.
    EXPECT_EQ(listener.take().back(), "projectRestarted " + second);

    EXPECT_TRUE(m.restartProject());
    EXPECT_EQ(listener.take(), (Strings{"projectRestarted " + second}));
}

TEST_F(MasterProject, ATranslatorThatCannotBeReadIsLoggedAndTheRestLoads)
{
    TestMaster& m = activeMaster({}, {});
    m.setProjectFile(project("onebad.zcxp").c_str());
    ASSERT_TRUE(m.loadProject(false, false, true));
    const Strings errors = target.texts(Tr::kLogError);
    ASSERT_EQ(errors.size(), 1u);
    // A search backwards from position 0 can match only at the start, so this is a "starts with"
    // check. The reader's own detail after the colon is left open.
    EXPECT_EQ(errors[0].rfind("ERROR:\nError while loading preset 'Main', Translator '# 0: unknown trigger':", 0), 0u)
        << errors[0];
    // One bad translator goes to the log alone; a box would mean that the whole file had been
    // given up.
    EXPECT_TRUE(m.takeBoxes().empty());
    EXPECT_TRUE(m.hasProject());
}

TEST_F(MasterProject, RestartBeforeAnyProjectTellsNobody)
{
    TestMaster& m = activeMaster({}, {});
    listener.take();
    EXPECT_FALSE(m.restartProject());
    EXPECT_TRUE(listener.take().empty());
}

TEST_F(MasterProject, ACommandLineProjectWinsOverTheCurrentProjectOfTheSettings)
{
    const std::string fromCommandLine = project("basic.zcxp");
    const std::string fromSettings = project("ports.zcxp");
    // The panel replaces the current project while the settings are read.
    listener.onEvent = [this, fromSettings](const std::string& event) {
        // The fixture's master pointer is needed because this event arrives while activeMaster()
        // is still running, before the reference m below exists.
        if (event == "loadSettings")
            master->setProjectFile(fromSettings.c_str());
    };
    TestMaster& m = activeMaster({}, {}, {fromCommandLine});
    // After start-up the settings' file is still the current one. The command line's file replaces
    // it only inside the next loadProject() call.
    EXPECT_EQ(m.getProjectFile(), fromSettings.c_str());
    ASSERT_TRUE(m.loadProject(false, false, true));
    EXPECT_EQ(m.getProjectFile(), fromCommandLine.c_str());
    EXPECT_TRUE(m.getCommandLineFiles()->projectFile.isEmpty()) << "taken by the first load";
}

TEST_F(MasterProject, LoadingAfterShutdownFailsQuietly)
{
    const std::string path = project("basic.zcxp");
    TestMaster& m = activeMaster({}, {});
    // The file name is set before the shutdown, so the load below fails because of the state and
    // not for want of a project.
    m.setProjectFile(path.c_str());
    m.shutdown();
    // Drops the events of the shutdown itself; the check at the end is about the refused load and
    // restart only.
    listener.take();
    EXPECT_FALSE(m.loadProject(false, false, true));
    EXPECT_FALSE(m.hasProject());
    EXPECT_FALSE(m.restartProject());
    EXPECT_TRUE(m.takeBoxes().empty());
    EXPECT_TRUE(listener.take().empty());
}

// ---------------------------------------------------------------------------
// Aliases and ports

TEST_F(MasterProject, TheAliasesInUseAreCollectedOnceInProjectOrder)
{
    TestMaster& m = activeMaster({}, {});
    m.setProjectFile(project("aliases.zcxp").c_str());
    ASSERT_TRUE(m.loadProject(false, false, true));
    Tr::TMidiAliasList list;
    // The list goes in with an alias the project does not use. "Stale" is absent from the names
    // expected below, so collectUsedAliases() must replace the contents and not append to them.
    list.addUnique(Tr::TMidiAliasManager::getInstance()->getAlias("Stale", Tr::TMidiAlias::MidiOut, true));
    m.collectUsedAliases(list);
    Strings names;
    for (int i = 0; i < list.count; ++i)
        names.push_back(list.at(i)->getName().c_str());
    EXPECT_EQ(names, (Strings{"Keys In", "Synth Out", "Nowhere", "Pad In", "Trigger In", "Lead Out", "Route In",
                              "Route Out"}));
}

TEST_F(MasterProject, AliasesThatFitNoDeviceAreReportedAndTheOthersBound)
{
    // Only two of the project's eight aliases have a device of the same name. Those two are bound
    // by name during the load, and the remaining six are reported.
    TestMaster& m = activeMaster({"Keys In"}, {"Synth Out"});
    listener.take();
    m.setProjectFile(project("aliases.zcxp").c_str());
    ASSERT_TRUE(m.loadProject(false, false, true));
    const Strings events = listener.take();
    ASSERT_GE(events.size(), 2u);
    // Index 1 is the event right after projectLoading. The unbound aliases follow in project
    // order: the eight names of the previous test without "Keys In" and "Synth Out".
    EXPECT_EQ(events[1], "aliasPortsOpened Nowhere Pad In Trigger In Lead Out Route In Route Out");
    Tr::TMidiAliasManager* aliases = Tr::TMidiAliasManager::getInstance();
    EXPECT_EQ(aliases->getAlias("Keys In", Tr::TMidiAlias::MidiIn, false)->getDeviceName(), "Keys In");
    EXPECT_EQ(aliases->getAlias("Synth Out", Tr::TMidiAlias::MidiOut, false)->getDeviceName(), "Synth Out");
}

TEST_F(MasterProject, ThePortsInUseOpenAndTheOthersCloseAfterAYes)
{
    TestMaster& m = activeMaster({"Keys In", "Pad In"}, {"Synth Out", "Other Out"}, {"-midiout", "Other Out", "-midiin", "Pad In"});
    // Without this precondition the later check that "Other Out" is closed would pass even if the
    // port had never been opened.
    ASSERT_TRUE(world.isOpen(devices["Other Out"]));
    m.setProjectFile(project("ports.zcxp").c_str());
    ASSERT_TRUE(m.loadProject(false, false, true));

    // Queues the reply for the next question. The pass then works in both directions: it opens the
    // two ports the project uses and closes the two that the command line had opened.
    m.answers = {true};
    EXPECT_TRUE(m.openPresetPorts(/*ask*/ true));
    EXPECT_EQ(m.takeBoxes(), (Boxes{{"confirm", "Do you want to open the MIDI ports used in this preset now?"}}));
    EXPECT_TRUE(world.isOpen(devices["Keys In"]));
    EXPECT_TRUE(world.isOpen(devices["Synth Out"]));
    EXPECT_FALSE(world.isOpen(devices["Other Out"]));
    EXPECT_FALSE(world.isOpen(devices["Pad In"]));
    EXPECT_TRUE(target.texts(Tr::kLogError).empty());

    // Everything is as the project wants it: no question.
    EXPECT_FALSE(m.openPresetPorts(/*ask*/ true));
    EXPECT_TRUE(m.takeBoxes().empty());
}

TEST_F(MasterProject, ANoLeavesEveryPortAsItWas)
{
    TestMaster& m = activeMaster({"Keys In"}, {"Synth Out", "Other Out"}, {"-midiout", "Other Out"});
    m.setProjectFile(project("ports.zcxp").c_str());
    ASSERT_TRUE(m.loadProject(false, false, true));
    m.answers = {false};
    // The result is false because nothing was changed, although the question was asked. Both
    // halves of the pass are dropped: no port opens, and "Other Out" is not closed.
    EXPECT_FALSE(m.openPresetPorts(/*ask*/ true));
    EXPECT_EQ(m.takeBoxes().size(), 1u);
    EXPECT_FALSE(world.isOpen(devices["Keys In"]));
    EXPECT_FALSE(world.isOpen(devices["Synth Out"]));
    EXPECT_TRUE(world.isOpen(devices["Other Out"]));

    // The earlier no is not remembered: the same pass without a question does the work at once and
    // returns true.
    EXPECT_TRUE(m.openPresetPorts(/*ask*/ false));
    EXPECT_TRUE(m.takeBoxes().empty());
    EXPECT_TRUE(world.isOpen(devices["Synth Out"]));
}

TEST_F(MasterProject, AProjectWithoutPortsAndNoOpenPortAsksNothing)
{
    TestMaster& m = activeMaster({"Keys In"}, {"Synth Out"});
    m.setProjectFile(project("noports.zcxp").c_str());
    ASSERT_TRUE(m.loadProject(false, false, true));
    // The plugged devices are closed and the project wants none, so wanted and actual state agree
    // already. The pass returns false before it reaches the question.
    EXPECT_FALSE(m.openPresetPorts(/*ask*/ true));
    EXPECT_TRUE(m.takeBoxes().empty());
}

TEST_F(MasterProject, TwoAliasesOfOneDeviceOpenItOnce)
{
    TestMaster& m = activeMaster({}, {"Synth Out"});
    Tr::TMidiAliasManager* aliases = Tr::TMidiAliasManager::getInstance();
    // Both aliases point to the same output, so the pass meets the device twice while going
    // through the aliases.
    aliases->setAliasDevice("Lead", Tr::TMidiAlias::MidiOut, "Synth Out");
    aliases->setAliasDevice("Bass", Tr::TMidiAlias::MidiOut, "Synth Out");
    m.setProjectFile(project("sharing.zcxp").c_str());
    ASSERT_TRUE(m.loadProject(false, false, true));
    OpenCounter counter;
    // The counter joins just before the pass, so earlier opens are not counted. It lives on the
    // stack and is taken out again right after the pass, before the manager could be left with a
    // dangling pointer.
    manager->addDeviceControlListener(&counter);

    EXPECT_TRUE(m.openPresetPorts(/*ask*/ false));
    manager->removeDeviceControlListener(&counter);
    // Exactly one pair is expected, with false for an output. A second open of the shared device
    // would give two equal pairs.
    EXPECT_EQ(counter.opens, (std::vector<std::pair<int, bool>>{{manager->findOutputByName("Synth Out"), false}}));
    EXPECT_TRUE(world.isOpen(devices["Synth Out"]));
    EXPECT_TRUE(target.texts(Tr::kLogError).empty());
}

TEST_F(MasterProject, AnAbsentDeviceIsReportedAndOpensWhenItIsPluggedIn)
{
    TestMaster& m = activeMaster({}, {});
    Tr::TMidiAliasManager::getInstance()->setAliasDevice("Lead", Tr::TMidiAlias::MidiOut, "Ghost Out");
    m.setProjectFile(project("sharing.zcxp").c_str());
    ASSERT_TRUE(m.loadProject(false, false, true));
    // True although the only port could not be opened: the result tells that the pass was carried
    // out, and failures are told in the log.
    EXPECT_TRUE(m.openPresetPorts(/*ask*/ false));
    EXPECT_EQ(target.texts(Tr::kLogError),
              (Strings{"Error: MIDI device 'Ghost Out' does not exist\n"
                       "Please plug it in or assign a new device to this alias."}));

    Platform::MidiWorld::DeviceSpec spec;
    spec.capsName = "Ghost Out";
    const auto ghost = world.plugOutput(spec);
    world.waitIdle();
    MasterTesting::advanceClock();
    // There is no second openPresetPorts() call. The wish to have the port open outlives the
    // failed pass, and the rescan fulfils it once the device is there.
    manager->rescanDevices(/*force*/ true, /*notify*/ true);
    EXPECT_TRUE(world.isOpen(ghost));
}

TEST_F(MasterProject, APortThatFailsToOpenIsReportedWithItsError)
{
    TestMaster& m = activeMaster({"Keys In"}, {"Synth Out"});
    m.setProjectFile(project("ports.zcxp").c_str());
    ASSERT_TRUE(m.loadProject(false, false, true));
    // The error is tied to the id of "Synth Out", so the open of "Keys In" in the same pass is not
    // touched by it.
    world.injectError(Platform::MidiWorld::Op::OutOpen, Platform::MMSYSERR_ALLOCATED, 1, false,
                      devices["Synth Out"]);
    EXPECT_TRUE(m.openPresetPorts(/*ask*/ false));
    const Strings errors = target.texts(Tr::kLogError);
    ASSERT_EQ(errors.size(), 1u);
    // The device entry keeps the text of its last failure, and the log line must end with exactly
    // that text. The check that it is not empty keeps the comparison from passing on a bare
    // prefix.
    const std::string lastError = entry("Synth Out", false)->getLastError().c_str();
    EXPECT_FALSE(lastError.empty());
    EXPECT_EQ(errors[0], "Error: MIDI device 'Synth Out' cannot be used:\n" + lastError);
    EXPECT_TRUE(world.isOpen(devices["Keys In"])) << "one port's failure does not stop the others";
}

// A thread that is blocked (sleeping in the kernel) right now.
bool isSleeping(pid_t thread)
{
    // A thread that has already ended has no stat file. The stream then yields an empty string, no
    // parenthesis is found, and the answer is false.
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The thread's name stands in parentheses and may contain some itself, so the last one is
    // searched. In "12 (a) b) S" it is at index 8, and the state letter is two further on, at
    // index 10.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

TEST_F(MasterProject, APortPassWaitingForTheProjectHoldsNoLockThatTheProjectsWriterNeeds)
{
    TestMaster& m = activeMaster({"Keys In"}, {"Synth Out"});
    m.setProjectFile(project("ports.zcxp").c_str());
    ASSERT_TRUE(m.loadProject(false, false, true));
    Tr::ZRWLock& translation = m.getPresetHandler()->getTranslationLock();

    // A writer of the project (as a load is) holds the write side while the
    // discovery thread starts its port pass; then the writer makes a port
    // pass of its own.
    std::atomic<bool> writing{false};
    // Zero means that the thread has not yet told its id; the writer checks for that before it
    // asks whether the thread sleeps.
    std::atomic<pid_t> passThread{0};
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        // The write side is held from here until after the writer's own port pass, so the other
        // pass cannot get at the project in between.
        translation.lock(/*write*/ true);
        writing = true;
        // Going on only when the other thread sleeps makes it very likely that it is waiting for
        // the project and already holds whatever it took before. A lock held at that point would
        // block the next call.
        ThreadTestSupport::eventually([&] { return passThread != 0 && isSleeping(passThread); });
        // This pass runs under the write lock its own thread holds, so taking the project lock
        // again inside must not block. It also needs the locks of the MIDI side, which the
        // sleeping thread must not be holding.
        m.openPresetPorts(/*ask*/ false);
        writerDone = true;
        translation.unlock(/*write*/ true);
    });
    // The second thread may start only when the write lock is taken; otherwise its pass could
    // finish before there was anything to wait for.
    ASSERT_TRUE(ThreadTestSupport::eventually([&] { return writing.load(); }));
    std::thread pass([&] {
        // The kernel's thread id is what names the folder under /proc/self/task; the id that
        // std::thread offers would not lead there.
        passThread = static_cast<pid_t>(syscall(SYS_gettid));
        m.openPresetPorts(/*ask*/ false);
    });
    // Waits for the flag with a time limit instead of joining, since a join would hang for good if
    // the passes block each other.
    if (!ThreadTestSupport::eventually([&] { return writerDone.load(); })) {
        // Deadlocked: nothing can end these threads any more.
        ADD_FAILURE() << "the port passes wait for each other";
        // Ends the whole process without running destructors. Leaving the function normally would
        // destroy threads that can still be joined, which calls std::terminate, and joining them
        // is impossible here.
        std::_Exit(1);
    }
    writer.join();
    pass.join();
    EXPECT_TRUE(world.isOpen(devices["Synth Out"]));
    EXPECT_TRUE(world.isOpen(devices["Keys In"]));
}

// ---------------------------------------------------------------------------
// Documentation

class MasterDocumentation : public MasterProject {
protected:
    void SetUp() override
    {
        MasterProject::SetUp();
        dumpFile = scratch.file("opened.dump");
        setenv("VNX_ARGV_DUMP_FILE", dumpFile.c_str(), 1);
        previousOpener = Platform::setDocumentOpener(VNX_ARGV_DUMP_PROGRAM);
    }
    void TearDown() override
    {
        // Children are waited for first: they write into the scratch folder, which must not be
        // taken down while one is still running.
        Platform::waitForShellChildren(10000);
        Platform::setDocumentOpener(previousOpener);
        unsetenv("VNX_ARGV_DUMP_FILE");
        MasterProject::TearDown();
    }
    // The files the opener was given, in order.
    Strings opened(size_t count)
    {
        Strings files;
        // A record holds the program name and its arguments, so one opened file makes a record of
        // two strings. Records of another size are skipped, and the result can then be shorter
        // than count.
        for (const auto& record : VnxTest::waitForArgvRecords(dumpFile, count)) {
            if (record.arguments.size() == 2)
                files.push_back(record.arguments[1]);
        }
        return files;
    }

    std::string dumpFile;
    std::string previousOpener;
};

TEST_F(MasterDocumentation, EachFileBesideTheProjectIsOfferedInTurn)
{
    const std::string path = project("basic.zcxp");
    const std::string text = writeFile("projects/basic.txt", "read me");
    const std::string link = writeFile("projects/basic.url", "[InternetShortcut]\nURL=http://localhost/\n");
    TestMaster& m = activeMaster({}, {});
    m.setProjectFile(path.c_str());
    EXPECT_FALSE(m.hasProjectDocs()) << "not loaded yet";
    // Yes for the text file, no for the web link. Both questions are still asked, because a no
    // skips only its own document.
    m.answers = {true, false};
    ASSERT_TRUE(m.loadProject(false, /*offerDocumentation*/ true, /*restart*/ true));
    EXPECT_TRUE(m.hasProjectDocs());
    EXPECT_EQ(m.takeBoxes(),
              (Boxes{{"confirm", "The project has associated documentation in .txt format.\nDo you want to open it now?"},
                     {"confirm", "The project has an associated web page.\nDo you want to see it now?"}}));
    EXPECT_EQ(opened(1), (Strings{text}));

    m.setConfirmProjectDocs(false);
    m.showProjectDocs(m.getConfirmProjectDocs());
    EXPECT_TRUE(m.takeBoxes().empty());
    // Both openers start at once, without a wait for either: they may write in
    // either order. The order of the offers is the one checked above.
    Strings all = opened(3);
    // The dump keeps growing over the whole test: one record from the confirmed open and two from
    // the call without questions make three.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.front(), text) << "the one opened after the question came first";
    // Only the last two entries have no fixed order, so the first stays out of the sort. Sorted,
    // basic.txt comes before basic.url because 't' is less than 'u'.
    std::sort(all.begin() + 1, all.end());
    EXPECT_EQ(all, (Strings{text, text, link}));
}

TEST_F(MasterDocumentation, AnExecutableDocumentIsOpenedNeverRun)
{
    const std::string path = project("basic.zcxp");
    const std::string text = writeFile("projects/basic.txt", "#!/bin/sh\ntouch ran\n");
    // With the execute bit and a script line the file could be run directly. Its path showing up
    // as the opener's argument proves that it was handed over as a document.
    chmod(text.c_str(), 0755);
    TestMaster& m = activeMaster({}, {});
    m.setProjectFile(path.c_str());
    ASSERT_TRUE(m.loadProject(false, false, true));
    m.showProjectDocs(/*confirmEach*/ false);
    EXPECT_EQ(opened(1), (Strings{text}));
}

TEST_F(MasterDocumentation, WithoutAProgramThatOpensDocumentsTheUserIsTold)
{
    const std::string path = project("basic.zcxp");
    const std::string text = writeFile("projects/basic.txt", "read me");
    // The return value can be dropped: SetUp() has already kept the opener to restore, and
    // TearDown() puts that one back.
    Platform::setDocumentOpener("vnx7-test-no-such-opener");
    TestMaster& m = activeMaster({}, {});
    m.setProjectFile(path.c_str());
    ASSERT_TRUE(m.loadProject(false, false, true));
    target.take();
    m.showProjectDocs(/*confirmEach*/ false);
    EXPECT_EQ(target.take(),
              (std::vector<Line>{{"The documentation '" + text +
                                      "' could not be opened: no program opens documents here: "
                                      "'vnx7-test-no-such-opener' was not found (it comes with xdg-utils).",
                                  Tr::kLogError}}));
}

TEST_F(MasterDocumentation, WithoutDocumentationNothingIsAskedOrOpened)
{
    TestMaster& m = activeMaster({}, {});
    m.setProjectFile(project("basic.zcxp").c_str());
    ASSERT_TRUE(m.loadProject(false, true, true));
    EXPECT_FALSE(m.hasProjectDocs());
    m.showProjectDocs(true);
    EXPECT_TRUE(m.takeBoxes().empty());
    // Empty boxes alone would not show that nothing was opened, so the count of running child
    // processes is checked as well.
    EXPECT_EQ(Platform::runningShellChildren(), 0);
    Tr::TStringList extensions;
    m.findProjectDocs(extensions);
    // The list is filled even though no document was found. It runs from .txt to .url, which
    // agrees with the order of the two offers in the first documentation test.
    EXPECT_EQ(extensions.getText(), ".txt\n.pdf\n.html\n.htm\n.rtf\n.ppt\n.doc\n.url\n");
}

} // namespace
