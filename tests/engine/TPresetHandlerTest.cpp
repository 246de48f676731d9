/*
 * Drives a preset handler through loading, adding, restarting, switching and closing projects, and
 * checks the resulting state together with the exact order of notifications. The fixture connects
 * the handler to a recording listener, an error collector and a timer counter, and reads files
 * from the test data directory or from an INI file built in memory. Most checks compare text:
 * dump() flattens a project into lines, and states() gives the active flags as a string. The
 * recorders keep collecting until take() is called, so tests empty them before the step they want
 * to look at.
 */
#include "PresetTestSupport.h"

#include "engine/TDefaultLogListener.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TPresetHandler.h"
#include "engine/TPresetHandlerTimers.h"
#include "foundation/TIniFile.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiRouter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Tr;
using namespace PresetTest;

namespace {

std::string dataPath(const char* name)
{
    return std::string(VNX_TEST_DATA_DIR) + "/" + name;
}

// Alias names joined by commas, "Synth,Drum" for two and an empty string for none, so a dump shows
// order and number at once.
std::string portNames(const TMidiAliasList& list)
{
    std::string text;
    for (int i = 0; i < list.count; ++i) {
        if (i > 0)
            text += ",";
        text += list.at(i)->getName().c_str();
    }
    return text;
}

std::string actionText(const TTransAction* action)
{
    if (action == nullptr)
        return "-";
    // The question mark stands for an action of unknown type. The reader keeps the text of a tag
    // it cannot use, so "XYZ1abc" shows up as "?XYZ1abc" rather than vanishing.
    return std::string(action->getType() == kEventUnknown ? "?" : "") + action->toText().c_str();
}

// The loaded project, one line per preset and per translator.
std::vector<std::string> dump(TPresetHandler& handler)
{
    std::vector<std::string> lines;
    // The read side is held for the whole walk, as the handler requires of those who look at its
    // presets.
    ZRWLockGuard guard(handler.getTranslationLock(), false);
    for (int i = 0; i < handler.getPresetCount(); ++i) {
        const TTransList* preset = handler.getPreset(i);
        lines.push_back("preset '" + std::string(preset->getName().c_str()) + "' active="
                        + std::to_string(preset->isActive()) + " ignore=" + std::to_string(preset->presetSwitchIgnore)
                        + " in=[" + portNames(preset->defaultInPorts) + "] out=[" + portNames(preset->defaultOutPorts)
                        + "]");
        for (int j = 0; j < preset->getTranslatorCount(); ++j) {
            const TTransMsg* t = preset->getTranslator(j);
            // Prints the options text next to the flags read from it, so a mistake in keeping the
            // text can be told from one in parsing it.
            lines.push_back("  '" + std::string(t->getName().c_str()) + "' in=" + actionText(t->getIncoming())
                            + " out=" + actionText(t->getOutgoing()) + " opts=" + t->optionsToText().c_str()
                            + " a=" + std::to_string(t->isActive()) + " s=" + std::to_string(t->isStop())
                            + " p=" + std::to_string(t->isPassOn()));
        }
    }
    return lines;
}

class CollectingLog : public TDefaultLogListener {
public:
    void log(const TString& text) override { lines.emplace_back(text.c_str()); }
    std::vector<std::string> lines;
};

// Stands in for the real timers, so a test can see that they were told to stop without any
// running.
class CountingTimers : public TPresetHandlerTimers {
public:
    void killAllTimers() override { ++kills; }
    int kills = 0;
};

class TPresetHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerTestActionTypes();
        handler = std::make_unique<TPresetHandler>(&params, &listener);
        handler->setTimers(&timers);
    }

    // Does nothing when a test has already destroyed the handler itself.
    void TearDown() override { handler.reset(); }

    int load(const char* name, bool add = false)
    {
        // Returns the number of presets in the handler afterwards, including the ones that were
        // there before when adding. Errors pile up in the collector until taken.
        return handler->loadProjectFile(dataPath(name).c_str(), &errors, add);
    }

    // Active flags of all presets as "1010".
    std::string states()
    {
        std::string text;
        ZRWLockGuard guard(handler->getTranslationLock(), false);
        for (int i = 0; i < handler->getPresetCount(); ++i)
            text += handler->getPreset(i)->isActive() ? '1' : '0';
        return text;
    }

    void setStates(const std::string& wanted)
    {
        // One character for each preset, in preset order, and no more than there are presets. It
        // goes through the ordinary setter and so causes notifications; take them before checking
        // later ones.
        for (size_t i = 0; i < wanted.size(); ++i)
            handler->setPresetActive(wanted[i] == '1', handler->getPreset(static_cast<int>(i)));
    }

    // The handler is given pointers to the members above it, so it stays the last one and is
    // destroyed first.
    TGlobalTranslateParams params;
    RecordingListener listener;
    ErrorCollector errors;
    CountingTimers timers;
    std::unique_ptr<TPresetHandler> handler;
};

// Filled in with preset, translator and reason. The translator part carries its number in the
// file, as in "# 1: unknown in".
const char* const kLoadError = "Error while loading preset '%s', Translator '%s':\r\n    %s";

std::string loadError(int code, const char* preset, const char* translator, const char* text)
{
    return std::to_string(code) + "|" + TString::format(kLoadError, TString(preset), TString(translator), TString(text)).c_str();
}

// What load() must return, the lines of dump(), and the reports in the order they were made.
struct ProjectCase {
    const char* file;
    int presetCount;
    std::vector<std::string> project;
    std::vector<std::string> errors;
};

TEST_F(TPresetHandlerTest, ProjectFilesLoadTheirPresetsTranslatorsAndErrorsInOrder)
{
    // Reported with code 0 and ahead of the errors for single translators; the project is loaded
    // all the same.
    const char* laterWarning =
        "0|This project file was created with a later version of Cantoflux.\n"
        "    The file will be loaded, but newer features will be ignored.\n"
        "    Also, you may see error messages for specific translators that are not supported.\n"
        "    Be careful when saving this project file, as some of the newer features will be lost when saving.\n";
    // Translators reported with code 1 stay in the project, while "broken" and "bad rules",
    // reported with code 0, are missing from the dump. Numbers in the messages follow the file, so
    // "corrupt options" is # 4 although it is the fourth one kept and sits at index 3. Without
    // options a translator is active, does not stop and passes on (a=1 s=0 p=1); OutO00 turns
    // passing on off. Options that break off, as in "Actv01Stop", are kept as text.
    const std::vector<ProjectCase> cases = {
        {"full.zcxp",
         5,
         {
             "preset 'Main' active=1 ignore=0 in=[] out=[Synth]",
             "  'ok' in=TsIn903C out=TsOu1 opts=Actv01Stop00OutO00StMa00000001oo=pp+1Dlay250:Millis a=1 s=0 p=0",
             "  'unknown in' in=?XYZ1abc out=TsOu2 opts= a=1 s=0 p=1",
             "  'wrong side' in=TsIn out=?TsIn5 opts= a=1 s=0 p=1",
             "  'corrupt options' in=TsIn out=TsOu4 opts=Actv01Stop a=1 s=0 p=1",
             "  'no action delay' in=TsIn out=- opts=Actv00Dlay250:Millis a=0 s=0 p=1",
             "  '' in=- out=- opts=Stop01 a=1 s=1 p=1",
             "preset '(always active)' active=0 ignore=1 in=[] out=[]",
             "  'a' in=TsBo out=TsBo opts= a=1 s=0 p=1",
             "preset '[always active]' active=1 ignore=1 in=[Keyboard] out=[]",
             "preset 'x (always active)' active=1 ignore=0 in=[] out=[]",
             "preset '(unnamed)' active=0 ignore=0 in=[] out=[]",
             "  't' in=?XYZ2 out=- opts= a=1 s=0 p=1",
         },
         {
             loadError(1, "Main", "# 1: unknown in", "Incoming Action corrupt or not supported: XYZ1"),
             loadError(1, "Main", "# 2: wrong side", "Outgoing Action corrupt or not supported: TsIn"),
             loadError(0, "Main", "# 3: broken", "Bad test action text"),
             loadError(1, "Main", "# 4: corrupt options", "corrupt options: Stop"),
             loadError(1, "Main", "# 5: no action delay",
                       "[internal error] cannot specify delay if no outgoing action is defined."),
             loadError(0, "Main", "# 6: bad rules", "corrupt rule"),
             loadError(1, "(unnamed)", "# 0: t", "Incoming Action corrupt or not supported: XYZ2"),
         }},
        {"legacy.zcxp",
         2,
         {
             "preset 'Old' active=1 ignore=0 in=[] out=[]",
             "  'pass' in=TsIn out=TsOu opts=Stop01OutO01 a=1 s=1 p=1",
             "  'legacy off' in=TsIn out=TsOu opts=OutO00 a=1 s=0 p=0",
             "preset '(always active)' active=0 ignore=1 in=[] out=[]",
         },
         {}},
        {"notanumber.zcxp",
         1,
         {
             "preset '[always active]' active=0 ignore=1 in=[] out=[]",
             "  't' in=TsIn out=TsOu opts=OutO00Stop01 a=1 s=1 p=0",
         },
         {}},
        {"later.zcxp",
         2,
         {
             "preset '(always active)' active=1 ignore=0 in=[] out=[]",
             "  't' in=TsIn out=TsOu opts= a=1 s=0 p=1",
             "preset 'Second' active=0 ignore=1 in=[] out=[]",
             "  'new' in=?New1abc out=?New2def opts= a=1 s=0 p=1",
         },
         {
             laterWarning,
             loadError(1, "Second", "# 0: new", "Incoming Action corrupt or not supported: New1"),
             loadError(1, "Second", "# 0: new", "Outgoing Action corrupt or not supported: New2"),
         }},
    };
    // Each file is loaded over the previous one, which is closed first, so the counts do not add
    // up from case to case.
    for (const ProjectCase& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(load(c.file), c.presetCount);
        EXPECT_EQ(dump(*handler), c.project);
        EXPECT_EQ(errors.take(), c.errors);
    }
}

TEST_F(TPresetHandlerTest, ProjectSectionGivesTextsPortsVersionAndRoutes)
{
    load("full.zcxp");
    EXPECT_STREQ(handler->getAuthor().c_str(), "Ann Example");
    EXPECT_STREQ(handler->getAuthorContact().c_str(), "ann@example.org");
    EXPECT_STREQ(handler->getAuthorWWW().c_str(), "www.example.org");
    EXPECT_STREQ(handler->getAuthorCopyright().c_str(), "(c) Ann");
    // The loaded text has a real line break in the middle and ends in a single backslash.
    EXPECT_STREQ(handler->getComments().c_str(), "line one\nline two\\");
    EXPECT_EQ(portNames(handler->getDefaultInPorts()), "Keyboard");
    EXPECT_EQ(portNames(handler->getDefaultOutPorts()), "Synth,Drum");
    // The alias kind follows from which of the two lists the port stands in.
    EXPECT_EQ(handler->getDefaultInPorts().at(0)->getKind(), TMidiAlias::MidiIn);
    EXPECT_EQ(handler->getDefaultOutPorts().at(0)->getKind(), TMidiAlias::MidiOut);
    EXPECT_EQ(handler->getVersion(), 2);
    EXPECT_EQ(handler->getProjectPath(), TString(dataPath("full.zcxp").c_str()));
    // Routes live in a router shared by the whole process, not in the handler, so closing has to
    // take them out again, as checked below.
    EXPECT_EQ(TMidiRouter::getInstance()->countValidRoutes(), 1);
    EXPECT_TRUE(handler->hasProjectContent());

    handler->closeProject();
    EXPECT_FALSE(handler->hasProjectContent());
    EXPECT_EQ(handler->getPresetCount(), 0);
    EXPECT_TRUE(handler->getAuthor().isEmpty());
    EXPECT_TRUE(handler->getComments().isEmpty());
    EXPECT_EQ(handler->getDefaultOutPorts().count, 0);
    EXPECT_TRUE(handler->getProjectPath().isEmpty());
    EXPECT_EQ(TMidiRouter::getInstance()->countValidRoutes(), 0);
    // The version is the one thing here that closing does not reset.
    EXPECT_EQ(handler->getVersion(), 2);
}

TEST_F(TPresetHandlerTest, MissingVersionStopsTheReadAfterTheOldProjectWasClosed)
{
    load("switch.zcxp");
    try {
        // The version is checked after the open project has been closed, so a failed load leaves
        // an empty handler and not the old project.
        load("noversion.zcxp");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.getMessage().c_str(),
                     "This project file not compatible with this version of Cantoflux. \n"
                     "Please try to get an updated project file.");
    }
    EXPECT_EQ(handler->getPresetCount(), 0);
    EXPECT_TRUE(handler->getAuthor().isEmpty());
    // The exception must not leave notifications suspended or the restart flag set, or the handler
    // would stay silent from then on.
    EXPECT_EQ(handler->getSuspendCount(), 0);
    EXPECT_FALSE(handler->isRestarting());
    // The message travels in the exception alone and is not reported to the collector as well.
    EXPECT_TRUE(errors.take().empty());
}

TEST_F(TPresetHandlerTest, UnreadableFileThrowsWithItsPath)
{
    const std::string path = dataPath("no such file.zcxp");
    try {
        load("no such file.zcxp");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // The message ends with the full path that was tried.
        EXPECT_EQ(std::string(e.getMessage().c_str()), "Error reading file: " + path);
    }
}

TEST_F(TPresetHandlerTest, BrokenAliasChunkStopsTheReadWithAnErrorAndKeepsWhatWasRead)
{
    // Sections are named "Preset.N", and keys such as "Name0" and "Incoming0" belong to translator
    // 0 of that preset.
    TMemIniFile file;
    file.writeInt("Project", "Version", 2);
    file.writeString("Preset.0", "Name", "First");
    file.writeString("Preset.0", "Name0", "t");
    file.writeString("Preset.0", "Incoming0", "TsIn");
    file.writeString("Preset.1", "Name", "Broken ports");
    file.writeString("Preset.1", "DefaultOutPorts", "MIDA00010009Syn");
    EXPECT_THROW(handler->readProject(file, "mem", &errors, false), Exception);
    // The second preset was already in the list when its ports failed to read, so both remain.
    EXPECT_EQ(handler->getPresetCount(), 2);
    EXPECT_EQ(handler->getSuspendCount(), 0);
    EXPECT_FALSE(handler->isRestarting());
    // The lock was given back: a writer gets in.
    handler->closeProject();
    EXPECT_EQ(handler->getPresetCount(), 0);
}

TEST_F(TPresetHandlerTest, AddingAProjectAppendsPresetsAndReplacesTexts)
{
    load("full.zcxp");
    // 5 presets from the first file and 4 from the second make 9, and the added ones start at
    // index 5.
    EXPECT_EQ(load("switch.zcxp", true), 9);
    // The added file names no author, and that emptiness replaces "Ann Example". Default ports
    // behave differently: they stay when the added file brings none.
    EXPECT_TRUE(handler->getAuthor().isEmpty());
    EXPECT_EQ(portNames(handler->getDefaultOutPorts()), "Synth,Drum"); // no ports in the added file
    EXPECT_STREQ(handler->getPreset(5)->getName().c_str(), "Ignore");
    EXPECT_STREQ(handler->getPreset(0)->getName().c_str(), "Main");
}

TEST_F(TPresetHandlerTest, LoadingAndRestartingNotifyInOrder)
{
    load("switch.zcxp");
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"changed", "listChanged"}));

    // The file has Ignore and B active, "1010". Turning each flag round first proves that the
    // restart brings back the stored states and does not just keep the current ones.
    setStates("0101"); // every preset the other way round
    listener.take();
    // Only the difference counts, because loading may have stopped timers too.
    const int kills = timers.kills;
    params.globals[5].store(9);
    handler->restartProject();
    EXPECT_EQ(timers.kills, kills + 1);
    // A restart also clears the global variables, so the project starts as if just loaded.
    EXPECT_EQ(params.globals[5].load(), 0);
    EXPECT_EQ(states(), "1010");
    // The four presets are reported as changed before "opened", and only then are the active ones
    // announced. A listener that reacts to an activation therefore finds the whole project already
    // in its starting state.
    EXPECT_EQ(listener.take(), (std::vector<std::string>{
                                   "presetChanged Ignore",
                                   "presetChanged A",
                                   "presetChanged B",
                                   "presetChanged C",
                                   "opened",
                                   "activated Ignore on 0",
                                   "activated B on 2",
                               }));

    // Loading over a project closes it: only the unsuspendable closed gets through.
    load("switch.zcxp");
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"closed", "changed", "listChanged"}));
}

TEST_F(TPresetHandlerTest, ClosingNotifiesDeactivationsContentAndClosed)
{
    load("switch.zcxp");
    listener.take();
    handler->closeProject();
    // Only Ignore and B were active, so only they are deactivated, with index -1. Then the content
    // of all four presets goes, and "closed" comes last.
    EXPECT_EQ(listener.take(), (std::vector<std::string>{
                                   "changed",
                                   "presetChanged Ignore",
                                   "activated Ignore off -1",
                                   "presetChanged B",
                                   "activated B off -1",
                                   "contentChanged Ignore",
                                   "contentChanged A",
                                   "contentChanged B",
                                   "contentChanged C",
                                   "changed",
                                   "listChanged",
                                   "closed",
                               }));

    // Nothing left: closing again tells nobody.
    handler->closeProject();
    EXPECT_TRUE(listener.take().empty());
}

TEST_F(TPresetHandlerTest, DestroyingTellsListenersFirstAndThenClosesSilently)
{
    load("switch.zcxp");
    listener.take();
    handler.reset();
    // No "closed" follows: the listener has been told that the handler is going and hears nothing
    // about the clearing up.
    EXPECT_EQ(listener.take(), std::vector<std::string>{"destroyed"});
}

TEST_F(TPresetHandlerTest, SuspendedNotificationsCollapseIntoOneChangeAtTheEnd)
{
    load("switch.zcxp");
    listener.take();
    // Suspending nests: the first resume only lowers the count from 2 to 1, so nothing is sent
    // yet. The activation and the route change are not replayed later; one "changed" and one
    // "listChanged" take their place.
    handler->suspendNotifications();
    handler->suspendNotifications();
    handler->setPresetActive(true, handler->getPreset(1));
    handler->routesChanged();
    handler->resumeNotifications();
    EXPECT_TRUE(listener.take().empty());
    handler->resumeNotifications();
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"changed", "listChanged"}));
    // A resume too many is ignored. If the count went negative, a later suspend would only bring
    // it back to 0 and have no effect.
    handler->resumeNotifications(); // not below 0
    EXPECT_EQ(handler->getSuspendCount(), 0);
    EXPECT_TRUE(listener.take().empty());
}

// One command with the flags before and after it. Depending on the command, the name or the number
// picks the preset, and the other is unused.
struct SwitchCase {
    const char* before; // active flags of Ignore, A, B, C
    int32_t command;
    const char* name;
    int32_t number;
    const char* after;
};

TEST_F(TPresetHandlerTest, PresetCommandsSwitchActivateAndDeactivate)
{
    load("switch.zcxp");
    // By the rows, 0 is next and 1 previous; 2 and 3 switch by name and number, 4 and 5 activate,
    // 6 and 7 deactivate; 8, 9 and 42 do nothing. Ignore is no candidate for next and previous and
    // keeps its flag. In "1011" with command 1 the search starts at the end and meets C first, so
    // B, just before it, becomes the only active candidate: "1010".
    const SwitchCase cases[] = {
        {"1010", 0, "", 0, "1001"},    // next after B is C
        {"1001", 0, "", 0, "1100"},    // next after C wraps to A
        {"1000", 0, "", 0, "1100"},    // no active candidate: the first
        {"0000", 0, "", 0, "0100"},    // the ignored preset keeps its state
        {"1100", 1, "", 0, "1001"},    // previous before A wraps to C
        {"1000", 1, "", 0, "1001"},    // no active candidate: the last
        {"1011", 1, "", 0, "1010"},    // from the end C is met first: previous is B
        {"1111", 2, "B", 0, "1010"},   // switch by name
        {"0111", 3, "", 1, "0100"},    // switch by number
        {"0000", 3, "", 0, "1000"},    // switching to the ignored preset: only it changes
        {"1111", 2, "Zed", 0, "1111"}, // unknown name: nothing
        {"1111", 3, "", 4, "1111"},    // unknown number: nothing
        {"0000", 4, "C", 0, "0001"},
        {"0000", 5, "", 2, "0010"},
        {"1111", 6, "A", 0, "1011"},
        {"1111", 7, "", 0, "0111"},
        {"1111", 7, "", -1, "1111"},
        {"1010", 8, "A", 1, "1010"},
        {"1010", 9, "A", 1, "1010"},
        {"1010", 42, "A", 1, "1010"},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " command " + std::to_string(c.command));
        // Each row sets all four flags first, so the rows do not depend on one another.
        setStates(c.before);
        handler->executePresetCommand(nullptr, c.command, c.name, c.number);
        EXPECT_EQ(states(), c.after);
    }
}

TEST_F(TPresetHandlerTest, SingleActiveCandidateSwitchesToItself)
{
    TMemIniFile file;
    file.writeInt("Project", "Version", 2);
    file.writeString("Preset.0", "Name", "Only");
    file.writeString("Preset.0", "Active", "1");
    file.writeString("Preset.1", "Name", "(always active)");
    // The second preset is left out of switching because of its name, so "Only" is the sole
    // candidate and both directions wrap round to it. It must end up active, not be switched off
    // as the previous one.
    handler->readProject(file, "mem", &errors, false);
    for (int command : {0, 1}) {
        handler->executePresetCommand(nullptr, command, "", 0);
        EXPECT_EQ(states(), "10");
    }
}

TEST_F(TPresetHandlerTest, SwitchingNotifiesEachChangeInPresetOrder)
{
    load("switch.zcxp");
    // C is already off and so produces no line below. Ignore is already on, which is why it gets
    // "presetChanged" but no "activated".
    setStates("1110");
    listener.take();
    EXPECT_TRUE(handler->switchToPreset(0));
    EXPECT_EQ(listener.take(), (std::vector<std::string>{
                                   "presetChanged Ignore", // the ignored target is told once more
                                   "presetChanged A",
                                   "activated A off -1",
                                   "presetChanged B",
                                   "activated B off -1",
                               }));
    // There is no preset 7, and the caller learns that from the result.
    EXPECT_FALSE(handler->switchToPreset(7));
}

TEST_F(TPresetHandlerTest, FindsLogTheirMisses)
{
    CollectingLog log;
    params.logListener = &log;
    params.logErrorsEnabled = 1;
    load("switch.zcxp");
    // Loading may have logged lines of its own.
    log.lines.clear();

    int index = 7;
    EXPECT_TRUE(handler->findPresetByName("B", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(handler->findPresetByName("b", index)); // byte for byte
    // A miss overwrites the caller's index with -1, so the 2 from the earlier hit cannot be taken
    // for a result.
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(handler->findPresetByIndex(3));
    EXPECT_FALSE(handler->findPresetByIndex(4));
    EXPECT_FALSE(handler->findPresetByIndex(-1));
    // A is inactive in the file, so both calls really change something and each logs a line.
    handler->setPresetActive(true, handler->getPreset(1));
    handler->setPresetActive(false, handler->getPreset(1));
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Cannot find preset named 'b'",
                             "Cannot find preset with index 4",
                             "Cannot find preset with index -1",
                             "Activated preset: A",
                             "Deactivated preset: A",
                         }));
    // With the flag at 0 the search fails without a line, so the count stays at 5.
    params.logErrorsEnabled = 0;
    handler->findPresetByIndex(9);
    EXPECT_EQ(log.lines.size(), 5u);
    // The log is local to this test and is gone before TearDown destroys the handler, which could
    // otherwise log through a dangling pointer.
    params.logListener = nullptr;
}

TEST_F(TPresetHandlerTest, NewPresetsGoWhereTheIndexSays)
{
    // An index outside the list is moved to the nearest end: 5 in a list of one appends, and -3
    // inserts at the front. The order of creation b, c, a thus becomes a, b, c.
    TTransList* b = handler->insertNewPreset(0);
    TTransList* c = handler->insertNewPreset(5);
    TTransList* a = handler->insertNewPreset(-3);
    EXPECT_EQ(handler->indexOfPreset(a), 0);
    EXPECT_EQ(handler->indexOfPreset(b), 1);
    EXPECT_EQ(handler->indexOfPreset(c), 2);
    // New presets are tied to the handler and its parameters on insertion, without further calls.
    EXPECT_EQ(a->owner, handler.get());
    EXPECT_EQ(a->params, &params);
    EXPECT_TRUE(handler->hasProjectContent());
    // A preset that was never inserted is not found, which gives -1.
    TTransList outside;
    EXPECT_EQ(handler->indexOfPreset(&outside), -1);
}

} // namespace
