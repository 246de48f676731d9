/*
 * Packs a running instance's MIDI key, display and process id into text, reads them back and words
 * a notice from them. handedOverNote decodes the description, compares its key with the one from
 * MidiSystemChoice and stays silent when they match. Keys are compared as plain text, so both
 * sides must spell a world path or a system alike.
 */
#include "app/RunningInstanceNote.h"

#include <cstdlib>

namespace Tr {

namespace {

const std::string kWorld = "world:";
const std::string kMidi = "midi:";

bool startsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// "the simulated world <file>", "JACK", ... for what a key names.
std::string inWords(const std::string& runsOn)
{
    if (startsWith(runsOn, kWorld))
        return "the simulated world " + runsOn.substr(kWorld.size());
    // A key that is no world is taken as a midi key: "midi:jack" leaves "jack". Names other than
    // the two below, such as "none", read as no MIDI system.
    const std::string system = runsOn.substr(kMidi.size());
    if (system == "alsa")
        return "the ALSA sequencer";
    if (system == "jack")
        return "JACK";
    return "no MIDI system";
}

} // namespace

std::string RunningInstance::encode() const
{
    return runsOn + "\n" + display + "\n" + std::to_string(processId);
}

bool RunningInstance::decode(const std::string& text, RunningInstance& instance)
{
    const std::size_t first = text.find('\n');
    // With fewer than two line breaks second ends up as npos, and instance is left untouched.
    const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
    if (second == std::string::npos)
        return false;
    // The fields are filled before they are checked, so instance may hold rejected values when the
    // result is false.
    instance.runsOn = text.substr(0, first);
    instance.display = text.substr(first + 1, second - first - 1);
    const std::string number = text.substr(second + 1);
    char* end = nullptr;
    // The number must reach to the end of the text: "123" gives 123, but "123x" stops at the x and
    // is refused.
    instance.processId = std::strtol(number.c_str(), &end, 10);
    const bool known = startsWith(instance.runsOn, kWorld) || startsWith(instance.runsOn, kMidi);
    return known && !number.empty() && end != nullptr && *end == '\0' && instance.processId > 0 &&
           instance.display.find('\n') == std::string::npos;
}

std::string handedOverNote(const std::string& description, const MidiSystemChoice& asked)
{
    RunningInstance running;
    if (!RunningInstance::decode(description, running))
        return std::string();
    // Nothing asked: the machine's own default, which any system of it is.
    const bool same = asked.asked.empty() ? startsWith(running.runsOn, kMidi) : asked.asked == running.runsOn;
    if (same)
        return std::string();
    const std::string wanted = asked.asked.empty() ? "the machine's own MIDI" : inWords(asked.asked);
    const std::string window = running.display.empty() ? "its window" : "its window (on the X display " + running.display + ")";
    return "The running one runs on " + inWords(running.runsOn) + ", not on " + wanted +
           " as this start asked, and keeps running so. To start on " + wanted + ", end it first: close " + window +
           ", or run: kill " + std::to_string(running.processId);
}

} // namespace Tr
