// MIDI message texts: the names of notes and controllers.

#include "midi/MidiMessageText.h"

#include "foundation/Translate.h"

#include <vector>

namespace Tr {

namespace {

// Turns MIDI note and controller numbers into display names. Note names come from one translated,
// '|'-separated string that is split on first use and then kept, and the octave is worked out from
// the number. Controller names stand in a fixed table and are not translated. Both lookups give an
// empty string for numbers outside 0 to 127.
constexpr int kNotesPerOctave = 12;
constexpr int kControllerCount = 128;

const char* const kEnglishNoteNames = "C|C#|D|D#|E|F|F#|G|G#|A|A#|B";

// Text with n separators gives n + 1 names, because the part after the last '|' is added after the
// loop. Empty parts are kept, so empty text gives one empty name.
std::vector<TString> splitNoteNames(const TString& joined)
{
    std::vector<TString> names;
    TString current;
    for (int i = 0; i < joined.length(); ++i) {
        if (joined.charAt(i) == '|') {
            names.push_back(current);
            current.clear();
        } else {
            current += joined.charAt(i);
        }
    }
    names.push_back(current);
    return names;
}

// A translation that does not give twelve names would leave notes without
// one, so it is not taken.
const std::vector<TString>& noteNames()
{
    // Built once, at the first call; a change of translation after that does not reach these
    // names.
    static const std::vector<TString> names = [] {
        std::vector<TString> translated = splitNoteNames(translate(kEnglishNoteNames));
        if (translated.size() == kNotesPerOctave)
            return translated;
        return splitNoteNames(TString(kEnglishNoteNames));
    }();
    return names;
}

// The index is the controller number, so a dropped entry would shift the names after it and leave
// a null pointer at the end. An empty string marks a number without a name.
const char* const kControllerNames[kControllerCount] = {
    "Bank Select MSB", "Modulation", "Breath Control", "", "Foot Controller", "Portamento Time", "Data MSB",
    "Channel Volume", "Balance", "", "Pan", "Expression", "", "", "", "",                        // 0-15
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",                             // 16-31
    "Bank Select LSB", "Modulation LSB", "Breath Control LSB", "", "Foot Controller LSB",
    "Portamento Time LSB", "Data LSB", "Channel Volume LSB", "Balance LSB", "", "Pan LSB", "Expression LSB",
    "Effect 1 LSB", "Effect 2 LSB", "", "",                                                     // 32-47
    "General 1 LSB", "General 2 LSB", "General 3 LSB", "General 4 LSB", "", "", "", "", "", "", "", "", "",
    "", "", "",                                                                                 // 48-63
    "Sustain", "Portamento", "Soft", "Sostenuto", "Legato", "Hold 2", "Sound Variation", "Timbre",
    "Release Time", "Attack Time", "Brightness", "", "", "", "", "",                            // 64-79
    "", "", "", "", "Portamento Control", "", "", "", "", "", "", "Reverb", "Tremolo", "Chorus", "",
    "Phaser",                                                                                   // 80-95
    "Data Entry +1", "Data Entry -1", "NRPN LSB", "NRPN MSB", "RPN LSB", "RPN MSB", "", "", "", "", "", "",
    "", "", "", "",                                                                             // 96-111
    "", "", "", "", "", "", "", "", "All Sound off", "Reset Controllers", "Local Control Switch",
    "All Notes Off", "Omni Mode Off", "Omni Mode On", "Poly Mode Switch", "Poly Mode On",       // 112-127
};

} // namespace

// Octaves count from -1: 60 gives name 60 % 12 = 0 and octave 60 / 12 - 1 = 4, so "C4" with the
// English names; 0 gives "C-1" and 127 gives "G9".
TString noteName(int number)
{
    if (number < 0 || number >= 128)
        return TString();
    TString name = noteNames()[static_cast<size_t>(number % kNotesPerOctave)];
    name += TString::fromInt(number / kNotesPerOctave - 1);
    return name;
}

TString controllerName(int number)
{
    if (number < 0 || number >= kControllerCount)
        return TString();
    return TString(kControllerNames[number]);
}

} // namespace Tr
