/*
 * Starts, kills or recognises named timers for translators, with mode choosing which of the three
 * an action does. setName() has the timer manager turn the name into an id, and matching, killing
 * and posting then go by that id. fromText() and toText() carry the stored form, where a start
 * also has its repeats, delay and interval, each a constant or a variable. executeOutgoing()
 * normally hands the action to the manager as a timer, but a single firing without delay is posted
 * as an event.
 */
#include "engine/TTransTimerAction.h"

#include "engine/ActionTypeRegistry.h"
#include "engine/LengthPrefixedField.h"
#include "engine/TGlobalTranslateParams.h"
#include "engine/TTTManager.h"
#include "engine/TTransContext.h"
#include "engine/TTransEvent.h"
#include "foundation/Exception.h"

namespace Tr {

namespace {

const char* const kTag = "Tim0";
const char* const kCorrupt = "Corrupt timer configuration.";

// A variable never passes, even if it holds that number at the moment, because its value can
// differ each time the action runs.
bool isConstant(const ValueOrVariable& value, int32_t constant)
{
    return value.kind == kValueConstant && value.value == constant;
}

TTransAction* createTimerAction(int32_t owner)
{
    return new TTransTimerAction(owner);
}

// Reads one value of the "TimS" form at the 1-based position.
int readValue(const TString& text, int position, ValueOrVariable& value)
{
    const int used = parseValueOrVariable(text, position, value);
    // Neither a variable name nor a number at this position counts as corrupt, so an empty value
    // as in "1::5" is rejected.
    if (used <= 0)
        throw Exception(kCorrupt);
    return used;
}

int readColon(const TString& text, int position)
{
    // The position is 1-based and charAt is 0-based. The length is tested first, so a text that
    // ends right after a value throws instead of being read past its end.
    if (position > text.length() || text.charAt(position - 1) != ':')
        throw Exception(kCorrupt);
    return 1;
}

} // namespace

void registerTimerActionType()
{
    registerActionType(TActionTypeInfo{kActionTypeInfoFullSize, kTag, createTimerAction, kEventTimer,
                                       kUsageIncoming | kUsageOutgoing});
}

TTransTimerAction::TTransTimerAction(int32_t owner) : TTransAction(owner)
{
    setName(TString());
}

TTransTimerAction::~TTransTimerAction() = default;

void TTransTimerAction::setName(const TString& text)
{
    name = text.trimmed();
    // Passing true lets the manager create an id for a name it has not seen. name and nameId must
    // change together, since events are matched by the id while texts show the name.
    nameId = getTimerManager()->internName(name, true);
}

void TTransTimerAction::assign(const TTransAction& other)
{
    const auto* timer = dynamic_cast<const TTransTimerAction*>(&other);
    if (timer == nullptr || timer == this)
        return;
    setName(timer->name);
    initialDelay = timer->initialDelay;
    interval = timer->interval;
    repeats = timer->repeats;
    mode = timer->mode;
}

TTransAction* TTransTimerAction::clone() const
{
    auto* copy = new TTransTimerAction(getOwner());
    copy->name = name;
    // The id belongs to this same trimmed name, so it is copied rather than interned again.
    copy->nameId = nameId;
    copy->initialDelay = initialDelay;
    copy->interval = interval;
    copy->repeats = repeats;
    copy->mode = mode;
    return copy;
}

TString TTransTimerAction::toText() const
{
    TString text(kTag);
    if (mode == kModeKill) {
        text += "TimK";
        writeLengthPrefixedField(text, name);
    } else if (mode == kModeOnTimer) {
        text += "TimT";
        writeLengthPrefixedField(text, name);
    } else {
        text += "TimS";
        writeLengthPrefixedField(text, name);
        text += valueOrVariableText(repeats);
        text += ":";
        text += valueOrVariableText(initialDelay);
        text += ":";
        text += valueOrVariableText(interval);
    }
    return text;
}

int TTransTimerAction::fromText(const TString& text)
{
    if (text.length() < 9 || !text.startsWith(kTag))
        throw Exception(kCorrupt);
    TString field;
    // These two forms set the mode and the name; repeats, delay and interval keep what they held
    // before.
    if (text.matchesAt("TimK", 5) || text.matchesAt("TimT", 5)) {
        const int used = readLengthPrefixedField(text, 9, field);
        mode = text.matchesAt("TimK", 5) ? kModeKill : kModeOnTimer;
        setName(field);
        return 8 + used;
    }
    if (text.matchesAt("TimS", 5)) {
        // Position 9 is the 1-based place after the tag and sub-tag. The values go into locals
        // first, so a corrupt one throws before any member has changed.
        int position = 9 + readLengthPrefixedField(text, 9, field);
        ValueOrVariable count, delay, period;
        position += readValue(text, position, count);
        position += readColon(text, position);
        position += readValue(text, position, delay);
        position += readColon(text, position);
        position += readValue(text, position, period);
        setName(field);
        setValues(count, delay, period);
        // The text says "start", whatever the action was before.
        mode = kModeStart;
        // position now stands one past the last character used. If the name field takes n
        // characters, "1:0:1000" moves it from 9 + n to 17 + n, and 16 + n is returned.
        return position - 1;
    }
    // The older form: the name right after the tag, then three constants of
    // four hexadecimal digits (repeats, initial delay, interval).
    const int used = readLengthPrefixedField(text, 5, field);
    const int start = 4 + used; // 0-based
    // Three values of four digits need 12 characters. With used = 3, start is 7, the values are
    // read at the 1-based positions 8, 12 and 16, and 19 is returned.
    if (text.length() - start < 12)
        throw Exception(kCorrupt);
    setName(field);
    setValues(ValueOrVariable::constant(text.hexAtOrMinusOne(start + 1, 4)),
              ValueOrVariable::constant(text.hexAtOrMinusOne(start + 5, 4)),
              ValueOrVariable::constant(text.hexAtOrMinusOne(start + 9, 4)));
    mode = kModeStart;
    return start + 12;
}

TString TTransTimerAction::describe() const
{
    if (mode == kModeKill)
        return TString::format("Kill timer \"%s\"", name);
    if (mode == kModeOnTimer)
        return TString::format("On timer \"%s\"", name);
    // Repeats held in a variable fit neither this wording nor the one-shot one; with "pp" the text
    // starts "Timer pp times".
    if (repeats.kind == kValueConstant && repeats.value <= 0)
        return TString::format("Periodic timer \"%s\": %s ms (initial delay: %s ms)", name,
                               valueOrVariableText(interval), valueOrVariableText(initialDelay));
    if (isConstant(repeats, 1))
        return TString::format("One-shot timer \"%s\": %s ms delay", name, valueOrVariableText(initialDelay));
    return TString::format("Timer %s times \"%s\": %s ms (initial delay: %s ms)", valueOrVariableText(repeats), name,
                           valueOrVariableText(interval), valueOrVariableText(initialDelay));
}

void TTransTimerAction::onCreated() {}

bool TTransTimerAction::matchIncoming(TTransEvent& event)
{
    if (event.arg1 != nameId)
        return false;
    if (event.params != nullptr)
        event.params->logIncoming(event, describe());
    return true;
}

bool TTransTimerAction::isImmediateOneShot() const noexcept
{
    return isConstant(repeats, 1) && isConstant(initialDelay, 0);
}

void TTransTimerAction::killTimers()
{
    TTTManager* manager = getTimerManager();
    manager->killTimerByName(nameId);
    // Events of the name that wait in the dispatcher go as well, also those
    // another translator posted: the kill is of the name, not of one action.
    manager->cancelPostedTimerEvents(nameId);
}

bool TTransTimerAction::executeOutgoing(const TTransContext& context)
{
    if (mode == kModeOnTimer)
        return false;
    TTTManager* manager = getTimerManager();
    if (mode == kModeKill) {
        killTimers();
    } else if (isImmediateOneShot()) {
        // The kill must come before the post: it also cancels posted events of this name and would
        // take the new one with it.
        killTimers();
        // When the event is not posted, the firing is still attempted as a timer with the same
        // values.
        if (!manager->postTimerEvent(nameId)) {
            const TGlobalVariable* globals = context.params != nullptr ? context.params->globals : nullptr;
            manager->startActionTimer(*this, globals, context.locals);
        }
    } else {
        const TGlobalVariable* globals = context.params != nullptr ? context.params->globals : nullptr;
        manager->startActionTimer(*this, globals, context.locals);
    }
    if (context.params != nullptr)
        context.params->logOutgoing(context, describe(), kEventTimer);
    return true;
}

TTransEventType TTransTimerAction::getType() const
{
    return kEventTimer;
}

int32_t TTransTimerAction::getRequiredLevel() const
{
    return kLevelPosted;
}

int32_t TTransTimerAction::getUsage() const
{
    return kUsageIncoming | kUsageOutgoing;
}

} // namespace Tr
