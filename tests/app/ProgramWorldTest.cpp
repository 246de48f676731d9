// The real program on a simulated machine described by a world file, started
// by the README's run command and driven from outside with vnx7-sim, as a
// person plays with it.

#include "LayoutProbes.h"
#include "RunCommandSupport.h"

#include "GuiTestEnvironment.h"
#include "app/UnitSlots.h"
#include "app/core/UnitNames.h"
#include "platform/ipc/LocalSocket.h"
#include "platform/sim/WorldControl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using AppTesting::ProgramProcess;
using AppTesting::waitFor;
using StringListTests::ScratchFolder;
using namespace std::chrono_literals;

const std::string kBuild = VNX_PROGRAM_BUILD_DIR;

// Where the window shows the unit selectors of each model's slots, and
// their size.
const juce::Point<int> kSelectorPlaces[2][2] = {{{16, 263}, {324, 263}}, {{170, 263}, {170, 263}}};
const juce::Point<int> kSelectorSize{144, 24};

// Two units there at the start, a deck to plug in later, a keyboard and a
// synthesizer.
const char* const kWorld = "[Unit.deck1]\nModel=VNX.7d\nSerial=100001\nUsbKey=yes\n"
                           "[Unit.mixer]\nModel=VNX.7m\nSerial=200001\n"
                           "[Unit.deck2]\nModel=VNX.7d\nSerial=100002\nPortName=2- VNX.7d\nPlugged=no\n"
                           "[Device.keyboard]\nName=USB Keyboard\n"
                           "[Device.synth]\nDirection=output\nName=Synth\n";

// The project names the units by the slots' aliases, the plain devices by
// their own names and other programs by the application's alias: the
// mixer's controller 7 goes to the synthesizer and to other programs on
// channel 2, the second deck's notes to other programs on channel 3, the
// keyboard's notes to the synthesizer on channel 2.
const char* const kProject = "[Project]\nVersion=2\n\n[Preset.0]\nName=Main\nActive=1\n"
                             "Name0=mixer volume\nIncoming0=MID2MIDA0001000BFrom VNX.7mB007pp\n"
                             "Outgoing0=MID2MIDA00020005Synth000ETo ApplicationB107pp\n"
                             "Options0=Actv01Stop01OutO00\n"
                             "Name1=second deck notes\nIncoming1=MID2MIDA0001000DFrom VNX.7d 290ppqq\n"
                             "Outgoing1=MID2MIDA0001000ETo Application92ppqq\nOptions1=Actv01Stop01OutO00\n"
                             "Name2=keyboard notes\nIncoming2=MID2MIDA0001000CUSB Keyboard90ppqq\n"
                             "Outgoing2=MID2MIDA00010005Synth91ppqq\nOptions2=Actv01Stop01OutO00\n";

// The question the window asks when units come or go while the project runs.
const char* const kUnitArrived = "New unit detected";
const char* const kUnitRemoved = "Unit removed";

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// A unit selector of the window as it looks showing this text: the window's
// own selectors, set up as the window sets them up, drawn over the window's
// background where the slot's selector stands.
juce::Image selectorShowing(int model, int slot, const juce::StringArray& entries, const juce::String& shown)
{
    struct OnBackground : juce::Component {
        juce::Image background = Tr::loadImage("background.png");
        juce::Point<int> origin;
        void paint(juce::Graphics& g) override { g.drawImageAt(background, -origin.x, -origin.y); }
    } area;
    Tr::UnitSlots slots;
    slots.create(nullptr);
    slots.setUnitTexts(model, entries);
    slots.updateEnabled(model, entries.size());
    juce::ComboBox* selector = slots.getSelector(model, slot);
    selector->setText(shown, juce::dontSendNotification);
    area.origin = kSelectorPlaces[model][slot];
    area.setSize(kSelectorSize.x, kSelectorSize.y);
    area.addAndMakeVisible(selector);
    selector->setBounds(area.getLocalBounds());
    const juce::Image drawn = area.createComponentSnapshot(area.getLocalBounds(), true, 1.0f);
    area.removeChildComponent(selector);
    return drawn;
}

// The number of pixels where the window's picture differs from the drawn
// selector of the slot.
int pixelsDifferingFrom(const juce::Image& shot, int model, int slot, const juce::Image& selector)
{
    const juce::Point<int> origin = kSelectorPlaces[model][slot];
    int differing = 0;
    for (int y = 0; y < selector.getHeight(); ++y)
        for (int x = 0; x < selector.getWidth(); ++x)
            if (!AppTesting::nearColour(shot.getPixelAt(origin.x + x, origin.y + y), selector.getPixelAt(x, y)))
                ++differing;
    return differing;
}

class ProgramWorldTest : public AppTesting::RunCommandFixture {
protected:
    void SetUp() override
    {
        makeFolders();
        ScratchFolder::write(scratch.file("work/world.ini"), kWorld);
        ScratchFolder::write(scratch.file("work/e2e.zcxp"), kProject);
        environment["VNX7_SIM_WORLD"] = scratch.file("work/world.ini");
    }

    struct SimRun {
        int status = -1;
        std::string out;
        std::string err;
    };

    // A tool of the build as a person types it, with the world of the
    // running program.
    SimRun tool(const std::string& name, const std::vector<std::string>& arguments)
    {
        ProgramProcess process;
        SimRun run;
        if (!program(process, "tools/" + name, arguments, scratch.file("work")))
            return run;
        run.status = process.wait(90s);
        run.out = process.output();
        run.err = process.errors();
        return run;
    }
    SimRun sim(const std::vector<std::string>& arguments) { return tool("vnx7-sim", arguments); }

    // Answers the window's question with this title as a person at the
    // keyboard does: Return says Yes, Escape No.
    bool answer(const std::string& title, const std::string& key)
    {
        const SimRun pressed = tool("vnx7-key", {title, key, "--timeout", "60000"});
        EXPECT_EQ(pressed.status, 0) << pressed.err;
        return pressed.status == 0 &&
               waitFor([&] { return probe.findShownWindows(title).empty(); }, 30s);
    }

    // The line vnx7-sim list gives for a unit or device, once it holds all
    // the parts.
    bool listedEventually(const std::string& name, const std::vector<std::string>& parts)
    {
        return waitFor(
            [&] {
                for (const std::string& line : lines(sim({"list"}).out))
                    if (line.rfind(name + " ", 0) == 0)
                        return std::all_of(parts.begin(), parts.end(), [&](const std::string& part) {
                            return line.find(part) != std::string::npos;
                        });
                return false;
            },
            60s);
    }

    // What the program sends to these ports after the bytes go into the
    // input: the lines of vnx7-sim watch, once count messages came.
    std::set<std::string> sentAfter(const std::vector<std::string>& ports, int count, const std::vector<std::string>& send)
    {
        ProgramProcess watch;
        std::vector<std::string> arguments = {"watch"};
        arguments.insert(arguments.end(), ports.begin(), ports.end());
        arguments.insert(arguments.end(), {"--count", std::to_string(count), "--timeout", "60000"});
        if (!program(watch, "tools/vnx7-sim", arguments, scratch.file("work")) ||
            !watch.waitForError("watching "))
            return {};
        std::vector<std::string> sending = {"send"};
        sending.insert(sending.end(), send.begin(), send.end());
        const SimRun sent = sim(sending);
        EXPECT_EQ(sent.status, 0) << sent.err;
        EXPECT_EQ(watch.wait(60s), 0) << watch.errors();
        const std::vector<std::string> seen = lines(watch.output());
        return std::set<std::string>(seen.begin(), seen.end());
    }
};

TEST_F(ProgramWorldTest, MidiFedIntoAUnitComesOutTranslatedAndUnitsComeAndGo)
{
    ASSERT_TRUE(probe.isConnected());
    ProgramProcess running;
    ASSERT_TRUE(runCommand(running, {"-project", "e2e.zcxp"}));
    const unsigned long window = waitForMainWindow();
    ASSERT_NE(window, 0u) << running.errors();
    EXPECT_TRUE(running.waitForError("running on the simulated world " + scratch.file("work/world.ini")));

    // Once the units are bound, the project's ports are open and the others
    // closed: the first deck, which the project does not use, and the
    // mixer's output.
    ASSERT_TRUE(listedEventually("synth", {"output=open"})) << sim({"list"}).out;
    EXPECT_TRUE(listedEventually("mixer", {"input=open", "output=closed"})) << sim({"list"}).out;
    EXPECT_TRUE(listedEventually("keyboard", {"input=open"})) << sim({"list"}).out;
    EXPECT_TRUE(listedEventually("deck1", {"input=closed", "output=closed"})) << sim({"list"}).out;
    EXPECT_NE(sim({"list"}).out.find("virtual Mivano0100 from=\"From VNX.7 Mivano\" connections=1"), std::string::npos);

    // The mixer's fader, into the program; out on the synthesizer and on the
    // program's virtual port, where other programs read it.
    EXPECT_EQ(sentAfter({"synth", "From VNX.7 Mivano"}, 2, {"mixer", "B0", "07", "40"}),
              (std::set<std::string>{"synth B1 07 40", "Mivano0100 B1 07 40"}));
    EXPECT_EQ(sentAfter({"synth"}, 1, {"keyboard", "90", "3C", "7F"}), std::set<std::string>{"synth 91 3C 7F"});
    EXPECT_TRUE(probe.findShownWindows("VNX.7 Mivano - Errors").empty()) << "every alias of the project is bound";

    // A refused command changes nothing.
    const SimRun malformed = sim({"send", "mixer", "B0", "07", "4Z"});
    EXPECT_EQ(malformed.status, 1);
    EXPECT_NE(malformed.err.find("malformed bytes '4Z'"), std::string::npos) << malformed.err;
    const SimRun unknown = sim({"plug", "deck3"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no unit, device or virtual port is named 'deck3'"), std::string::npos) << unknown.err;

    // The second deck comes: the window asks whether to restart the preset,
    // binds the deck to the second deck slot and shows it there, and its
    // notes come out translated.
    EXPECT_EQ(sim({"plug", "deck2"}).status, 0);
    EXPECT_TRUE(answer(kUnitArrived, "Return"));
    EXPECT_TRUE(listedEventually("deck2", {"input=open", "output=closed"})) << sim({"list"}).out;
    EXPECT_EQ(sentAfter({"From VNX.7 Mivano"}, 1, {"deck2", "90", "3C", "7F"}),
              std::set<std::string>{"Mivano0100 92 3C 7F"});
    const AppTesting::SlotsShown bound{{true, false}, {true, true}, {true, true}};
    juce::Image shot;
    EXPECT_TRUE(waitFor([&] { return AppTesting::layoutProbeFailures(shot = probe.grab(window), bound).empty(); }, 30s));
    VnxTest::saveScreenshot(shot, "program_world_unit_plugged.png");
    EXPECT_EQ(AppTesting::layoutProbeFailures(shot, bound), std::vector<std::string>{});
    const juce::StringArray decks{"VNX.7d 100001", "VNX.7d 100002"};
    EXPECT_EQ(pixelsDifferingFrom(shot, Tr::kModelDeck, 1, selectorShowing(Tr::kModelDeck, 1, decks, decks[1])), 0)
        << "the second deck slot's selector names the deck plugged in";
    EXPECT_GT(pixelsDifferingFrom(shot, Tr::kModelDeck, 1, selectorShowing(Tr::kModelDeck, 1, decks, decks[0])), 0)
        << "the comparison tells the serials apart";

    // All units go, one after the other: translation stops and every port
    // is closed, so nothing fed in comes out.
    EXPECT_EQ(sim({"unplug", "deck2"}).status, 0);
    EXPECT_TRUE(answer(kUnitRemoved, "Escape"));
    EXPECT_EQ(sim({"unplug", "deck1"}).status, 0);
    EXPECT_TRUE(answer(kUnitRemoved, "Escape"));
    EXPECT_EQ(sim({"unplug", "mixer"}).status, 0);
    EXPECT_TRUE(listedEventually("synth", {"output=closed"})) << sim({"list"}).out;
    EXPECT_TRUE(listedEventually("keyboard", {"input=closed"})) << sim({"list"}).out;
    EXPECT_TRUE(waitFor([&] { return sim({"list"}).out.find("connections=1") == std::string::npos; }, 30s))
        << sim({"list"}).out;
    const SimRun unheard = sim({"send", "keyboard", "90", "3C", "7F"});
    EXPECT_EQ(unheard.status, 1);
    EXPECT_NE(unheard.err.find("the program has not opened the input of 'keyboard'"), std::string::npos)
        << unheard.err;

    // The mixer back: translation is on again, after the question.
    EXPECT_EQ(sim({"plug", "mixer"}).status, 0);
    EXPECT_TRUE(answer(kUnitArrived, "Return"));
    EXPECT_TRUE(listedEventually("synth", {"output=open"})) << sim({"list"}).out;
    EXPECT_TRUE(waitFor([&] { return sim({"list"}).out.find("connections=1") != std::string::npos; }, 30s))
        << sim({"list"}).out;
    EXPECT_EQ(sentAfter({"synth", "From VNX.7 Mivano"}, 2, {"mixer", "B0", "07", "20"}),
              (std::set<std::string>{"synth B1 07 20", "Mivano0100 B1 07 20"}));

    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
    const std::string settings = ScratchFolder::read(settingsFile());
    EXPECT_NE(settings.find("[DeviceMap.VNX.7d]\n100001=0\n100002=1\n"), std::string::npos)
        << "the settings were written at the end, with the slots of the two decks:\n"
        << settings;
    const SimRun afterwards = sim({"list"});
    EXPECT_EQ(afterwards.status, 2);
    EXPECT_NE(afterwards.err.find("no program runs this world"), std::string::npos) << afterwards.err;
}

// A watch whose client reads nothing while the program sends: once the
// socket is full, the program's writes to it wait. Ctrl-C must still end the
// program, and the client is not what decides when.
TEST_F(ProgramWorldTest, AWatchThatReadsNothingDoesNotKeepTheProgramFromEnding)
{
    ProgramProcess running;
    ASSERT_TRUE(RunCommandFixture::program(running, "app/vnx7", {"-project", "e2e.zcxp"}, scratch.file("work")));
    const std::string reached = "vnx7-sim reaches it at ";
    ASSERT_TRUE(running.waitForError(reached, 60s)) << running.errors();
    const std::string errors = running.errors();
    const size_t at = errors.find(reached) + reached.size();
    const std::string socket = errors.substr(at, errors.find('\n', at) - at);
    ASSERT_TRUE(listedEventually("synth", {"output=open"})) << sim({"list"}).out;
    ASSERT_TRUE(listedEventually("mixer", {"input=open"})) << sim({"list"}).out;

    // The watch, by hand: its command, then its first line, then nothing read.
    const int client = Platform::connectUnixSocket(socket);
    ASSERT_GE(client, 0) << socket;
    ASSERT_TRUE(Platform::sendFrame(client, Platform::joinCommand({"watch", "synth"})));
    std::string first;
    ASSERT_EQ(Platform::receiveFrame(client, first, Platform::kMaxControlFrameBytes,
                                     std::chrono::steady_clock::now() + 60s),
              Platform::FrameResult::Done);
    // The mixer's fader, moved many times over (as many moves as one command
    // holds): far more lines than the socket holds.
    std::vector<std::string> moves = {"send", "mixer"};
    for (int i = 0; i < 6000; ++i)
        moves.insert(moves.end(), {"B0", "07", std::string(1, "1234"[i % 4]) + "0"});
    for (int round = 0; round < 5; ++round) {
        const SimRun sent = sim(moves);
        EXPECT_EQ(sent.status, 0) << sent.err;
    }

    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << "still running while the watch's client reads nothing";
    close(client);
}

TEST_F(ProgramWorldTest, ABadWorldFileStopsTheStartWithItsLineAndReason)
{
    ScratchFolder::write(scratch.file("work/world.ini"), "[Unit.deck1]\nModel=VNX.7x\nSerial=100001\n");
    probe.countWindowsShown();
    ProgramProcess vnx7;
    ASSERT_TRUE(RunCommandFixture::program(vnx7, "app/vnx7", {}, scratch.file("work")));
    EXPECT_EQ(vnx7.wait(60s), 1);
    EXPECT_NE(vnx7.errors().find("the world file cannot be used: " + scratch.file("work/world.ini") +
                                    ":2: 'Model' takes VNX.7d (a deck) or VNX.7m (the mixer), not 'VNX.7x'"),
              std::string::npos)
        << vnx7.errors();
    EXPECT_EQ(probe.countWindowsShown(), 0);
    struct stat info {};
    EXPECT_NE(stat(settingsFile().c_str(), &info), 0) << "nothing written";
}

TEST_F(ProgramWorldTest, WithoutArgumentsOrDisplayTheRunCommandShowsTheDemonstrationInAPicture)
{
    environment["VNX7_SIM_WORLD"] = ""; // removed: the run command picks the demonstration
    environment["DISPLAY"] = "";
    const std::string picture = kBuild + "/vnx7-window.png";
    unlink(picture.c_str());
    ProgramProcess running;
    ASSERT_TRUE(runCommand(running, {}));
    const std::string demoWorld = std::string(VNX_SOURCE_DIR) + "/examples/demo-world.ini";
    EXPECT_TRUE(running.waitForError("running on the demonstration world " + demoWorld));
    EXPECT_TRUE(running.waitForError("loading the demonstration project"));
    EXPECT_TRUE(running.waitForError("running on a private virtual display"));
    EXPECT_TRUE(running.waitForError("a picture of it: " + picture, 90s)) << running.errors();
    struct stat info {};
    EXPECT_EQ(stat(picture.c_str(), &info), 0);
    EXPECT_GT(info.st_size, 1000);

    // vnx7-key, without DISPLAY, answers on the run command's display, and
    // names it when it finds nothing there.
    const std::string said = running.errors();
    const std::size_t at = said.find("(on the display :");
    ASSERT_NE(at, std::string::npos) << said;
    const std::string display = said.substr(at + 16, said.find(')', at) - at - 16);
    const SimRun missed = tool("vnx7-key", {"No such question", "Return", "--timeout", "500"});
    EXPECT_EQ(missed.status, 1) << missed.err;
    EXPECT_EQ(missed.err, "vnx7-key: no window titled \"No such question\" on the X display '" + display + "' in 500 ms\n");

    environment["VNX7_SIM_WORLD"] = demoWorld;
    const SimRun listed = sim({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("deck2 unit plugged model=VNX.7d serial=100002"), std::string::npos) << listed.out;

    running.terminate();
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
    const std::string settings = ScratchFolder::read(settingsFile());
    EXPECT_NE(settings.find("CurrentProject=" + std::string(VNX_SOURCE_DIR) + "/examples/demo.zcxp"),
              std::string::npos)
        << settings;
    const SimRun alone = tool("vnx7-key", {"No such question", "Return", "--timeout", "500"});
    EXPECT_EQ(alone.status, 2) << alone.err;
    EXPECT_EQ(alone.err, "vnx7-key: no X display to press a key on: DISPLAY is not set, and no run command runs on a "
                         "private display (" + scratch.file("run/vnx7-display") + " is missing)\n");
}

} // namespace
