// The program with simulated VNX.7 units: the units it finds go into the
// window's slots, the project restarts when units come, translation stops
// while none is plugged in, the serial maps keep their slots in the settings,
// and the discovery ends with the window.

#include "ProgramTestSupport.h"
#include "tests/app/core/DiscoveryTestSupport.h"

#include "app/JuceUserDialogs.h"
#include "app/core/UnitNames.h"
#include "engine/TTTManager.h"
#include "engine/TTransEngine.h"
#include "foundation/Clock.h"
#include "midi/MidiManager.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasManager.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using AppTesting::ProgramFixture;
using DiscoveryTesting::Unit;
using Tr::kModelDeck;
using Tr::kModelMixer;

constexpr int kLongWaitMs = 30000;
// In milliseconds: 3,600,000, far beyond any wait in these tests, so a stop that waited it out
// would be noticed.
constexpr int kHour = 3600 * 1000;

// Counts the restarts of the project.
class RestartCounter : public Tr::CXMasterListener {
public:
    // Counts from the moment it is added as a listener; tests compare differences, because
    // starting the program can count too.
    void projectRestarted(const Tr::TString&) override { ++restarts; }
    std::atomic<int> restarts{0};
};

// Runs the whole program against simulated units and scripted dialogs. A test plugs units, starts
// the project, and then runs the message loop until the window shows the result, since the
// discovery works beside the loop and hands its findings over to it.
class UnitBindingPanelTest : public ProgramFixture {
protected:
    // A project with documentation beside it, named on the command line,
    // while the mixer takes its time to say what it is: the discovery's pass
    // outlasts the activation by far.
    void startWithDocumentedProjectAndASlowMixer()
    {
        // Replaces the timing chosen in SetUp, which works only because the program has not
        // started yet. The mixer answers after 2000 ms and the discovery bears 5000 ms of silence,
        // so the unit is slow but still found.
        Tr::VNX7DiscoveryTiming patient = DiscoveryTesting::fastTiming();
        patient.replySilenceMillis = 5000;
        Tr::VNXPanel::setDiscoveryTimingForTesting(patient);
        Unit::Spec mixer = Unit::mixer("00A0E1");
        mixer.identityDelay = std::chrono::milliseconds(2000);
        // The offer depends on a text file with the project's base name: "song.txt" beside
        // "song.zcxp". It and the settings must exist before the start reads them.
        AppTesting::ScratchFolder::write(scratch.file("song.txt"), "read me");
        AppTesting::ScratchFolder::write(settingsFile, "[Current]\nShowProjectDocs=1\n");
        plug(mixer);
        startWithProject();
    }

    int documentationOffers()
    {
        // Matches the whole text of the box, so a changed wording makes the count 0.
        int count = 0;
        for (const VnxTest::ShownBox& box : dialogs.shownBoxes())
            if (box.text == "The project has associated documentation in .txt format.\nDo you want to open it now?")
                ++count;
        return count;
    }

    void SetUp() override
    {
        // The base fixture comes first; the project file is written with its help.
        ProgramFixture::SetUp();
        Tr::VNXPanel::setDiscoveryTimingForTesting(DiscoveryTesting::answeringTiming());
        project = writeProject("song.zcxp");
    }

    // The reference stays valid when more units are plugged, because the vector holds pointers and
    // growing it moves only those. The keyed argument overwrites whatever key setting the spec
    // brought along.
    Unit& plug(Unit::Spec spec, bool keyed = false)
    {
        spec.usbDeviceKey = keyed;
        units.push_back(std::make_unique<Unit>(spec));
        return *units.back();
    }

    // Starts the program with the project and activates it; the restarts are
    // counted from the activation on.
    void startWithProject()
    {
        start({"-project", project});
        ASSERT_NE(panel(), nullptr);
        // Added between start and activation: the master exists by then, and a restart caused by
        // the activation is still counted.
        Tr::TCXMaster::addListener(&counter);
        ASSERT_TRUE(activate());
    }

    // What a rescan after a device change does, without its two seconds.
    void rescan()
    {
        // Lets pending MIDI traffic finish before the devices are listed again.
        Platform::MidiWorld::instance().waitIdle();
        // The offset is set, not added, so it has to grow with each call: 5000 the first time,
        // 10000 the second. Setting 5000 again would not move the clock, and the old listing could
        // be used.
        clockOffset += 5000; // past the port layer's listing cache
        Tr::setElapsedMillisOffset(clockOffset);
        Tr::MidiManager::getInstance()->rescanDevices(/*force*/ true, /*notify*/ true);
    }

    // Runs the program until the model's slot shows the unit (or nothing).
    bool waitForSlot(int model, int slot, const std::string& serial)
    {
        // Waits for the binding and for the selector's text, since the display may follow later
        // than the slot. An empty serial stands for an empty slot and an empty selector. On a
        // timeout the result is false.
        return VnxTest::runMessageLoopUntil(
            [&] {
                const Tr::TVNXDev* unit = panel()->getUnitBinding().getSlotUnit(model, slot);
                return (unit != nullptr ? std::string(unit->serial.c_str()) : std::string()) == serial &&
                       selector(model, slot)->getText() == selectorText(model, serial);
            },
            kLongWaitMs);
    }

    static juce::String selectorText(int model, const std::string& serial)
    {
        // For a mixer with serial 00A0E1 this gives "VNX.7m 00A0E1".
        return serial.empty() ? juce::String() : juce::String(Tr::unitModelName(model).c_str()) + " " + serial;
    }

    juce::ComboBox* selector(int model, int slot) const { return panel()->getUnitSlots().getSelector(model, slot); }
    Tr::DeviceImage* image(int model, int slot) const { return panel()->getUnitSlots().getImage(model, slot); }

    static std::string aliasDevice(const char* name, int32_t kind)
    {
        Tr::TMidiAlias* alias = Tr::TMidiAliasManager::getInstance()->getAlias(name, kind, /*create*/ false);
        return alias != nullptr ? alias->getDeviceName().c_str() : "<none>";
    }

    std::string inputName(const Unit& unit)
    {
        // Goes by the interface path, which ties the port to this one unit. The index found is
        // used as it is, so the unit must be plugged and listed at the time of the call.
        Tr::MidiManager* manager = Tr::MidiManager::getInstance();
        return manager->getInput(manager->findDeviceByInterfacePath(unit.interfacePath().c_str(), true))
            ->getName()
            .c_str();
    }

    std::string outputName(const Unit& unit)
    {
        Tr::MidiManager* manager = Tr::MidiManager::getInstance();
        return manager->getOutput(manager->findDeviceByInterfacePath(unit.interfacePath().c_str(), false))
            ->getName()
            .c_str();
    }

    static Platform::MidiWorld& world() { return Platform::MidiWorld::instance(); }

    static bool translating()
    {
        Tr::TTransEngine* engine = master()->getEngine();
        // The master may have no engine at all; that counts as not translating.
        return engine != nullptr && engine->isRunning();
    }

    // The restart questions shown so far.
    std::vector<VnxTest::ShownBox> restartQuestions()
    {
        std::vector<VnxTest::ShownBox> questions;
        // Works on the copy that shownBoxes() makes under its lock, in the order the boxes
        // appeared.
        for (const VnxTest::ShownBox& box : dialogs.shownBoxes())
            if (box.text == "Would you like to restart the preset?")
                questions.push_back(box);
        return questions;
    }

    // The lines of a section of the settings file as written.
    std::string settingsSection(const std::string& name) const
    {
        const std::string text = settingsText();
        const std::string header = "[" + name + "]\n";
        const size_t start = text.find(header);
        // A marker rather than an empty text, so that a section without lines can be told from one
        // that is absent.
        if (start == std::string::npos)
            return "<missing>";
        const size_t from = start + header.size();
        const size_t end = text.find("\n\n", from);
        // A blank line ends a section, and the last line keeps its newline:
        // "00D001=0\n00D002=1\n\n" gives "00D001=0\n00D002=1\n". If no blank line follows, the
        // rest of the file is returned.
        return text.substr(from, end == std::string::npos ? std::string::npos : end + 1 - from);
    }

    std::string project;
    RestartCounter counter;
    // Sum of the jumps made by rescan() so far, in milliseconds.
    uint32_t clockOffset = 0;
    std::vector<std::unique_ptr<Unit>> units; // unplugged after the program ended
};

TEST_F(UnitBindingPanelTest, ADeckWithItsKeyIsBoundWithoutAnyMidiSentToIt)
{
    Unit& deck = plug(Unit::deck("00D0C1"), /*keyed*/ true);
    startWithProject();
    ASSERT_TRUE(waitForSlot(kModelDeck, 0, "00D0C1"));

    // The serial can only have come from the device key, because the unit was sent nothing.
    EXPECT_TRUE(deck.sent().empty());
    EXPECT_EQ(deck.serialRequestCount(), 0u);
    EXPECT_EQ(deck.identityRequestCount(), 0u);
    // The alias without a number follows the first slot, so both names must lead to the same port.
    for (const char* alias : {"To VNX.7d 1", "To VNX.7d"})
        EXPECT_EQ(aliasDevice(alias, Tr::TMidiAlias::MidiOut), outputName(deck)) << alias;
    for (const char* alias : {"From VNX.7d 1", "From VNX.7d"})
        EXPECT_EQ(aliasDevice(alias, Tr::TMidiAlias::MidiIn), inputName(deck)) << alias;
    // The second slot's alias exists but has no device.
    EXPECT_EQ(aliasDevice("To VNX.7d 2", Tr::TMidiAlias::MidiOut), "");
    EXPECT_TRUE(image(kModelDeck, 0)->isExists());
    EXPECT_FALSE(image(kModelDeck, 1)->isExists());
    EXPECT_FALSE(image(kModelMixer, 0)->isExists());
    // Enabling may come later than the text that waitForSlot() looked at, so it needs a wait of
    // its own.
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return selector(kModelDeck, 0)->isEnabled(); }));
    EXPECT_FALSE(selector(kModelDeck, 1)->isEnabled());
    EXPECT_EQ(selector(kModelDeck, 1)->getNumItems(), 1) << "every deck selector lists the deck";
    EXPECT_FALSE(selector(kModelMixer, 0)->isEnabled());
    EXPECT_TRUE(translating());
    EXPECT_TRUE(panel()->isProjectStarted());
    EXPECT_GE(counter.restarts.load(), 1) << "the project started with the unit";
    EXPECT_TRUE(restartQuestions().empty()) << "the first unit restarts without asking";
    EXPECT_TRUE(panel()->getUnitBinding().getSerialMap(kModelDeck).count() == 0) << "a single deck is not remembered";
}

TEST_F(UnitBindingPanelTest, AMixerWithoutKeyIsProbedAndBoundAndTheWindowShowsIt)
{
    startWithProject();
    // The first pass must end without units before the mixer comes; otherwise the restart counted
    // below could belong to either.
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return !panel()->getDiscovery().isPassRunning(); }));
    idle(100);
    EXPECT_FALSE(image(kModelMixer, 0)->isExists());
    EXPECT_FALSE(selector(kModelMixer, 0)->isEnabled());
    EXPECT_EQ(selector(kModelMixer, 0)->getNumItems(), 0);
    // Taken as the base because the activation itself may have counted; the mixer must add exactly
    // one.
    const int restartsWithoutUnits = counter.restarts.load();

    Unit& mixer = plug(Unit::mixer("00A0E1"));
    rescan();
    ASSERT_TRUE(waitForSlot(kModelMixer, 0, "00A0E1"));

    EXPECT_EQ(mixer.sent(), DiscoveryTesting::requestSeries()) << "six serial requests, then the identity request";
    EXPECT_TRUE(image(kModelMixer, 0)->isExists());
    EXPECT_EQ(selector(kModelMixer, 0)->getText(), "VNX.7m 00A0E1");
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return selector(kModelMixer, 0)->isEnabled(); }));
    for (const char* alias : {"To VNX.7m 1", "To VNX.7m"})
        EXPECT_EQ(aliasDevice(alias, Tr::TMidiAlias::MidiOut), outputName(mixer)) << alias;
    EXPECT_EQ(counter.restarts.load(), restartsWithoutUnits + 1) << "the first unit starts the project";
    EXPECT_TRUE(restartQuestions().empty());
    const juce::File shot = VnxTest::saveScreenshot(
        panel()->createComponentSnapshot(panel()->getLocalBounds(), true, 1.0f), "UnitBindingMixerBound.png");
    EXPECT_TRUE(shot.existsAsFile());
}

// The same project started by Reload before the units could start it: that
// is its first start, which offers the documentation; the units' start later
// does not offer it again.
TEST_F(UnitBindingPanelTest, AProjectReloadedBeforeTheUnitsStartItOffersItsDocumentationThenOnly)
{
    startWithDocumentedProjectAndASlowMixer();
    // Loaded but not started: the mixer still holds back its identity, which leaves room for
    // Reload to come first.
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return master() != nullptr && master()->getState() == Tr::kStateProjectLoaded; }));
    panel()->buttonClicked(panel()->getReloadButton());
    EXPECT_EQ(documentationOffers(), 1) << "offered at its first start, by Reload";
    // The mixer's late answer now starts the project a second time, which must not bring another
    // offer.
    ASSERT_TRUE(waitForSlot(kModelMixer, 0, "00A0E1"));
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return panel()->isProjectStarted(); }, kLongWaitMs));
    EXPECT_EQ(documentationOffers(), 1) << "and only then";
}

// A project named on the command line, loaded by the activation while the
// discovery still asks the units: its documentation is offered when the
// units start it, once.
TEST_F(UnitBindingPanelTest, AProjectNamedOnTheCommandLineOffersItsDocumentationAtItsFirstStart)
{
    startWithDocumentedProjectAndASlowMixer();
    EXPECT_EQ(documentationOffers(), 0) << "not started yet";
    ASSERT_TRUE(waitForSlot(kModelMixer, 0, "00A0E1"));
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return panel()->isProjectStarted(); }, kLongWaitMs));
    EXPECT_EQ(documentationOffers(), 1) << "offered at its first start";
    // A second start by hand, to show that the offer is tied to the first start and not to the way
    // of starting.
    panel()->buttonClicked(panel()->getReloadButton());
    EXPECT_GE(counter.restarts.load(), 2);
    EXPECT_EQ(documentationOffers(), 1) << "and only then";
}

// One answer to the restart question and the number of restarts it must add.
struct AnswerCase {
    const char* name;
    int answer; // of the OK/cancel box: 1 Yes
    int restartsAfter;
};

// googletest finds this by argument type and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnitBindingQuestionTest : public UnitBindingPanelTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(UnitBindingQuestionTest, AUnitArrivingWhileTheProjectRunsAsksBeforeTheRestart)
{
    plug(Unit::deck("00D0C1"), /*keyed*/ true);
    startWithProject();
    ASSERT_TRUE(waitForSlot(kModelDeck, 0, "00D0C1"));
    // The first unit starts the project without a question. The base count is taken after that, so
    // only the answered question can change it.
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return counter.restarts.load() >= 1; }));
    const int restartsBefore = counter.restarts.load();
    // Queued before the mixer comes, because the box takes its answer at the moment it is shown.
    // With an empty queue it would count as a No.
    dialogs.answers.push_back(GetParam().answer);

    plug(Unit::mixer("00A0E1"), /*keyed*/ true);
    rescan();
    ASSERT_TRUE(waitForSlot(kModelMixer, 0, "00A0E1"));
    // Time for a second question to appear, which the count below would catch.
    idle(100);

    const std::vector<VnxTest::ShownBox> questions = restartQuestions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].kind, "okcancel");
    EXPECT_EQ(questions[0].title, "New unit detected");
    EXPECT_EQ(questions[0].icon, Platform::DialogIcon::Information);
    EXPECT_EQ(counter.restarts.load(), restartsBefore + GetParam().restartsAfter);
    // Both units count whatever the answer was; No declines the restart, not the unit.
    EXPECT_EQ(panel()->getLastUnitCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Answers, UnitBindingQuestionTest,
                         ::testing::Values(AnswerCase{"Yes", 1, 1}, AnswerCase{"No", 0, 0}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(UnitBindingPanelTest, APassAskedForDuringTheQuestionRunsAfterIt)
{
    Unit& deck = plug(Unit::deck("00D0C1"), /*keyed*/ true);
    startWithProject();
    ASSERT_TRUE(waitForSlot(kModelDeck, 0, "00D0C1"));
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return counter.restarts.load() >= 1; }));

    // -1 means that the first box has not been dealt with yet; the callback uses it to act once
    // and to leave the second question alone.
    int decksDuringTheQuestion = -1;
    // Called before the box gets its answer and outside the dialogs' lock, so the program can show
    // or read boxes meanwhile.
    dialogs.onShow = [&](const VnxTest::ShownBox&) {
        if (decksDuringTheQuestion != -1)
            return;
        // The deck goes while the box is open; the box's own message loop
        // runs meanwhile, as a modal box's does.
        deck.unplug();
        rescan();
        idle(300);
        // Still 1 although the deck is unplugged: the new pass has to wait until the question is
        // answered.
        decksDuringTheQuestion = panel()->getKnownUnitCount(kModelDeck);
    };
    // Yes to the mixer's arrival, No to the deck's removal.
    dialogs.answers = {1, 0};
    plug(Unit::mixer("00A0E1"), /*keyed*/ true);
    rescan();
    ASSERT_TRUE(waitForSlot(kModelMixer, 0, "00A0E1"));
    ASSERT_TRUE(waitForSlot(kModelDeck, 0, ""));
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return restartQuestions().size() >= 2; }));

    EXPECT_EQ(decksDuringTheQuestion, 1) << "no second pass inside the first";
    const std::vector<VnxTest::ShownBox> questions = restartQuestions();
    EXPECT_EQ(questions[0].title, "New unit detected");
    EXPECT_EQ(questions[1].title, "Unit removed");
    // Only the mixer is left after the second pass.
    EXPECT_EQ(panel()->getLastUnitCount(), 1);
}

TEST_F(UnitBindingPanelTest, UnpluggingTheOnlyUnitStopsTranslationAndItsReturnKeepsItsSerial)
{
    Unit& mixer = plug(Unit::mixer("00A0E1"));
    startWithProject();
    ASSERT_TRUE(waitForSlot(kModelMixer, 0, "00A0E1"));
    ASSERT_TRUE(translating());
    // Noted while the unit is known, so that the check after its return can prove that no further
    // request was sent.
    const uint32_t requests = mixer.serialRequestCount();
    const int restartsBefore = counter.restarts.load();

    mixer.unplug();
    rescan();
    ASSERT_TRUE(waitForSlot(kModelMixer, 0, ""));
    // The picture may change after the slot does, hence the separate wait.
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return !image(kModelMixer, 0)->isExists(); }));
    EXPECT_FALSE(translating());
    EXPECT_TRUE(Tr::getTimerManager()->isPaused());
    EXPECT_EQ(Tr::MidiManager::getInstance()->countOpenDevices(), 0) << "every port closed";
    EXPECT_EQ(aliasDevice("To VNX.7m 1", Tr::TMidiAlias::MidiOut), "");
    EXPECT_TRUE(restartQuestions().empty()) << "nothing to restart without units";

    // Needed only now: the first start and the removal of the last unit ask nothing, but a unit
    // returning to a project that has already run does.
    dialogs.answers.push_back(1);
    mixer.replug();
    rescan();
    ASSERT_TRUE(waitForSlot(kModelMixer, 0, "00A0E1"));
    EXPECT_TRUE(translating());
    EXPECT_FALSE(Tr::getTimerManager()->isPaused());
    EXPECT_EQ(mixer.serialRequestCount(), requests) << "the serial was remembered, not asked again";
    EXPECT_TRUE(image(kModelMixer, 0)->isExists());
    EXPECT_EQ(aliasDevice("To VNX.7m 1", Tr::TMidiAlias::MidiOut), outputName(mixer));
    const std::vector<VnxTest::ShownBox> questions = restartQuestions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "New unit detected");
    EXPECT_EQ(counter.restarts.load(), restartsBefore + 1);
}

// The decks' remembered slots before the start, the slots they must then take, and the section
// expected in the file afterwards. Each line of a map reads serial=slot.
struct MapCase {
    const char* name;
    std::string mapBefore; // lines of DeviceMap.VNX.7d; empty: no section
    std::string slot0, slot1;
    std::string mapAfter;
};

void PrintTo(const MapCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnitBindingSerialMapTest : public UnitBindingPanelTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(UnitBindingSerialMapTest, TheDecksSlotsRoundTripThroughTheSettingsFile)
{
    const MapCase& c = GetParam();
    // Written before the start, which reads it. The extra newline closes the section with a blank
    // line.
    if (!c.mapBefore.empty())
        AppTesting::ScratchFolder::write(settingsFile, "[DeviceMap.VNX.7d]\n" + c.mapBefore + "\n");
    // The plugging order is the same for every case, so a different slot order can only come from
    // the map.
    plug(Unit::deck("00D001"), /*keyed*/ true);
    plug(Unit::deck("00D002"), /*keyed*/ true);
    startWithProject();
    ASSERT_TRUE(waitForSlot(kModelDeck, 0, c.slot0));
    ASSERT_TRUE(waitForSlot(kModelDeck, 1, c.slot1));
    // A second start hands its command line over: the settings are read again.
    app->anotherInstanceStarted(juce::String("-settings \"") + settingsFile + "\"");
    idle(100);
    stop();
    // Read after the program has ended, when the file has its final content. The mixers' section
    // must be absent altogether, as none was plugged.
    EXPECT_EQ(settingsSection("DeviceMap.VNX.7d"), c.mapAfter);
    EXPECT_EQ(settingsSection("DeviceMap.VNX.7m"), "<missing>");
}

// In the second case the map wins over the plugging order: 00D001=1 puts the deck plugged first
// into the second slot, and the file keeps its lines unchanged.
INSTANTIATE_TEST_SUITE_P(
    Maps, UnitBindingSerialMapTest,
    ::testing::Values(MapCase{"NewDecksAreRemembered", "", "00D001", "00D002", "00D001=0\n00D002=1\n"},
                      MapCase{"RememberedSlotsAreKept", "00D001=1\n00D002=0\n", "00D002", "00D001",
                              "00D001=1\n00D002=0\n"}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

TEST_F(UnitBindingPanelTest, ChoosingTheOtherDeckInTheFirstSelectorMovesItThereAndRemembersIt)
{
    plug(Unit::deck("00D001"), /*keyed*/ true);
    Unit& second = plug(Unit::deck("00D002"), /*keyed*/ true);
    startWithProject();
    ASSERT_TRUE(waitForSlot(kModelDeck, 0, "00D001"));
    ASSERT_TRUE(waitForSlot(kModelDeck, 1, "00D002"));
    juce::ComboBox* first = selector(kModelDeck, 0);
    ASSERT_EQ(first->getNumItems(), 2);
    EXPECT_EQ(first->getItemText(0), "VNX.7d 00D001");
    EXPECT_EQ(first->getItemText(1), "VNX.7d 00D002");

    // The synchronous notification runs the program's handler before this returns, so the checks
    // below need no wait.
    first->setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(first->getText(), "VNX.7d 00D002");
    for (const char* alias : {"From VNX.7d 1", "From VNX.7d"})
        EXPECT_EQ(aliasDevice(alias, Tr::TMidiAlias::MidiIn), inputName(second)) << alias;
    const Tr::DeviceSerialMapping& map = panel()->getUnitBinding().getSerialMap(kModelDeck);
    ASSERT_EQ(map.count(), 1) << "the deck that was in the slot is no longer remembered there";
    EXPECT_STREQ(map.entryAt(0).serial.c_str(), "00D002");
    // Slots count from 0, so this is the first selector's, known to the aliases as "VNX.7d 1".
    EXPECT_EQ(map.entryAt(0).slot, 0);
}

// The default ports a project names and the report they must cause. An empty inPorts leaves its
// line out of the project.
struct AliasCheckCase {
    const char* name;
    std::string inPorts;  // DefaultInPorts of the project
    std::string outPorts; // DefaultOutPorts
    std::string report;
};

void PrintTo(const AliasCheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnitBindingAliasCheckTest : public UnitBindingPanelTest, public ::testing::WithParamInterface<AliasCheckCase> {};

TEST_P(UnitBindingAliasCheckTest, AliasesThatAreNoSlotsAreReportedAndTheSlotsInUseShowIt)
{
    const AliasCheckCase& c = GetParam();
    // Replaces the project from SetUp and must be done before the start loads it.
    std::string text = "[Project]\nVersion=2\n";
    if (!c.inPorts.empty())
        text += "DefaultInPorts=" + c.inPorts + "\n";
    text += "DefaultOutPorts=" + c.outPorts + "\n\n[Preset.0]\nName=Main\nActive=1\n";
    AppTesting::ScratchFolder::write(project, text);
    plug(Unit::deck("00D0C1"), /*keyed*/ true);
    startWithProject();
    ASSERT_TRUE(waitForSlot(kModelDeck, 0, "00D0C1"));
    // The second output, "To VNX.7d 1", names a slot, so the first deck's picture shows it as
    // used; the other slots stay unused.
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return image(kModelDeck, 0)->isUsed(); }));
    EXPECT_FALSE(image(kModelDeck, 1)->isUsed());
    EXPECT_FALSE(image(kModelMixer, 0)->isUsed());
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return errorLog().isNotEmpty(); }));
    // The dialog numbers its entries.
    EXPECT_EQ(errorLog().trimEnd(), juce::String("1: " + c.report));
}

// One foreign alias gives a report on a single line, two give the plural with one name per line,
// inputs before outputs. In the port texts, four hex digits precede each name with its length:
// 0009 for "Synth Out", 000B for the 11 characters of "To VNX.7d 1".
INSTANTIATE_TEST_SUITE_P(
    Projects, UnitBindingAliasCheckTest,
    ::testing::Values(AliasCheckCase{"One", "", "MIDA00020009Synth Out000BTo VNX.7d 1",
                                     "Illegal alias found in preset: Synth Out"},
                      AliasCheckCase{"Two", "MIDA00010007Keys In", "MIDA00020009Synth Out000BTo VNX.7d 1",
                                     "Illegal aliases found in preset:\nKeys In\nSynth Out"}),
    [](const ::testing::TestParamInfo<AliasCheckCase>& info) { return std::string(info.param.name); });

TEST_F(UnitBindingPanelTest, ShutdownWhileTheDiscoveryWaitsForItsBindingPassDoesNotWaitForIt)
{
    plug(Unit::deck("00D0C1"), /*keyed*/ true);
    startWithProject();
    ASSERT_TRUE(waitForSlot(kModelDeck, 0, "00D0C1"));
    // Takes over the master's messages so that the test can follow the discovery by its log lines,
    // without the message loop.
    AppTesting::LogTap tap(panel());
    master()->setMessageTarget(&tap);
    auto listedUnits = [&] {
        // rfind() with position 0 tests for a prefix only; the 2 in it stands for the deck and the
        // mixer together.
        for (const std::string& line : tap.all())
            if (line.rfind("VNX7_DeviceDiscovery: 2: ", 0) == 0)
                return true;
        return false;
    };

    Unit& mixer = plug(Unit::mixer("00A0E1"), /*keyed*/ true);
    rescan();
    // The pass ends and posts its binding pass; the message loop does not run
    // to take it.
    ASSERT_TRUE(DiscoveryTesting::eventually([&] { return listedUnits() && !panel()->getDiscovery().isPassRunning(); }));
    // The discovery is waiting for a pass that only the message loop could run, and the loop is
    // not running; stop() must end it without that pass.
    stop();
    EXPECT_TRUE(restartQuestions().empty()) << "the pass never ran";
    // MIDI that arrives after the end must not reach anything of the program that is gone.
    // waitIdle() lets it be delivered within the test.
    world().feedShort(mixer.inputId(), 0x90, 0x7F, 0x31);
    world().feedSysEx(mixer.inputId(), mixer.identityReply());
    world().waitIdle();
}

// The program's end while its restart question is open (a real box) and,
// once that is answered "No", while the discovery probes a unit that would
// keep it waiting for an hour.
TEST_F(UnitBindingPanelTest, QuitDuringTheQuestionAnswersNoAndEndsThePassThatProbes)
{
    Tr::VNX7DiscoveryTiming timing = DiscoveryTesting::fastTiming();
    // With an hour of patience for a silent unit, a quick end is possible only if stopping breaks
    // off the wait.
    timing.replySilenceMillis = kHour;
    timing.repeatMillis = kHour;
    Tr::VNXPanel::setDiscoveryTimingForTesting(timing);
    // Takes the scripted dialogs out, so that the question opens as a real modal window.
    Platform::setUserDialogs(nullptr);
    Tr::JuceUserDialogs::install();
    plug(Unit::deck("00D0C1"), /*keyed*/ true);
    startWithProject();
    ASSERT_TRUE(waitForSlot(kModelDeck, 0, "00D0C1"));
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return counter.restarts.load() >= 1; }));
    const int restartsBefore = counter.restarts.load();

    Unit::Spec silent = Unit::mixer("5E1E47");
    // This unit never answers, so the discovery goes on waiting for it.
    silent.silent = true;
    // Looks for the open box from a timer, since the test's own code is held up inside the message
    // loop while the box is modal.
    struct WhileTheBoxIsOpen : juce::Timer {
        std::function<void()> act;
        juce::String title;
        bool information = false;
        bool done = false;
        void timerCallback() override
        {
            // Null when nothing is modal or when the modal component is no alert window; the next
            // tick then tries again.
            auto* box = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
            if (box == nullptr || done)
                return;
            // Set and stopped before acting, so that a message loop run from within cannot start
            // the action twice.
            done = true;
            stopTimer();
            title = box->getName();
            information = box->getAlertType() == juce::MessageBoxIconType::InfoIcon;
            act();
        }
    } whileOpen;
    Unit* probed = nullptr;
    // The order matters: the silent unit is plugged and asked for while the question is still
    // open, and only then is the program told to quit.
    whileOpen.act = [&] {
        probed = &plug(silent);
        rescan();
        juce::JUCEApplicationBase::quit();
    };
    whileOpen.startTimer(10);

    plug(Unit::deck("00D0C2"), /*keyed*/ true);
    rescan();
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return whileOpen.done; }, kLongWaitMs));
    EXPECT_EQ(whileOpen.title, "New unit detected");
    EXPECT_TRUE(whileOpen.information);
    ASSERT_NE(probed, nullptr);
    // The answer was No; the discovery goes on with the unit that came meanwhile.
    ASSERT_TRUE(DiscoveryTesting::eventually([&] { return probed->identityRequestCount() >= 1; }));
    EXPECT_EQ(counter.restarts.load(), restartsBefore);

    stop(); // must not wait out the hour
    world().feedShort(probed->inputId(), 0x90, 0x7F, 0x31);
    world().feedSysEx(probed->inputId(), probed->identityReply());
    world().waitIdle();
    // Comes after stop(), as the program may need its dialogs until then.
    Tr::JuceUserDialogs::uninstall();
}

} // namespace
