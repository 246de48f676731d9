// MIDI message texts: reading a message text and putting each message into words.

#include "midi/MidiMessageText.h"

#include "foundation/Translate.h"

namespace Tr {

// Puts MIDI messages written as hexadecimal text into translated words. The text is stripped of
// spaces and walked from the front: at each position a parse record reads up to three bytes, the
// status byte selects the wording, and the number of characters used moves the walk on. Control
// changes take a path of their own, because several of them can form one NRPN or RPN sequence.
// Positions are 1-based and count characters, two to a byte. The walk ends at the first thing it
// cannot word, and the rest is shown as byte pairs.
std::atomic<int32_t> detailedMidiDescriptions{0};

namespace {

// Texts kept exactly as they stand: they are the keys of their translations.
struct MessageTexts {
    TString noteOff = translate("Note Off ch.%s: %s, vel %s");
    TString noteOn = translate("Note On ch.%s: %s, vel %s");
    TString aftertouch = translate("Aftertouch ch.%s: %s, %s");
    TString controlChange = translate("CC ch.%s: %s, %s");
    TString programChange = translate("Program Change ch.%s: %s");
    TString channelPressure = translate("Channel Pressure ch.%s: %s");
    TString pitchWheel = translate("PitchWheel ch.%s: %s");
    TString quarterFrame = translate("MTC Quarter Frame: %s,%s");
    TString songPosition = translate("Song Position Pointer: %s");
    TString songSelect = translate("Song Select: %s");
    TString tuneRequest = translate("Tune Request");
    TString timingClock = translate("Timing Clock");
    TString songStart = translate("Song Start");
    TString songContinue = translate("Song Continue");
    TString songStop = translate("Song Stop");
    TString activeSensing = translate("Active Sensing");
    TString systemReset = translate("System Reset");
    TString nrpn = translate("NRPN: MSB=%s LSB=%s");
    TString rpn = translate("RPN: MSB=%s LSB=%s");
    TString noteVariable = translate("Note %s");
    TString controllerVariable = translate("Controller %s");
};

const MessageTexts& texts()
{
    // The translations are fetched together at the first call and kept, so a later change of
    // translation does not alter them.
    static const MessageTexts instance;
    return instance;
}

// Characters of one message of each length.
constexpr int kOneByte = 2;
constexpr int kTwoBytes = 4;
constexpr int kThreeBytes = 6;

// Parameter-number controllers, and the slots of a sequence.
constexpr int kNrpnMsb = 99;
constexpr int kNrpnLsb = 98;
constexpr int kRpnMsb = 101;
constexpr int kRpnLsb = 100;
constexpr int kDataMsb = 6;
constexpr int kDataLsb = 38;
// The values index SequenceSlots::values, and kSlotCount gives its size, so it has to stay last.
enum Slot { kSlotNrpnMsb, kSlotNrpnLsb, kSlotRpnMsb, kSlotRpnLsb, kSlotDataMsb, kSlotDataLsb, kSlotCount };

// Returns -1 for a controller that plays no part in a sequence, and also for a data byte that was
// not hexadecimal, which arrives here as -1.
int slotOfController(int controller)
{
    switch (controller) {
    case kNrpnMsb:
        return kSlotNrpnMsb;
    case kNrpnLsb:
        return kSlotNrpnLsb;
    case kRpnMsb:
        return kSlotRpnMsb;
    case kRpnLsb:
        return kSlotRpnLsb;
    case kDataMsb:
        return kSlotDataMsb;
    case kDataLsb:
        return kSlotDataLsb;
    default:
        return -1;
    }
}

bool isParameterNumberController(int controller)
{
    return controller == kNrpnMsb || controller == kNrpnLsb || controller == kRpnMsb || controller == kRpnLsb;
}

bool isDataEntryController(int controller)
{
    return controller == kDataMsb || controller == kDataLsb;
}

// The value slots of one parameter-number sequence.
struct SequenceSlots {
    // Kept as text, so an empty string can mean "not filled": a value of zero is stored as "0" and
    // counts as filled.
    TString values[kSlotCount];

    bool filled(int slot) const { return !values[slot].isEmpty(); }

    // Takes the message's value into the slot of its controller; false when
    // the controller has no slot, its slot is taken or there is no value.
    bool collect(const MidiTextParseRecord& message)
    {
        const int slot = slotOfController(message.data1());
        if (slot < 0 || filled(slot) || message.texts[2].isEmpty())
            return false;
        values[slot] = message.texts[2];
        return true;
    }
};

// A further control change of the same sequence: same status byte (so same
// channel) and a value.
bool continuesSequence(const MidiTextParseRecord& first, const MidiTextParseRecord& next)
{
    // The check for a negative status keeps two unreadable status bytes, both -1, from passing as
    // equal.
    return next.status() >= 0 && next.status() == first.status() && !next.texts[2].isEmpty();
}

// Words the first message alone. Setting consumed back to one message leaves whatever follows to
// be read by the next step of the walk.
TString plainControlChange(MidiTextParseRecord& record)
{
    record.consumed = kThreeBytes;
    return TString::format(texts().controlChange, record.texts[0], describeController(record), record.texts[2]);
}

// The quarter-frame data byte holds the piece number in its high nibble and
// the piece's value in its low one.
TString describeQuarterFrame(const MidiTextParseRecord& record)
{
    const int data = record.data1();
    // An unreadable data byte cannot be split into nibbles, so its characters take the first place
    // and the second stays empty.
    if (data < 0)
        return TString::format(texts().quarterFrame, record.texts[1], TString());
    // Data byte 0x35 gives piece 3 and value 5.
    return TString::format(texts().quarterFrame, TString::fromInt((data >> 4) & 0x07),
                           TString::fromInt(data & 0x0F));
}

TString noteNameAndNumber(int number)
{
    return noteName(number) + TString::format(" (#%d)", number);
}

} // namespace

// Reads up to three bytes from the position. A byte that is not hexadecimal gets the value -1 and
// keeps its characters as text, so a placeholder in a data byte can still be shown. A byte cut off
// by the end of the text is not read at all.
MidiTextParseRecord::MidiTextParseRecord(const TString& textWithoutSpaces, int messagePosition)
    : text(textWithoutSpaces), position(messagePosition)
{
    const int length = text.length();
    // Characters from the position to the end, both included: length 6 and position 3 leave 4. A
    // position outside the text leaves 0, so the loop below stops at once.
    left = position >= 1 && position <= length ? length - (position - 1) : 0;
    for (int k = 0; k < 3; ++k) {
        if (left < 2 * (k + 1))
            break;
        const int at = position + consumed + 2 * k; // 1-based
        int value = 0;
        const bool hex = text.parseHexAt(at, 2, value);
        values[k] = hex ? value : -1;
        // The first text is the channel, counted from 1: status 0x93 gives "4". The other two are
        // the data bytes in decimal.
        if (k == 0)
            texts[k] = hex ? TString::fromInt((value & 0x0F) + 1) : TString(text.charAt(at));
        else
            texts[k] = hex ? TString::fromInt(value) : text.substring(at - 1, 2);
    }
}

TString describeNote(const MidiTextParseRecord& record)
{
    if (record.data1() < 0)
        return TString::format(texts().noteVariable, record.texts[1]);
    return noteNameAndNumber(record.data1());
}

// Controller 1 gives "Modulation (#1)", while controller 3, whose table entry is empty, gives only
// its number. A placeholder byte is worded with its own characters.
TString describeController(const MidiTextParseRecord& record)
{
    const int controller = record.data1();
    if (controller < 0)
        return TString::format(texts().controllerVariable, record.texts[1]);
    const TString name = controllerName(controller);
    if (name.isEmpty())
        return TString::format(" #%d", controller);
    return name + TString::format(" (#%d)", controller);
}

TString describePitchWheel(const MidiTextParseRecord& record)
{
    if (record.data1() < 0 || record.data2() < 0)
        return record.texts[1] + "," + record.texts[2];
    // The first data byte holds the low seven bits and the second the high seven; 8192 is the
    // centre. Bytes 00 40 give 64 * 128 - 8192 = 0.
    const int value = ((record.data2() << 7) | record.data1()) - 8192;
    // The range is lopsided, from -8192 to 8191, so each side has its own divisor; that makes both
    // ends come out at exactly 100 percent.
    if (value > 0)
        return "+" + TString::fromDouble(value / 8191.0 * 100.0) + "%";
    return TString::fromDouble(value / 8192.0 * 100.0) + "%";
}

TString describeSongPosition(const MidiTextParseRecord& record)
{
    if (record.data1() < 0 || record.data2() < 0)
        return record.texts[1] + "," + record.texts[2];
    // Low seven bits first, as in the pitch wheel: bytes 10 02 give 2 * 128 + 16 = 272.
    return TString::fromInt((record.data2() << 7) | record.data1());
}

// Joins a parameter-number pair and up to two data entries into one text, and leaves their total
// length in record.consumed. B0 63 01 B0 62 05 B0 06 40 gives MSB 1, LSB 5 and data MSB 64, with
// 18 characters consumed. Without a complete pair, only the first message is worded.
TString describeControllerSequence(MidiTextParseRecord& record)
{
    record.consumed = kThreeBytes;
    // A pair takes two whole messages, 12 characters, so with less text left there is no need to
    // look ahead.
    if (!isParameterNumberController(record.data1()) || record.left < 2 * kThreeBytes)
        return plainControlChange(record);

    SequenceSlots slots;
    slots.collect(record);
    const MidiTextParseRecord second = record.at(kThreeBytes);
    // Either half may come first. The same half sent twice finds its slot taken and is worded as a
    // plain control change.
    if (!continuesSequence(record, second) || !slots.collect(second))
        return plainControlChange(record);
    // Both halves have to be of one kind: an NRPN MSB followed by an RPN LSB fills two slots but
    // makes no pair.
    const bool nrpnPair = slots.filled(kSlotNrpnMsb) && slots.filled(kSlotNrpnLsb);
    const bool rpnPair = slots.filled(kSlotRpnMsb) && slots.filled(kSlotRpnLsb);
    if (!nrpnPair && !rpnPair)
        return plainControlChange(record);

    // Only data entry may follow the pair: any other controller, a parameter
    // number of the next sequence among them, is a message of its own.
    record.consumed = 2 * kThreeBytes;
    // Two rounds cover one data MSB and one data LSB in either order. A second value for the same
    // half finds its slot taken and starts a message of its own.
    for (int more = 0; more < 2; ++more) {
        const MidiTextParseRecord next = record.at(record.consumed);
        if (!continuesSequence(record, next) || !isDataEntryController(next.data1()) || !slots.collect(next))
            break;
        record.consumed += kThreeBytes;
    }

    // The pair filled slots of one kind only and data entry cannot add the other, so the NRPN MSB
    // slot alone tells which wording applies.
    TString text = slots.filled(kSlotNrpnMsb)
                       ? TString::format(texts().nrpn, slots.values[kSlotNrpnMsb], slots.values[kSlotNrpnLsb])
                       : TString::format(texts().rpn, slots.values[kSlotRpnMsb], slots.values[kSlotRpnLsb]);
    if (slots.filled(kSlotDataMsb) || slots.filled(kSlotDataLsb))
        text += ", data:";
    if (slots.filled(kSlotDataLsb))
        text += " LSB: " + slots.values[kSlotDataLsb];
    if (slots.filled(kSlotDataMsb))
        text += " MSB: " + slots.values[kSlotDataMsb];
    return text;
}

// Words the one message at the position. An empty result with consumed left at 0 means that it
// cannot be worded or is cut short; consumed is set only on success, and the caller relies on that
// to stop.
TString describeShortMessage(const TString& textWithoutSpaces, int position, int& consumed)
{
    consumed = 0;
    MidiTextParseRecord record(textWithoutSpaces, position);
    const int status = record.status();
    if (status < 0x80)
        return TString(); // not hexadecimal, or a data byte

    const MessageTexts& t = texts();
    const TString& channel = record.texts[0];
    int needed = 0;
    TString text;
    switch (status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0: {
        needed = kThreeBytes;
        if (record.left < needed)
            return TString();
        // The case labels limit the status to 0x80 to 0xAF, so two comparisons are enough. A Note
        // On with velocity 0 is still worded as a Note On.
        const TString& format = status < 0x90 ? t.noteOff : status < 0xA0 ? t.noteOn : t.aftertouch;
        text = TString::format(format, channel, describeNote(record), record.texts[2]);
        break;
    }
    // Returns directly, because a sequence can span up to four messages and its length comes from
    // the record, not from needed.
    case 0xB0:
        if (record.left < kThreeBytes)
            return TString();
        text = describeControllerSequence(record);
        consumed = record.consumed;
        return text;
    case 0xC0:
    case 0xD0:
        needed = kTwoBytes;
        if (record.left < needed)
            return TString();
        text = TString::format(status < 0xD0 ? t.programChange : t.channelPressure, channel, record.texts[1]);
        break;
    case 0xE0:
        needed = kThreeBytes;
        if (record.left < needed)
            return TString();
        text = TString::format(t.pitchWheel, channel, describePitchWheel(record));
        break;
    default: {
        const TString* fixed = nullptr;
        switch (status) {
        case 0xF1:
            // A quarter frame is two bytes long, as every MIDI port sends it.
            needed = kTwoBytes;
            if (record.left < needed)
                return TString();
            text = describeQuarterFrame(record);
            break;
        case 0xF2:
            needed = kThreeBytes;
            if (record.left < needed)
                return TString();
            text = TString::format(t.songPosition, describeSongPosition(record));
            break;
        case 0xF3:
            needed = kTwoBytes;
            if (record.left < needed)
                return TString();
            text = TString::format(t.songSelect, record.texts[1]);
            break;
        case 0xF6: fixed = &t.tuneRequest; break;
        case 0xF8: fixed = &t.timingClock; break;
        case 0xFA: fixed = &t.songStart; break;
        case 0xFB: fixed = &t.songContinue; break;
        case 0xFC: fixed = &t.songStop; break;
        case 0xFE: fixed = &t.activeSensing; break;
        case 0xFF: fixed = &t.systemReset; break;
        default:
            // System exclusive and the undefined status bytes stay byte pairs.
            return TString();
        }
        // No length check is needed here: a readable status byte already proves that its two
        // characters are there.
        if (fixed != nullptr) {
            needed = kOneByte;
            text = *fixed;
        }
        break;
    }
    }
    consumed = needed;
    return text;
}

// Joins the wordings with " - ". With the English texts, "90 3C 40 F0 7E" gives "Note On ch.1: C4
// (#60), vel 64", then " - " and the pairs F0 7E. Messages after the first one that cannot be
// worded are not looked at again, even if they could be.
TString describeMidiMessageText(const TString& text)
{
    TString s;
    for (int i = 0; i < text.length(); ++i) {
        if (text.charAt(i) != ' ')
            s += text.charAt(i);
    }
    const int length = s.length();
    TString result;
    int position = 1;
    bool restFollows = true;
    for (;;) {
        int consumed = 0;
        const TString part = describeShortMessage(s, position, consumed);
        if (part.isEmpty() || consumed == 0)
            break;
        if (!result.isEmpty())
            result += " - ";
        result += part;
        position += consumed;
        if (position > length - 1) {
            restFollows = false; // no complete byte pair left
            break;
        }
    }
    if (restFollows && position <= length) {
        if (!result.isEmpty())
            result += " - ";
        // Each message consumed an even number of characters, so position is odd here and every
        // even i closes a byte pair.
        for (int i = position; i <= length; ++i) {
            result += s.charAt(i - 1);
            if (i % 2 == 0)
                result += ' ';
        }
    }
    // The result is empty only when the text holds nothing but spaces or nothing at all; it is
    // then handed back as it came.
    return result.isEmpty() ? text : result;
}

} // namespace Tr
