/*
 * Turns two environment values into a choice of MIDI system and, when both are given, a notice
 * line. fromEnvironment reads the variables and hands them to from, which decides without touching
 * the environment or the disk; only a world path is then made absolute. The resulting asked key is
 * what handedOverNote compares with the key of a running instance.
 */
#include "app/MidiSystemChoice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace Tr {

namespace {

std::string given(const char* value)
{
    return value == nullptr ? std::string() : std::string(value);
}

std::string lowerCase(std::string text)
{
    // std::tolower is undefined for negative values, so each character goes in as unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

MidiSystemChoice MidiSystemChoice::from(const char* worldVariable, const char* backendVariable)
{
    const std::string world = given(worldVariable);
    const std::string backend = given(backendVariable);
    const std::string system = lowerCase(backend);
    MidiSystemChoice choice;
    if (system == "alsa" || system == "jack") {
        // "JACK" gives the key "midi:jack", while the notice quotes the variable as it was typed.
        choice.asked = "midi:" + system;
        if (!world.empty())
            choice.ignored = "VNX7_SIM_WORLD=" + world + " is ignored: VNX7_MIDI_BACKEND=" + backend +
                             " runs the program on the machine's own MIDI.";
        return choice;
    }
    if (!world.empty()) {
        choice.onWorld = true;
        choice.asked = "world:" + world;
        if (!backend.empty())
            choice.ignored = "VNX7_MIDI_BACKEND=" + backend + " is ignored: the program runs on the simulated world " +
                             world + " (VNX7_SIM_WORLD); leave that unset for the machine's own MIDI.";
        return choice;
    }
    if (!system.empty())
        choice.asked = "midi:" + system;
    return choice;
}

MidiSystemChoice MidiSystemChoice::fromEnvironment()
{
    MidiSystemChoice choice = from(std::getenv("VNX7_SIM_WORLD"), std::getenv("VNX7_MIDI_BACKEND"));
    // Two starts in different folders name one world file differently.
    if (choice.onWorld) {
        std::error_code failed;
        // Dropping the 6 characters of "world:" leaves the file: "world:a/../b.txt" in the folder
        // /home/x becomes "world:/home/x/b.txt".
        const std::filesystem::path file = std::filesystem::absolute(choice.asked.substr(6), failed);
        if (!failed)
            choice.asked = "world:" + file.lexically_normal().string();
    }
    return choice;
}

} // namespace Tr
