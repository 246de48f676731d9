// The master's command line: which arguments each option takes, what it
// does, what it logs, and what is left over as unknown.

#include "MasterTestSupport.h"

#include "engine/TPresetHandler.h"
#include "midi/MidiManager.h"
#include "midi/MidiManagerDev.h"

#include <fstream>

namespace {

using MasterTesting::Line;
using MasterTesting::MasterFixture;
using MasterTesting::TestMaster;
using Strings = std::vector<std::string>;
using Lines = std::vector<Line>;

using MasterTesting::dataFile;

// "{dir}" in an argument stands for the scratch folder.
std::string expand(const std::string& text, const std::string& folder)
{
    std::string out = text;
    // The search starts again from the beginning after each replacement, so the folder must not
    // contain "{dir}" itself or the loop would not end. With the folder /tmp/s, "{dir}/a.zcxp"
    // becomes "/tmp/s/a.zcxp"; 5 is the length of the placeholder.
    for (size_t at = out.find("{dir}"); at != std::string::npos; at = out.find("{dir}"))
        out.replace(at, 5, folder);
    return out;
}

// The values are single bits, so a case can combine them: kVerbose | kDebug is 3. The test checks
// all five in both directions, so a flag that a case leaves out must be off.
enum Flag : unsigned { kNone = 0, kVerbose = 1, kDebug = 2, kTimeDebug = 4, kClose = 8, kSilent = 16 };

// The scratch folder is known only when a test runs, so the table holds placeholders and the test
// expands arguments and expectations alike.
struct ParseCase {
    // This becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    Strings arguments;
    // Compared in order and in full; level 0 is information and 2 is an error.
    Lines lines;                // what the parse logs (lines of the log thread left out)
    unsigned flags;             // the flags on afterwards
    std::string projectFile;    // waiting in the command-line files ("{dir}/...")
    std::string settingsFile;
    // The arguments are joined with one blank. Options taken in pass 1 are gone from it: "-debug",
    // "/close" leaves "/close".
    std::string handedToListeners; // the arguments left for the listeners after pass 1
};

// GoogleTest finds this function by the type of its argument and prints the name of the case in
// place of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

// The expected lines follow from the order of the passes. The log options such as -verbose are
// taken first, then the listener takes its own, then the rest is read. So for "-settings",
// "-verbose" the first pass removes -verbose, and -settings finds no value and reports an error
// after the "Verbose mode" line.
const ParseCase kParseCases[] = {
    {"VerboseIsTakenAndUpperCaseIsUnknown",
     {"-verbose", "-VERBOSE"},
     {{"Verbose mode", 0}, {"Unknown parameter: -VERBOSE", 2}},
     kVerbose, "", "", "-VERBOSE"},
    {"SlashFormsAreOptionsToo", {"/verbose", "/debug"}, {{"Verbose mode", 0}, {"Debug mode", 0}}, kVerbose | kDebug,
     "", "", ""},
    {"StartArgumentOfTheAutomaticStartIsUnknown", {"/start"}, {{"Unknown parameter: /start", 2}}, kNone, "", "",
     "/start"},
    {"OnlyTheLastExistingFileIsTheProject",
     {"{dir}/a.zcxp", "{dir}/b.zcxp"},
     {{"Unknown parameter: {dir}/a.zcxp", 2}},
     kNone, "{dir}/b.zcxp", "", "{dir}/a.zcxp {dir}/b.zcxp"},
    {"PassOneLeavesTheFileLast", {"{dir}/song.zcxp", "-debug"}, {{"Debug mode", 0}}, kDebug, "{dir}/song.zcxp", "",
     "{dir}/song.zcxp"},
    {"AFileThatDoesNotExistIsUnknown", {"{dir}/missing.zcxp"}, {{"Unknown parameter: {dir}/missing.zcxp", 2}},
     kNone, "", "", "{dir}/missing.zcxp"},
    {"ProjectWithoutFile", {"-project"}, {{"Parameter -project requires a filename argument.", 2}}, kNone, "", "",
     "-project"},
    {"AddProjectWithoutFileAsTyped", {"/addproject"}, {{"Parameter /addproject requires a filename argument.", 2}},
     kNone, "", "", "/addproject"},
    {"ProjectTakesAnyNextArgument", {"-project", "{dir}/later.zcxp", "x"}, {{"Unknown parameter: x", 2}}, kNone,
     "{dir}/later.zcxp", "", "-project {dir}/later.zcxp x"},
    {"SettingsFile", {"-settings", "{dir}/my.zcxs"}, {}, kNone, "", "{dir}/my.zcxs", "-settings {dir}/my.zcxs"},
    {"SettingsWhoseValueWasAPassOneOption",
     {"-settings", "-verbose"},
     {{"Verbose mode", 0}, {"Parameter -settings requires a filename argument.", 2}},
     kVerbose, "", "", "-settings"},
    {"MidiInWithoutDevice", {"-midiin"}, {{"Parameter -midiin requires a MIDI device argument.", 2}}, kNone, "", "",
     "-midiin"},
    {"MidiOutWithoutDevice", {"/midiout"}, {{"Parameter /midiout requires a MIDI device argument.", 2}}, kNone, "",
     "", "/midiout"},
    {"VirtualPortsOutOfRangeHigh", {"-zmidi", "7"}, {{"Requested number of virtual MIDI ports 7 out of range.", 2}},
     kNone, "", "", "-zmidi 7"},
    {"VirtualPortsOutOfRangeLow", {"-zmidi", "-1"}, {{"Requested number of virtual MIDI ports -1 out of range.", 2}},
     kNone, "", "", "-zmidi -1"},
    {"AtLeastOutOfRange", {"-zmidiAtLeast", "6"}, {{"Requested number of virtual MIDI ports 6 out of range.", 2}},
     kNone, "", "", "-zmidiAtLeast 6"},
    {"AtLeastZeroDoesNothing", {"-zmidiAtLeast", "0"}, {}, kNone, "", "", "-zmidiAtLeast 0"},
    {"VirtualPortsWithoutNumber", {"-zmidi"}, {{"Parameter -zmidi requires a number argument.", 2}}, kNone, "", "",
     "-zmidi"},
    {"VirtualPortsWithANonNumberConsumeIt",
     {"/zmidiAtLeast", "two", "x"},
     {{"Parameter /zmidiAtLeast requires a number argument.", 2}, {"Unknown parameter: x", 2}},
     kNone, "", "", "/zmidiAtLeast two x"},
    {"VirtualPortOptionIsCaseSensitive",
     {"-ZMIDI", "2"},
     {{"Unknown parameter: -ZMIDI", 2}, {"Unknown parameter: 2", 2}},
     kNone, "", "", "-ZMIDI 2"},
    {"InstallIsIgnored", {"-install"}, {{"Ignoring /install parameter", 0}}, kNone, "", "", "-install"},
    {"CloseIsQuietWithoutDebug", {"-close"}, {}, kClose, "", "", "-close"},
    {"CloseSaysSoWithDebug", {"-debug", "/close"}, {{"Debug mode", 0}, {"will close immediately", 0}},
     kDebug | kClose, "", "", "/close"},
    {"SilentAfterVerbose", {"-verbose", "-silent"}, {{"Verbose mode", 0}, {"Silent mode", 0}}, kSilent, "", "", ""},
    {"SilentAloneSaysNothing", {"-silent"}, {}, kSilent, "", "", ""},
    {"NoSilent", {"-nosilent"}, {{"Verbose mode", 0}}, kVerbose, "", "", ""},
    {"NoDebugAfterDebug", {"-debug", "-nodebug"}, {{"Debug mode", 0}, {"No Debug mode", 0}}, kNone, "", "", ""},
    {"NoDebugAloneSaysNothing", {"-nodebug"}, {}, kNone, "", "", ""},
    {"TimeDebugChangesNothingElse", {"-timedebug"}, {}, kTimeDebug, "", "", ""},
    {"ThePanelsOptionsAreTakenBetweenThePasses", {"-dummy", "-autoload", "-verbose"}, {{"Verbose mode", 0}},
     kVerbose, "", "", "-dummy -autoload"},
    // Every argument is one argument, whatever it holds: quotes, blanks, option
    // words, nothing at all, or bytes that are no valid text (as a Linux file
    // name may hold).
    {"OptionWordsInsideAnArgumentStayText", {"x\" -close \"y"}, {{"Unknown parameter: x\" -close \"y", 2}}, kNone,
     "", "", "x\" -close \"y"},
    {"AnOptionWithABlankIsNoOption", {" -close"}, {{"Unknown parameter:  -close", 2}}, kNone, "", "", " -close"},
    {"QuotesInAProjectName", {"-project", "{dir}/my \"best\".zcxp"}, {}, kNone, "{dir}/my \"best\".zcxp", "",
     "-project {dir}/my \"best\".zcxp"},
    {"ABareProjectWithQuotesAndBlanks", {"{dir}/my \"best\".zcxp"}, {}, kNone, "{dir}/my \"best\".zcxp", "",
     "{dir}/my \"best\".zcxp"},
    {"AProjectNameThatIsNotUtf8", {"-project", "{dir}/caf\xe9.zcxp"}, {}, kNone, "{dir}/caf\xe9.zcxp", "",
     "-project {dir}/caf\xe9.zcxp"},
    {"ABareProjectNameThatIsNotUtf8", {"{dir}/caf\xe9.zcxp"}, {}, kNone, "{dir}/caf\xe9.zcxp", "",
     "{dir}/caf\xe9.zcxp"},
    {"EmptyArgumentsAreArgumentsToo",
     {"", "-verbose", ""},
     {{"Verbose mode", 0}, {"Unknown parameter: ", 2}, {"Unknown parameter: ", 2}},
     kVerbose, "", "", " "},
};

class MasterCommandLineTable : public MasterFixture, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(MasterCommandLineTable, TakesAndReports)
{
    const ParseCase& c = GetParam();
    const std::string dir = scratch.path();
    // A bare argument counts as a project only if the file exists, so these files must be there
    // before the parse. missing.zcxp is not created, and neither are later.zcxp and my.zcxs, which
    // -project and -settings accept without a file.
    for (const char* name : {"a.zcxp", "b.zcxp", "song.zcxp", "my \"best\".zcxp", "caf\xe9.zcxp"})
        writeFile(name, dataFile("basic.zcxp"));
    // The listener takes these two between the passes. They are still in the list handed to it,
    // but are not reported as unknown afterwards.
    listener.ownOptions = {"-dummy", "-autoload"};

    TestMaster& m = makeMaster();
    Tr::TStringList arguments;
    // The arguments are added one by one and not as a joined line, so blanks and quotes inside one
    // of them cannot split it.
    for (const std::string& argument : c.arguments)
        arguments.add(expand(argument, dir).c_str());
    m.storeArguments(arguments);
    m.start();
    // The start logs lines and sends events of its own; both are dropped so that the comparisons
    // below see the parse alone.
    target.take();
    listener.take();

    m.processArguments();

    Lines lines;
    for (const Line& line : target.take()) {
        // This line comes from the log thread once -verbose or -debug switches the log on, so its
        // place among the others is not fixed and it cannot be part of an exact comparison.
        if (line.text != "Logger started.")
            lines.push_back(line);
    }
    Lines expected;
    for (const Line& line : c.lines)
        expected.push_back({expand(line.text, dir), line.level});
    EXPECT_EQ(lines, expected);
    const std::string handed = expand(c.handedToListeners, dir);
    // Exactly one event is expected: at a first start a project or settings file is only noted
    // here and not loaded yet.
    EXPECT_EQ(listener.take(), (Strings{handed.empty() ? "handleArguments" : "handleArguments " + handed}));
    EXPECT_EQ(m.isVerbose(), (c.flags & kVerbose) != 0);
    EXPECT_EQ(m.isDebug(), (c.flags & kDebug) != 0);
    EXPECT_EQ(m.isTimeDebug(), (c.flags & kTimeDebug) != 0);
    EXPECT_EQ(m.isCloseRequested(), (c.flags & kClose) != 0);
    EXPECT_EQ(m.isSilentRequested(), (c.flags & kSilent) != 0);
    // The pointer is used in the next lines, so a null must end the test here.
    ASSERT_NE(m.getCommandLineFiles(), nullptr);
    EXPECT_EQ(m.getCommandLineFiles()->projectFile, expand(c.projectFile, dir).c_str());
    EXPECT_EQ(m.getCommandLineFiles()->settingsFile, expand(c.settingsFile, dir).c_str());
    // The state is reached by the cases with errors too; a wrong argument does not stop the start.
    EXPECT_EQ(m.getState(), Tr::kStateArgumentsProcessed);
}

// The last argument names the tests after the cases, in place of the plain index GoogleTest would
// use.
INSTANTIATE_TEST_SUITE_P(Arguments, MasterCommandLineTable, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

class MasterCommandLine : public MasterFixture {};

TEST_F(MasterCommandLine, TheInstallingOptionsMakeTheResultOne)
{
    // All cases run on one master, and the one that expects 0 comes last, so a result kept from an
    // earlier parse would be noticed.
    const struct {
        Strings arguments;
        int result;
    } cases[] = {{{"-install"}, 1}, {{"-autostart"}, 1}, {{"-uninstall"}, 1}, {{"/noautostart"}, 1},
                 {{"-verbose", "x"}, 0}};
    TestMaster& m = makeMaster();
    m.start();
    for (const auto& c : cases) {
        Tr::TStringList list = MasterTesting::argumentList(c.arguments);
        EXPECT_EQ(m.parseCommandLine(list), c.result) << c.arguments.front();
    }
}

TEST_F(MasterCommandLine, TheSameArgumentsAreParsedAgainOnEveryProcessing)
{
    TestMaster& m = makeMaster({"-unknown"});
    m.processArguments();
    m.processArguments();
    // Processing does not use up the stored arguments, so the second run reports the same error
    // again.
    EXPECT_EQ(target.texts(Tr::kLogError), (Strings{"Unknown parameter: -unknown", "Unknown parameter: -unknown"}));
    m.storeArguments(MasterTesting::argumentList({"-other"}));
    m.processArguments();
    EXPECT_EQ(target.texts(Tr::kLogError).back(), "Unknown parameter: -other");
}

TEST_F(MasterCommandLine, VirtualPortOptionsMakeExactlyOrAtLeastTheCount)
{
    Platform::VirtualMidiBus& bus = Platform::VirtualMidiBus::instance();
    // The steps of this test build on each other: the bus is shared by the process, and each count
    // starts from the ports the step before has left.
    TestMaster& m = makeMaster({"-zmidi", "3"});
    m.start();
    EXPECT_EQ(bus.portCount(), 0u) << "the command line sets the ports";
    m.processArguments();
    EXPECT_EQ(target.texts(Tr::kLogInformation).back(), "Making sure to have exactly 3 virtual MIDI ports.");
    EXPECT_EQ(bus.portCount(), 6u) << "three ports, each one bus port per side";

    m.storeArguments(MasterTesting::argumentList({"-zmidiAtLeast", "2"}));
    m.processArguments();
    EXPECT_EQ(target.texts(Tr::kLogInformation).back(), "Making sure to have at least 2 virtual MIDI ports.");
    EXPECT_EQ(bus.portCount(), 6u) << "three are at least two";

    // Removing ports asks first; without an answer nothing is removed.
    m.storeArguments(MasterTesting::argumentList({"-zmidi", "1"}));
    // Going from three ports to one means a removal, and nobody answers the question here, so the
    // count stays at 3 * 2 = 6.
    m.processArguments();
    EXPECT_EQ(bus.portCount(), 6u);
    // -silent is taken in the first pass, before the ports are handled, so the removal goes ahead
    // without a question: one port remains, which is 1 * 2 = 2 on the bus.
    m.storeArguments(MasterTesting::argumentList({"-silent", "-zmidi", "1"}));
    m.processArguments();
    EXPECT_EQ(bus.portCount(), 2u);

    // No -silent is given in this step and the ports are removed all the same, unlike in the step
    // with 1 above, which ran before any -silent.
    m.storeArguments(MasterTesting::argumentList({"-zmidi", "0"}));
    m.processArguments();
    EXPECT_EQ(target.texts(Tr::kLogInformation).back(), "Removing all ZMIDI ports.");
    EXPECT_EQ(bus.portCount(), 0u);
}

TEST_F(MasterCommandLine, MidiPortsNamedAtStartOpenAtActivation)
{
    // One spec serves all three devices; its name is changed before each one is plugged in.
    Platform::MidiWorld::DeviceSpec spec;
    spec.capsName = "Keys In";
    const auto keys = world.plugInput(spec);
    spec.capsName = "Synth Out";
    const auto synth = world.plugOutput(spec);
    world.waitIdle();

    // An option may be repeated: both names after -midiin are kept. "Later In" has no device yet,
    // and the start still succeeds.
    TestMaster& m = startMaster({"-midiin", "Keys In", "-midiout", "Synth Out", "-midiin", "Later In"});
    EXPECT_FALSE(world.isOpen(keys)) << "MIDI is still disabled";
    EXPECT_FALSE(world.isOpen(synth));
    m.activate();
    EXPECT_TRUE(world.isOpen(keys));
    EXPECT_TRUE(world.isOpen(synth));

    // A name that no device has waits for its device.
    Tr::MidiManager* manager = Tr::MidiManager::getInstance();
    // The manager lists an input for the name although no device has it, so the index is valid and
    // the wish to open is stored there.
    const int later = manager->findInputByName("Later In");
    ASSERT_GE(later, 0);
    EXPECT_TRUE(manager->getInput(later)->getWantOpen());
    spec.capsName = "Later In";
    const auto laterDevice = world.plugInput(spec);
    world.waitIdle();
    MasterTesting::advanceClock(); // past the port layer's listing cache
    // The new device is found by this rescan, and the stored wish then opens it without another
    // call from the test.
    manager->rescanDevices(/*force*/ true, /*notify*/ true);
    EXPECT_TRUE(world.isOpen(laterDevice));
    // A named port without a device is not an error, neither at the start nor while it waits.
    EXPECT_TRUE(target.texts(Tr::kLogError).empty());
}

TEST_F(MasterCommandLine, ASecondStartsProjectIsLoadedAndRestartedAtOnce)
{
    // Both files have the same content with one preset each, so the counts tell the two options
    // apart: adding gives 1 + 1 = 2, replacing gives 1.
    const std::string first = writeFile("first.zcxp", dataFile("basic.zcxp"));
    const std::string second = writeFile("second.zcxp", dataFile("basic.zcxp"));
    TestMaster& m = startMaster({first});
    ASSERT_TRUE(m.loadProject(false, false, true));
    ASSERT_EQ(m.getPresetHandler()->getPresetCount(), 1);
    listener.take();

    // A project is already loaded here, so processing loads the new file itself; at a first start
    // it would only note the name for loadProject().
    m.storeArguments(MasterTesting::argumentList({"-addproject", second}));
    m.processArguments();
    EXPECT_EQ(m.getPresetHandler()->getPresetCount(), 2) << "added to the loaded presets";
    // Adding also makes the second file the current project file, although the presets of the
    // first are still loaded.
    EXPECT_EQ(m.getProjectFile(), second.c_str());

    m.storeArguments(MasterTesting::argumentList({"-project", first}));
    m.processArguments();
    EXPECT_EQ(m.getPresetHandler()->getPresetCount(), 1) << "replaces them";
    const Strings events = listener.take();
    // Only the last event is compared, since the list also holds those of the -addproject step
    // before.
    EXPECT_EQ(events.back(), "projectRestarted " + first);
    EXPECT_TRUE(m.takeBoxes().empty());
}

TEST_F(MasterCommandLine, ASecondStartsProjectThatFailsShowsBothBoxes)
{
    // The command line names no project, so the first load relies on this file in the program's
    // folder. It must succeed, or the second start would not meet a loaded project.
    writeFile("bin/VNX7.zcxp", dataFile("basic.zcxp"));
    // The file can be read but is no complete project, so it fails in the reader and not for want
    // of a file.
    const std::string broken = writeFile("broken.zcxp", "[Project]\nAuthor=nobody\n");
    TestMaster& m = startMaster();
    ASSERT_TRUE(m.loadProject(false, false, true));
    m.storeArguments(MasterTesting::argumentList({"-project", broken}));
    m.processArguments();
    const auto boxes = m.takeBoxes();
    // The reader shows its own box first, then the master adds one that names the file. The size
    // is asserted because both elements are used below.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, "error"); // the reader's own text
    EXPECT_EQ(boxes[1], (TestMaster::Box{"error", "Loading project from '" + broken +
                                                      "': Error loading project file:\n" + broken}));
}

TEST_F(MasterCommandLine, ASecondStartsSettingsFileIsReadAtOnce)
{
    const std::string other = writeFile("other.zcxs", "[Current]\nMine=from other\n");
    // The listener reads this key whenever settings are loaded, so its value shows which file was
    // read last.
    listener.key = "Mine";
    TestMaster& m = startMaster();
    EXPECT_EQ(listener.readValue, "");
    m.storeArguments(MasterTesting::argumentList({"-settings", other}));
    m.processArguments();
    // There is no loadSettings() call in this test after the second start's arguments; processing
    // them reads the file.
    EXPECT_EQ(listener.readValue, "from other");
    EXPECT_TRUE(target.contains("Using settings file from command line: " + other));
    EXPECT_EQ(m.getSettingsFileName(), other.c_str()) << "and written there at exit";
}

TEST_F(MasterCommandLine, ASecondStartsCloseStopsRestartsButTheSettingsAreStillSaved)
{
    writeFile("bin/VNX7.zcxp", dataFile("basic.zcxp"));
    // The listener writes this pair when settings are saved, which lets the end of the test find
    // it in the file.
    listener.key = "Mine";
    listener.writeValue = "kept";
    TestMaster& m = startMaster();
    ASSERT_TRUE(m.loadProject(false, false, true));

    m.storeArguments(MasterTesting::argumentList({"-close"}));
    m.processArguments();
    EXPECT_TRUE(m.isCloseRequested());
    // At a first start the state would move to kStateArgumentsProcessed; with a project loaded it
    // must not fall back, or later steps would see a master that has loaded nothing.
    EXPECT_EQ(m.getState(), Tr::kStateProjectLoaded) << "the running instance goes on";
    EXPECT_FALSE(m.restartProject());

    // The close request blocks the restart above but not the saving, so the settings of the
    // running instance are not lost.
    EXPECT_TRUE(m.saveSettings());
    EXPECT_NE(readFile(zelvarSettings()).find("Mine=kept"), std::string::npos);
}

} // namespace
