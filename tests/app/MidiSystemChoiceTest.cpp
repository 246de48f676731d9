// Which MIDI a start runs on when both a world and a system are named, and
// what a later start is told about a running instance.

#include "app/MidiSystemChoice.h"
#include "app/RunningInstanceNote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Tr::MidiSystemChoice;
using Tr::RunningInstance;

TEST(MidiSystemChoiceTest, ASystemOfTheMachineWinsOverAWorldAndEitherIgnoredOneIsSaid)
{
    // A null stands for an unset variable, and an empty one gives the same result. With both
    // named, jack and alsa win over the world, while none and an unknown name such as pipewire
    // lose to it. The asked form has the backend in lower case ("JACK" gives "midi:jack"), but the
    // message quotes it as it was typed ("Alsa").
    const struct {
        const char* world;
        const char* backend;
        bool onWorld;
        const char* asked;
        const char* ignored;
    } cases[] = {
        {nullptr, nullptr, false, "", ""},
        {"", "", false, "", ""},
        {"/w.ini", nullptr, true, "world:/w.ini", ""},
        {"/w.ini", "", true, "world:/w.ini", ""},
        {nullptr, "JACK", false, "midi:jack", ""},
        {nullptr, "none", false, "midi:none", ""},
        {"/w.ini", "jack", false, "midi:jack",
         "VNX7_SIM_WORLD=/w.ini is ignored: VNX7_MIDI_BACKEND=jack runs the program on the machine's own MIDI."},
        {"/w.ini", "Alsa", false, "midi:alsa",
         "VNX7_SIM_WORLD=/w.ini is ignored: VNX7_MIDI_BACKEND=Alsa runs the program on the machine's own MIDI."},
        {"/w.ini", "none", true, "world:/w.ini",
         "VNX7_MIDI_BACKEND=none is ignored: the program runs on the simulated world /w.ini (VNX7_SIM_WORLD); leave "
         "that unset for the machine's own MIDI."},
        {"/w.ini", "pipewire", true, "world:/w.ini",
         "VNX7_MIDI_BACKEND=pipewire is ignored: the program runs on the simulated world /w.ini (VNX7_SIM_WORLD); "
         "leave that unset for the machine's own MIDI."},
    };
    for (const auto& c : cases) {
        // The null checks are needed because a std::string must not be built from a null pointer.
        SCOPED_TRACE(std::string(c.world ? c.world : "(unset)") + " / " + (c.backend ? c.backend : "(unset)"));
        const MidiSystemChoice choice = MidiSystemChoice::from(c.world, c.backend);
        EXPECT_EQ(choice.onWorld, c.onWorld);
        EXPECT_EQ(choice.asked, c.asked);
        EXPECT_EQ(choice.ignored, c.ignored);
    }
}

TEST(RunningInstanceNoteTest, SaidOnlyWhenTheRunningOneRunsOnOtherMidiThanAsked)
{
    // The encoded form has one line each for the MIDI system, the X display and the process
    // number, as the handwritten descriptions in the table show.
    const std::string onWorld = RunningInstance{"world:/a.ini", ":7", 4242}.encode();
    // Without a display the note leaves out the bracketed hint about it and only says "close its
    // window, or run: kill 17".
    const std::string onJack = RunningInstance{"midi:jack", "", 17}.encode();
    // Shared ending of the notes about the running world; its display and process number must
    // match those encoded in onWorld.
    const std::string end = "end it first: close its window (on the X display :7), or run: kill 4242";
    // A start that asked for nothing accepts a running JACK, since that is the machine's own MIDI,
    // but not a running world. Two worlds agree only if their files do: /a.ini against /b.ini
    // gives a note. The last five rows hold descriptions that cannot be used, being empty, cut
    // short, with process 0, with "12x" for a number or with an unknown kind. They give no note,
    // although a well-formed one for /a.ini would.
    const struct {
        const char* what;
        std::string description;
        MidiSystemChoice asked;
        std::string note;
    } cases[] = {
        {"same world", onWorld, MidiSystemChoice::from("/a.ini", nullptr), ""},
        {"other world", onWorld, MidiSystemChoice::from("/b.ini", nullptr),
         "The running one runs on the simulated world /a.ini, not on the simulated world /b.ini as this start asked, "
         "and keeps running so. To start on the simulated world /b.ini, " + end},
        {"JACK asked", onWorld, MidiSystemChoice::from(nullptr, "jack"),
         "The running one runs on the simulated world /a.ini, not on JACK as this start asked, and keeps running so. "
         "To start on JACK, " + end},
        {"nothing asked, world running", onWorld, MidiSystemChoice::from(nullptr, nullptr),
         "The running one runs on the simulated world /a.ini, not on the machine's own MIDI as this start asked, and "
         "keeps running so. To start on the machine's own MIDI, " + end},
        {"nothing asked, JACK running", onJack, MidiSystemChoice::from(nullptr, nullptr), ""},
        {"JACK asked, JACK running", onJack, MidiSystemChoice::from(nullptr, "jack"), ""},
        {"ALSA asked, JACK running, no display", onJack, MidiSystemChoice::from(nullptr, "alsa"),
         "The running one runs on JACK, not on the ALSA sequencer as this start asked, and keeps running so. To start "
         "on the ALSA sequencer, end it first: close its window, or run: kill 17"},
        {"an instance that said nothing", "", MidiSystemChoice::from("/b.ini", nullptr), ""},
        {"no description", "world:/a.ini\n:7", MidiSystemChoice::from("/b.ini", nullptr), ""},
        {"no process", "world:/a.ini\n:7\n0", MidiSystemChoice::from("/b.ini", nullptr), ""},
        {"not a number", "world:/a.ini\n:7\n12x", MidiSystemChoice::from("/b.ini", nullptr), ""},
        {"unknown kind", "disk:/a.ini\n:7\n12", MidiSystemChoice::from("/b.ini", nullptr), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty note means there is nothing to tell the user, either because both agree or
        // because the description could not be read.
        EXPECT_EQ(Tr::handedOverNote(c.description, c.asked), c.note);
    }
}

} // namespace
