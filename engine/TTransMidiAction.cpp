/*
 * Turns the text of a MIDI message into byte, mask and variable arrays, then uses them to compare
 * received bytes and to build the bytes that are sent. Each route that changes the text ends in
 * parseMessage, which sets byteCount last, so a failed parse leaves a pattern of length zero that
 * neither matches nor sends. Received data passes matchIncoming and matchFurther, then
 * matchCollecting when the pattern spans several messages; a full match ends in bindAndLog, which
 * stores the variable bytes. The collected bytes and their count are shared between input threads,
 * while sending works on a local copy.
 */
#include "engine/TTransMidiAction.h"

#include "engine/ActionTypeRegistry.h"
#include "engine/LengthPrefixedField.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TPresetHandler.h"
#include "engine/TTransContext.h"
#include "engine/TTransEvent.h"
#include "engine/TTransList.h"
#include "engine/TTransMsg.h"
#include "engine/TransVariables.h"
#include "foundation/Exception.h"
#include "foundation/TStringList.h"
#include "foundation/Translate.h"
#include "midi/MidiManager.h"
#include "midi/MidiMessageText.h"
#include "midi/TMidiAliasManager.h"

#include <cstring>

namespace Tr {

namespace {

// User-visible texts, looked up once.
const TString& textInvalidMessage()
{
    // The function-local static puts the lookup off until the first call; whatever translate
    // returns then is kept for the rest of the process.
    static const TString text = translate("invalid MIDI message");
    return text;
}

const TString& textNotAVariable()
{
    static const TString text = translate("\"%s\" is not a valid variable.");
    return text;
}

const TString& textMidiPairs()
{
    static const TString text = translate("MIDI %s");
    return text;
}

const TString& textMidiBytes()
{
    static const TString text = translate("MIDI %d bytes");
    return text;
}

const TString& textPortClosed()
{
    static const TString text = translate("[port closed]");
    return text;
}

// Returns -1 for a character that is no hexadecimal digit, so that parseMessage can tell a bad
// pair from the value 0.
int hexDigitValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char kHexDigits[] = "0123456789ABCDEF";

// The project's default ports. Every caller runs inside a translation or a
// dispatcher item, so the read side of the translation lock is held.
const TMidiAliasList* projectPorts(TPresetHandler* handler, bool input)
{
    // Both callers treat a null list like an empty one: input then accepts every port and output
    // goes to all outputs.
    if (handler == nullptr)
        return nullptr;
    return input ? &handler->getDefaultInPortsLocked() : &handler->getDefaultOutPortsLocked();
}

TTransAction* createMidiAction(int32_t owner)
{
    return new TTransMidiAction(owner);
}

} // namespace

TTransMidiAction::TTransMidiAction(int32_t owner) : TTransAction(owner) {}

// A trigger destroyed halfway through a sequence has to give back its share of collectingTriggers;
// otherwise anyCollecting would stay true.
TTransMidiAction::~TTransMidiAction()
{
    setCollected(0);
}

// Adjusts the process-wide counter only on a step between zero and nonzero. Going from 0 to 2 adds
// one, 2 to 5 changes nothing and 5 to 0 takes one away, so a trigger counts at most once. The
// exchange reads the old value and stores the new one in a single step, so no transition is
// counted twice.
void TTransMidiAction::setCollected(int32_t count) noexcept
{
    const int32_t before = collectedCount.exchange(count, std::memory_order_acq_rel);
    if (before == 0 && count != 0)
        collectingTriggers.fetch_add(1, std::memory_order_acq_rel);
    else if (before != 0 && count == 0)
        collectingTriggers.fetch_sub(1, std::memory_order_acq_rel);
}

// Copies the texts and ports, then derives the pattern again instead of copying the arrays, so
// nothing collected is taken over. An action of another class is ignored without an error. If
// parsing throws, the texts and ports have already been replaced.
void TTransMidiAction::assign(const TTransAction& other)
{
    if (&other == this)
        return;
    const auto* midi = dynamic_cast<const TTransMidiAction*>(&other);
    if (midi == nullptr)
        return;
    messageText = midi->messageText;
    description = midi->description;
    setPorts(midi->ports);
    parseMessage();
}

// The caller owns the result. A message that does not parse makes assign throw, so the half-made
// copy is deleted before the exception goes on. The delay is set separately because assign leaves
// it out.
TTransAction* TTransMidiAction::clone() const
{
    auto* copy = new TTransMidiAction(getOwner());
    try {
        copy->assign(*this);
    } catch (...) {
        delete copy;
        throw;
    }
    copy->setDelay(getDelayUnit(), getDelay());
    return copy;
}

TString TTransMidiAction::toText() const
{
    return buildText(messageText, description, ports);
}

// Writes the form that fromText reads. Message 903C64 without ports or description gives
// MID1903C64.
TString TTransMidiAction::buildText(const TString& messageText, const TString& description,
                                    const TMidiAliasList& ports)
{
    TString text(ports.count > 0 ? "MID2" : "MID1");
    // A message that itself begins with the description tag (the global
    // variable "mi" followed by the byte DD) would read back as a
    // description; an empty description field in front keeps it a message.
    if (!description.isEmpty() || messageText.startsWith("MIDD")) {
        text += "MIDD";
        writeLengthPrefixedField(text, description);
    }
    if (ports.count > 0) {
        text += "MIDA";
        // fromText reads exactly four digits here. A null entry is still written, as an empty
        // name, so that the count and the number of fields agree.
        text += TString::fromHex(ports.count, 4, 4);
        for (int i = 0; i < ports.count; ++i)
            writeLengthPrefixedField(text, ports.items[i] != nullptr ? ports.items[i]->getName() : TString());
    }
    text += messageText;
    return text;
}

// Walks the text with a 0-based position, while matchesAt and readLengthPrefixedField are given
// position + 1. For MID1903C64 the position stays at 4 and 903C64 is left as the message.
int TTransMidiAction::fromText(const TString& text)
{
    const bool withPorts = text.startsWith("MID2");
    if (!withPorts && !text.startsWith("MID1"))
        throw Exception(textInvalidMessage());
    int position = 4; // 0-based
    if (text.matchesAt("MIDD", position + 1)) {
        TString field;
        position += 4;
        position += readLengthPrefixedField(text, position + 1, field);
        description = field;
    }
    if (withPorts && text.matchesAt("MIDA", position + 1)) {
        position += 4;
        const int count = text.substring(position, 4).hexToInt();
        position += 4;
        TStringList names;
        for (int i = 0; i < count; ++i) {
            TString name;
            position += readLengthPrefixedField(text, position + 1, name);
            names.add(name);
        }
        setPortsFromNames(names);
    } else {
        ports.removeAll();
    }
    messageText = position < text.length() ? text.substring(position) : TString();
    parseMessage();
    // The message has no length of its own and runs to the end, so the whole text counts as read.
    return text.length();
}

void TTransMidiAction::setMessageText(const TString& text)
{
    messageText = text;
    parseMessage();
}

void TTransMidiAction::setPorts(const TMidiAliasList& list)
{
    // Without this return, passing the action's own list would empty the source before it is
    // copied.
    if (&list == &ports)
        return;
    ports.removeAll();
    for (int i = 0; i < list.count; ++i)
        ports.addUnique(list.items[i]);
}

void TTransMidiAction::setPortsFromNames(const TStringList& names)
{
    ports.removeAll();
    if (names.count() == 0)
        return;
    TMidiAliasManager* manager = TMidiAliasManager::getInstance();
    const int32_t kind = getAliasKind();
    for (int i = 0; i < names.count(); ++i)
        ports.addUnique(manager->getAlias(names.at(i), kind, true));
}

int32_t TTransMidiAction::getAliasKind() const
{
    // A nonzero owner marks a trigger; describe uses the same test to choose its wording.
    return getOwner() != 0 ? TMidiAlias::MidiIn : TMidiAlias::MidiOut;
}

void TTransMidiAction::addAliasesTo(TMidiAliasList& list) const
{
    for (int i = 0; i < ports.count; ++i)
        list.addUnique(ports.items[i]);
}

// Frees only the lookup behind variableAtPosition, which then returns -1 for every position.
// Matching and sending go on as before, because they use places, bytes and fixedMask.
void TTransMidiAction::releasePattern()
{
    variableAt.reset();
}

int32_t TTransMidiAction::variableAtPosition(int position) const noexcept
{
    if (position < 0 || position >= byteCount || !variableAt)
        return -1;
    return variableAt[position];
}

// Works in two passes: the first turns each pair into a fixed byte or a variable, the second lists
// the variables in places. The pairs 90 and 3C followed by a variable give three bytes with masks
// FF, FF and 00, and one place at position 2.
void TTransMidiAction::parseMessage()
{
    // Nothing of an earlier pattern may stay usable while (or after) a new
    // one fails to parse.
    byteCount = 0;
    placeCount = 0;
    headBytes = 0;
    headMask = 0;
    setCollected(0);
    if (TTransMsg* translator = getTranslator(); translator != nullptr && translator->getOwner() != nullptr)
        translator->getOwner()->noteContentChanged();
    messageText = messageText.trimmed();
    variableAt.reset();
    // Blanks must go before pairing, since the loop below takes pairs at even offsets: 90 3C 64
    // becomes 903C64.
    messageText = messageText.withoutBlanks();
    const int length = messageText.length();
    if (length % 2 != 0)
        throw Exception(textInvalidMessage());
    const int pairs = length / 2;
    if (pairs > 0) {
        variableAt.reset(new int32_t[static_cast<size_t>(pairs)]);
        for (int k = 0; k < pairs; ++k)
            variableAt[k] = -1;
    }
    // The arrays bytes and fixedMask have a fixed size, so parsing stops at this limit. variableAt
    // is sized by the full text and keeps -1 for the rest.
    const int limit = length < kMaxMessageChars ? length : kMaxMessageChars;
    const char* chars = messageText.c_str();
    int count = 0;
    for (int p = 0; p < limit - 1; p += 2, ++count) {
        // The variable reading is tried first, so it wins for a pair that could also be
        // hexadecimal. The entry in bytes keeps its old value, which affects neither matching,
        // where its mask is 0, nor sending, where executeOutgoing overwrites it.
        const int variable = variableIndexFromText(messageText, p);
        if (variable >= 0) {
            variableAt[count] = variable;
            fixedMask[count] = 0x00;
            continue;
        }
        const int high = hexDigitValue(chars[p]);
        const int low = hexDigitValue(chars[p + 1]);
        if (high < 0 || low < 0)
            throw Exception(TString::format(textNotAVariable(), messageText.substring(p, 2)));
        bytes[count] = static_cast<uint8_t>(high * 16 + low);
        fixedMask[count] = 0xFF;
    }
    int placesFound = 0;
    for (int k = 0; k < count; ++k) {
        if (variableAt[k] < 0)
            continue;
        // Tested before the write, so a 201st variable is refused instead of being stored past the
        // end of places.
        if (placesFound == kMaxPlaces)
            throw Exception("Too many variables !");
        places[placesFound].variable = variableAt[k];
        places[placesFound].position = k;
        ++placesFound;
    }
    placeCount = placesFound;
    uint32_t head = 0;
    uint32_t mask = 0;
    // For 90 3C and a variable, headMask becomes 0x0000FFFF and the head under that mask is
    // 0x00003C90.
    for (int k = 0; k < count && k < 4; ++k) {
        head |= static_cast<uint32_t>(bytes[k]) << (8 * k);
        mask |= static_cast<uint32_t>(fixedMask[k]) << (8 * k);
    }
    headBytes = head;
    headMask = mask;
    byteCount = count;
}

// The caller must make sure that position + length stays within byteCount, since no bound is
// checked here. A fixed 3C against a received 3D leaves the bit 01 and fails; at a variable
// position the mask clears any difference.
bool TTransMidiAction::fitsAt(int position, const uint8_t* data, int length) const noexcept
{
    const uint8_t* pattern = bytes + position;
    const uint8_t* mask = fixedMask + position;
    for (int i = 0; i < length; ++i)
        if (((data[i] ^ pattern[i]) & mask[i]) != 0)
            return false;
    return true;
}

// The most specific list that is not empty decides alone: the action's own ports, then the
// preset's, then the project's. If none is set, every port is accepted.
bool TTransMidiAction::inputPortAllowed(const TTransEvent& event) const
{
    if (ports.count > 0)
        return ports.containsDeviceIndex(event.arg1);
    if (event.preset != nullptr && event.preset->defaultInPorts.count > 0)
        return event.preset->defaultInPorts.containsDeviceIndex(event.arg1);
    TPresetHandler* handler = event.params != nullptr ? event.params->presetHandler.load() : nullptr;
    const TMidiAliasList* list = projectPorts(handler, true);
    return list == nullptr || list->count == 0 || list->containsDeviceIndex(event.arg1);
}

bool TTransMidiAction::matchIncoming(TTransEvent& event)
{
    const uint8_t* data = event.data;
    const int n = event.length;
    const int total = byteCount;
    if (n <= 0 || total == 0 || data == nullptr)
        return false;
    // Quick test without the lock and without calls: while nothing is
    // collected, a message that cannot start the pattern changes nothing.
    // Most messages offered to a trigger end here.
    if (collectedCount.load(std::memory_order_acquire) == 0) {
        if (n > total)
            return false;
        // Against 90 3C and a variable, the message 90 3D 64 packs to 0x00643D90; the XOR and
        // masks leave 0x0100, so it is turned away. The length mask limits the test to bytes
        // received, which lets F0 7E pass as the start of a longer pattern.
        if (((packHead(data, n) ^ headBytes) & headMask & headMaskForLength(n)) != 0)
            return false;
    }
    return matchFurther(event);
}

// Another thread may change the count right after it is loaded here, so this test only picks the
// route; matchCollecting reads the count and checks the fit again under the lock.
bool TTransMidiAction::matchFurther(TTransEvent& event)
{
    const uint8_t* data = event.data;
    const int n = event.length;
    const int total = byteCount;
    if (collectedCount.load(std::memory_order_acquire) == 0) {
        // A whole pattern in one message only reads the pattern: no lock.
        if (n > total || !fitsAt(0, data, n))
            return false;
        if (!inputPortAllowed(event))
            return false;
        if (n == total)
            return bindAndLog(event, data);
    } else if (!inputPortAllowed(event)) {
        return false;
    }
    return matchCollecting(event);
}

// Adds the message at the collected offset and reports a match once the pattern is full. If F0 7E
// 01 F7 arrives as F0 7E and then 01 F7, the first call stores two bytes and returns false; the
// second finds c = 2, completes the four bytes and goes on to bind them.
bool TTransMidiAction::matchCollecting(TTransEvent& event)
{
    const uint8_t* data = event.data;
    const int n = event.length;
    const int total = byteCount;
    uint8_t whole[kMaxBytes];
    {
        // The finished bytes are copied to whole before the lock is released, because another
        // thread may then start filling collected again. Binding and logging run without the lock.
        std::lock_guard<std::mutex> guard(matchLock);
        const int c = collectedCount.load(std::memory_order_relaxed);
        // The length test comes first because it keeps both fitsAt and the later copy into
        // collected inside their arrays.
        if (c + n > total || !fitsAt(c, data, n)) {
            // Only a channel message breaks a sequence; system messages
            // (real-time bytes in the middle of a long message) leave it waiting.
            if (c > 0 && n <= 3 && (data[0] & 0xF0) != 0xF0)
                setCollected(0);
            return false;
        }
        // Reached when another thread reset the count between the unlocked test in matchFurther
        // and the lock taken here.
        if (c == 0 && n == total) {
            std::memcpy(whole, data, static_cast<size_t>(n));
        } else {
            std::memcpy(collected + c, data, static_cast<size_t>(n));
            if (c + n < total) {
                setCollected(c + n);
                return false;
            }
            setCollected(0);
            std::memcpy(whole, collected, static_cast<size_t>(total));
        }
    }
    return bindAndLog(event, whole);
}

// Expects whole to hold byteCount bytes that already match. Places are in ascending order, so a
// variable used at two positions ends with the later byte.
bool TTransMidiAction::bindAndLog(TTransEvent& event, const uint8_t* whole) const
{
    TGlobalTranslateParams* params = event.params;
    TGlobalVariable* globals = params != nullptr ? params->globals : nullptr;
    for (int i = 0; i < placeCount; ++i)
        setVariable(places[i].variable, whole[places[i].position], event.locals, globals);

    // Both conditions are tested before any text is built. A variable that received 3C is shown
    // after the dump as its name followed by =0x3C.
    if (params != nullptr && params->logIncomingEnabled.load(std::memory_order_relaxed) != 0
        && params->logListener.load() != nullptr) {
        TString text = describeMidiBytes(whole, byteCount);
        if (placeCount > 0) {
            text += ", ";
            for (int i = 0; i < placeCount; ++i) {
                const uint8_t value = whole[places[i].position];
                text += ' ';
                text += variableName(places[i].variable);
                text += "=0x";
                text += kHexDigits[value >> 4];
                text += kHexDigits[value & 0x0F];
            }
        }
        params->logIncoming(event, text);
    }
    return true;
}

// Returns false for an empty pattern or when the message could not be sent. Ports are chosen in
// the same order as in inputPortAllowed, with all outputs as the last resort.
bool TTransMidiAction::executeOutgoing(const TTransContext& context)
{
    const int total = byteCount;
    if (total == 0)
        return false;
    TGlobalTranslateParams* params = context.params;
    const TGlobalVariable* globals = params != nullptr ? params->globals : nullptr;

    // Each run fills its own copy: one action may send on several threads at once.
    uint8_t message[kMaxBytes];
    std::memcpy(message, bytes, static_cast<size_t>(total));
    // Only the low eight bits of a variable are sent: 300 goes out as 44, hexadecimal 2C.
    for (int i = 0; i < placeCount; ++i)
        message[places[i].position] =
            static_cast<uint8_t>(getVariable(places[i].variable, context.locals, globals) & 0xFF);

    // Without a MIDI manager (before start, after shutdown) nothing can go out;
    // asking for one here would make a new one.
    MidiManager* manager = MidiManager::hasInstance() ? MidiManager::getInstance() : nullptr;
    const uint32_t length = static_cast<uint32_t>(total);
    bool sent = false;
    // A missing manager counts as a failed send but does not end the method, so the log entry is
    // still written, with the closed-port text.
    if (manager == nullptr) {
        sent = false;
    } else if (ports.count > 0) {
        sent = manager->sendToAliases(ports, message, length);
    } else if (context.preset != nullptr && context.preset->defaultOutPorts.count > 0) {
        sent = manager->sendToAliases(context.preset->defaultOutPorts, message, length);
    } else {
        TPresetHandler* handler = params != nullptr ? params->presetHandler.load() : nullptr;
        const TMidiAliasList* list = projectPorts(handler, false);
        sent = list != nullptr && list->count > 0 ? manager->sendToAliases(*list, message, length)
                                                  : manager->sendToAllOutputs(message, length);
    }

    if (params != nullptr && params->logOutgoingEnabled.load(std::memory_order_relaxed) != 0
        && params->logListener.load() != nullptr) {
        TString text = describeMidiBytes(message, total);
        if (!sent) {
            text += ' ';
            text += textPortClosed();
        }
        params->logOutgoing(context, text, kEventMidi);
    }
    return sent;
}

// A description replaces the text made from the message. Ports are added to either one, but an
// action with neither gives an empty text even if it has ports.
TString TTransMidiAction::describe() const
{
    TString text;
    if (!description.isEmpty()) {
        text = description;
    } else if (!messageText.isEmpty()) {
        TString pairs;
        const int length = messageText.length();
        // Splits messageText rather than the parsed bytes, so that variable names stay readable.
        for (int p = 0; p < length; p += 2) {
            if (p > 0)
                pairs += ' ';
            pairs += messageText.substring(p, 2);
        }
        if (detailedMidiDescriptions.load(std::memory_order_relaxed) != 0)
            text = describeMidiMessageText(pairs);
        else
            text = TString::format(textMidiPairs(), pairs);
    }
    if (!text.isEmpty() && ports.count > 0) {
        const bool several = ports.count > 1;
        if (getOwner() != 0)
            text += several ? ", on ports " : ", on port ";
        else
            text += several ? ", to ports " : ", to port ";
        text += aliasListToText(ports);
    }
    return text;
}

TString describeMidiBytes(const uint8_t* bytes, int count)
{
    // Null or negative input becomes zero bytes, which also keeps the read of the last byte below
    // from being reached.
    if (bytes == nullptr || count < 0)
        count = 0;
    // Twenty bytes are shown in full; of 21, the first 19 and the last are shown and the 20th is
    // left out.
    const int shown = count > 20 ? 19 : count;
    TString text;
    if (count <= 3) {
        text = "MIDI ";
    } else {
        text = TString::format(textMidiBytes(), count);
        text += ' ';
    }
    text += hexDump(bytes, shown);
    if (shown < count) {
        const uint8_t last = bytes[count - 1];
        text += "...";
        text += kHexDigits[last >> 4];
        text += kHexDigits[last & 0x0F];
    }
    return text;
}

// One factory serves both tags because fromText reads the tag itself, and buildText picks the tag
// by whether there are ports.
void registerMidiActionTypes()
{
    registerActionType({kActionTypeInfoFullSize, "MID1", &createMidiAction, kEventMidi, 3});
    registerActionType({kActionTypeInfoFullSize, "MID2", &createMidiAction, kEventMidi, 3});
}

} // namespace Tr
