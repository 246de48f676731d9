#pragma once

// Readable words for a MIDI message text as outgoing MIDI actions store it:
// pairs of hexadecimal digits, where a pair may be the two-letter name of a
// variable ("90 3C pp"). The bytes 90 3C 64 read as Note On ch.1: C4 (#60),
// vel 100. Channel messages, system common and real-time messages, the
// standard controller names and registered or non-registered parameter-number
// sequences are known; whatever is not readable is shown as byte pairs.

#include "foundation/TString.h"

#include <atomic>
#include <cstdint>

namespace Tr {

// While set (not 0), a MIDI action's description uses describeMidiMessageText
// instead of the plain byte pairs. 0 at start; nothing in the program sets it.
extern std::atomic<int32_t> detailedMidiDescriptions;

// One message of a text being described. Byte k (0 status, 1 and 2 data) is
// read at position + consumed + 2k only when at least 2(k+1) characters are
// left from position + consumed; a missing byte has value -1 and an empty text.
struct MidiTextParseRecord {
    TString text;       // the whole text, without spaces
    int position = 1;   // 1-based position of the message
    int consumed = 0;   // characters the description has used so far
    int left = 0;       // characters from the position to the end
    int values[3] = {-1, -1, -1}; // -1 where the two characters are not hexadecimal
    // Status: the channel (1 to 16) when hexadecimal, else the pair's second
    // character. Data: the value in decimal when hexadecimal, else the two
    // characters (a variable's name).
    TString texts[3];

    // Fills the record for the message at the 1-based position.
    MidiTextParseRecord(const TString& textWithoutSpaces, int position);

    // The record of the next message, offset characters further on.
    MidiTextParseRecord at(int offset) const { return MidiTextParseRecord(text, position + offset); }

    int status() const { return values[0]; }
    int data1() const { return values[1]; }
    int data2() const { return values[2]; }
};

// The whole description: the messages joined by " - ", then any unreadable
// rest as byte pairs each followed by a blank. A text with nothing to show
// (empty, or only blanks) comes back unchanged.
TString describeMidiMessageText(const TString& text);

// The message at the 1-based position of a text without spaces; empty when
// none is readable there. consumed is the number of characters it used (0
// with an empty result).
TString describeShortMessage(const TString& textWithoutSpaces, int position, int& consumed);

// A control change, or a whole parameter-number sequence of up to four
// control changes; sets the record's consumed count.
TString describeControllerSequence(MidiTextParseRecord& record);

// C4 for 60, C-1 for 0, G9 for 127; empty outside 0 to 127.
TString noteName(int number);

// The name of a controller (0 to 127); empty for one without a name or a
// number outside the table.
TString controllerName(int number);

TString describeNote(const MidiTextParseRecord& record);
TString describeController(const MidiTextParseRecord& record);
TString describePitchWheel(const MidiTextParseRecord& record);
TString describeSongPosition(const MidiTextParseRecord& record);

} // namespace Tr
