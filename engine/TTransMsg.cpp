/*
 * Builds a translator from its project texts, writes its options back, runs its outgoing action
 * and manages its lifetime. load creates the actions before it reads the options, because a delay
 * is stored in the outgoing action. Both action slots change only through attach, which keeps
 * ownership, back pointers and the owner preset's counts in step. Queued actions and the preset
 * share the pending count, and the step that takes it to -1 decides the deletion.
 */
#include "engine/TTransMsg.h"

#include "engine/ActionTypeRegistry.h"
#include "engine/TTransAction.h"
#include "engine/TTransContext.h"
#include "engine/TTransList.h"
#include "engine/TTransStepMath.h"
#include "engine/TTransUnknownAction.h"
#include "engine/ValueOrVariable.h"
#include "foundation/ErrorMessageCallback.h"

#include <climits>

namespace Tr {

namespace {

// Source value of the reports; the callback's first argument is a number.
constexpr int kReportSource = 0;
constexpr int kCodeTranslatorProblem = 1;

// One counter serves all translators. Their ids need not be consecutive: load with an options text
// runs resetOptions twice and so uses up two.
std::atomic<int32_t> nextTranslatorId{0};

TString withText(const char* prefix, const TString& text)
{
    TString message(prefix);
    message.append(text);
    return message;
}

} // namespace

// A new translator is inactive and has id 0 until resetOptions runs, directly or through load or
// parseOptions.
TTransMsg::TTransMsg() = default;

TTransMsg::~TTransMsg()
{
    deleteRules();
    deleteIncoming();
    deleteOutgoing();
}

// The delay is not touched here, since it belongs to the outgoing action.
void TTransMsg::resetOptions()
{
    passOn_ = 1;
    stop_ = 0;
    active_ = 1;
    keptOptions_.clear();
    optionOrder_.clear();
    rulesTexts_.clear();
    id_ = nextTranslatorId.fetch_add(1, std::memory_order_relaxed);
}

void TTransMsg::deleteRules()
{
    delete rules_;
    rules_ = nullptr;
    rulesTexts_.clear();
}

void TTransMsg::load(const TString&, const TString& incomingText, const TString& outgoingText,
                     const TString& optionsText, ErrorMessageCallback* errors)
{
    resetOptions();
    loadActions(incomingText, outgoingText, errors);
    if (!optionsText.isEmpty())
        parseOptions(optionsText, errors);
}

// Replaces both actions and drops the rules. An action whose usage does not match its side is
// discarded and then treated like one that could not be made: an unknown action takes its place.
void TTransMsg::loadActions(const TString& incomingText, const TString& outgoingText, ErrorMessageCallback* errors)
{
    deleteRules();
    deleteIncoming();
    deleteOutgoing();

    TTransAction* in = incomingText.isEmpty() ? nullptr : createActionFromText(incomingText, kActionIncoming);
    TTransAction* out = outgoingText.isEmpty() ? nullptr : createActionFromText(outgoingText, kActionOutgoing);
    if (in != nullptr && (in->getUsage() & kUsageIncoming) == 0) {
        delete in;
        in = nullptr;
    }
    if (out != nullptr && (out->getUsage() & kUsageOutgoing) == 0) {
        delete out;
        out = nullptr;
    }
    try {
        if (in != nullptr) {
            // The action is attached first and read afterwards. If fromText throws, the translator
            // already owns it, and only out may still need deleting.
            setIncoming(in);
            in = nullptr; // owned by the translator from here on
            if (incoming_->getType() != kEventUnknown)
                incoming_->fromText(incomingText);
        }
        if (out != nullptr) {
            setOutgoing(out);
            out = nullptr;
            if (outgoing_->getType() != kEventUnknown)
                outgoing_->fromText(outgoingText);
        }
    } catch (...) {
        delete out; // not yet attached when the incoming text failed
        throw;
    }

    // The slot is also empty when the usage was wrong. The unknown action receives the complete
    // text, while the report shows just the first four characters.
    if ((incoming_ == nullptr || incoming_->getType() == kEventUnknown) && !incomingText.isEmpty()) {
        if (errors != nullptr)
            errors->reportError(kReportSource, kCodeTranslatorProblem,
                                withText("Incoming Action corrupt or not supported: ", incomingText.substring(0, 4)));
        auto* unknown = new TTransUnknownAction(kActionIncoming, incomingText);
        unknown->onCreated();
        setIncoming(unknown);
    }
    if ((outgoing_ == nullptr || outgoing_->getType() == kEventUnknown) && !outgoingText.isEmpty()) {
        if (errors != nullptr)
            errors->reportError(kReportSource, kCodeTranslatorProblem,
                                withText("Outgoing Action corrupt or not supported: ", outgoingText.substring(0, 4)));
        auto* unknown = new TTransUnknownAction(kActionOutgoing, outgoingText);
        unknown->onCreated();
        setOutgoing(unknown);
    }
}

void TTransMsg::noteOption(OptionTag tag)
{
    optionOrder_.appendChar(static_cast<char>(tag));
}

// Keeps the text from the start of the option that failed, tag included, so optionsToText can
// append it whole.
void TTransMsg::reportCorrupt(ErrorMessageCallback* errors, const TString& text, int start)
{
    keptOptions_ = text.substring(start);
    if (errors != nullptr)
        errors->reportError(kReportSource, kCodeTranslatorProblem, withText("corrupt options: ", keptOptions_));
}

void TTransMsg::parseOptions(const TString& text, ErrorMessageCallback* errors)
{
    resetOptions();
    const int length = text.length();
    int p = 0;
    while (p < length) {
        const int s = p;
        if (length <= s + 4) {
            reportCorrupt(errors, text, s);
            return;
        }
        const TString tag = text.substring(s, 4);
        p = s + 4;
        if (tag == "Actv" || tag == "Stop" || tag == "OutO") {
            if (length < s + 6) {
                reportCorrupt(errors, text, s);
                return;
            }
            const int value = text.substring(s + 4, 2).hexToInt();
            if (value < 0) {
                reportCorrupt(errors, text, s);
                return;
            }
            p = s + 6;
            // A value above 0 counts as on, so 0A is written back as 01.
            const int32_t flag = value > 0 ? 1 : 0;
            if (tag == "Actv") {
                active_ = flag;
                noteOption(kOptActive);
            } else if (tag == "Stop") {
                stop_ = flag;
                noteOption(kOptStop);
            } else {
                passOn_ = flag;
                noteOption(kOptPassOn);
            }
        } else if (tag == "StMa") {
            if (rules_ == nullptr)
                rules_ = new TTransStepMath();
            // The rules are given the whole rest of the text and return how much of it they used,
            // counted from the tag. That piece is stored for writing back, and reading goes on
            // behind it.
            const TString stored = text.substring(s);
            const int used = rules_->parse(stored); // throws "corrupt rule"
            rulesTexts_.push_back(stored.substring(0, used));
            p = s + used;
            noteOption(kOptRules);
        } else if (tag == "Dlay") {
            // The shortest delay has 12 characters, such as Dlay5:Millis. s and p count from 0,
            // but parseValueOrVariable and matchesAt count from 1, hence s + 5 and p + 1. With s
            // at 0, the amount takes 1 character, p becomes 5, and the unit moves it to 12.
            if (length < s + 12) {
                reportCorrupt(errors, text, s);
                return;
            }
            if (outgoing_ == nullptr) {
                keptOptions_ = text.substring(s);
                if (errors != nullptr)
                    errors->reportError(kReportSource, kCodeTranslatorProblem,
                                        "[internal error] cannot specify delay if no outgoing action is defined.");
                return;
            }
            ValueOrVariable amount;
            const int used = parseValueOrVariable(text, s + 5, amount);
            if (used <= 0) {
                reportCorrupt(errors, text, s);
                return;
            }
            p = s + 4 + used;
            if (length < p + 2) {
                reportCorrupt(errors, text, s);
                return;
            }
            int32_t unit;
            if (text.matchesAt(":Seconds", p + 1)) {
                unit = kDelaySeconds;
                p += 8;
            } else if (text.matchesAt(":Millis", p + 1)) {
                unit = kDelayMillis;
                p += 7;
            } else {
                reportCorrupt(errors, text, s);
                return;
            }
            // Stored only once the whole option was read, so a corrupt one
            // leaves the action's delay as it was.
            outgoing_->setDelay(unit, amount);
            noteOption(kOptDelay);
        } else {
            reportCorrupt(errors, text, s);
            return;
        }
    }
}

TString TTransMsg::optionsToText() const
{
    // Every option goes back where it was read, repeats included, so each
    // rules text is followed by what followed it when it was read: a rules
    // line that ends in a number must not run on into the next option.
    // Switches changed after reading that no option named come first.
    TString text;
    auto flag = [&text](const char* tag, int32_t value) {
        text.append(tag);
        text.append(TString::fromHex(value, 2, 2));
    };
    if (optionOrder_.indexOfChar(kOptActive) < 0 && active_ != 1)
        flag("Actv", active_);
    if (optionOrder_.indexOfChar(kOptStop) < 0 && stop_ != 0)
        flag("Stop", stop_);
    if (optionOrder_.indexOfChar(kOptPassOn) < 0 && passOn_ != 1)
        flag("OutO", passOn_);
    size_t rulesRead = 0;
    // A repeated switch is written with its current value each time: Actv00Actv01 comes back as
    // Actv01Actv01, which has the same effect because the last one wins.
    for (int i = 0; i < optionOrder_.length(); ++i) {
        switch (optionOrder_.charAt(i)) {
        case kOptActive:
            flag("Actv", active_);
            break;
        case kOptStop:
            flag("Stop", stop_);
            break;
        case kOptPassOn:
            flag("OutO", passOn_);
            break;
        case kOptRules:
            // deleteRules clears the texts but not the reading order, so there can be more rules
            // marks than texts.
            if (rulesRead < rulesTexts_.size())
                text.append(rulesTexts_[rulesRead++]);
            break;
        case kOptDelay:
            if (outgoing_ != nullptr && outgoing_->getDelayUnit() != kDelayNone) {
                text.append("Dlay");
                text.append(valueOrVariableText(outgoing_->getDelay()));
                text.append(outgoing_->getDelayUnit() == kDelaySeconds ? ":Seconds" : ":Millis");
            }
            break;
        default:
            break;
        }
    }
    text.append(keptOptions_);
    return text;
}

// slot is incoming_ or outgoing_, and incoming must name the same side, since it selects the count
// to change. The translator owns what it holds and deletes the action it replaces.
void TTransMsg::attach(TTransAction*& slot, TTransAction* action, bool incoming)
{
    // Without this test, attaching the same action again would delete it and then go on using it.
    if (action == slot)
        return;
    TTransList* preset = getOwner();
    TTransAction* old = slot;
    if (old != nullptr) {
        // onDetach runs while the back pointer is still set. The type for the count is read before
        // the action is deleted.
        if (old->getTranslator() != nullptr) {
            old->onDetach();
            old->setTranslator(nullptr);
        }
        if (preset != nullptr)
            preset->countAction(incoming, old->getType(), -1);
        slot = nullptr;
        delete old;
    }
    slot = action;
    if (action == nullptr)
        return;
    if (preset != nullptr)
        preset->countAction(incoming, action->getType(), +1);
    if (action->getTranslator() != nullptr && action->getTranslator() != this)
        action->onDetach();
    action->setTranslator(this);
    action->onAttach();
}

void TTransMsg::setIncoming(TTransAction* action)
{
    attach(incoming_, action, true);
}

void TTransMsg::setOutgoing(TTransAction* action)
{
    attach(outgoing_, action, false);
}

void TTransMsg::setOwner(TTransList* preset)
{
    TTransList* old = getOwner();
    if (old == preset)
        return;
    if (old != nullptr) {
        if (incoming_ != nullptr)
            old->countAction(true, incoming_->getType(), -1);
        if (outgoing_ != nullptr)
            old->countAction(false, outgoing_->getType(), -1);
    }
    if (preset != nullptr) {
        if (incoming_ != nullptr)
            preset->countAction(true, incoming_->getType(), +1);
        if (outgoing_ != nullptr)
            preset->countAction(false, outgoing_->getType(), +1);
    }
    // Release pairs with the acquire in getOwner: a thread that sees the new owner also sees the
    // counts already moved.
    owner_.store(preset, std::memory_order_release);
}

int32_t TTransMsg::getDelayMs(const TTransContext& context) const
{
    if (outgoing_ == nullptr)
        return 0;
    // A delay held in a variable is looked up on each call, so the result can differ between
    // calls. As an example of the limit below, 3000000 seconds are 3000000000 ms and come back as
    // INT32_MAX.
    const int64_t amount = getValueOrVariable(outgoing_->getDelay(), context);
    int64_t ms;
    switch (outgoing_->getDelayUnit()) {
    case kDelaySeconds:
        ms = amount * 1000; // in 64 bits: a large number of seconds must not wrap
        break;
    case kDelayMillis:
        ms = amount;
        break;
    default:
        return 0;
    }
    if (ms <= 0)
        return 0;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

// The delay is not applied here; the action runs at once. An action that returns false, such as a
// mouse move to a position without a known screen size, sets no bit.
void TTransMsg::executeOutgoing(const TTransContext& context, ActivityBits& bits)
{
    TTransAction* action = outgoing_;
    if (active_ == 0 || action == nullptr)
        return;
    if (action->executeOutgoing(context))
        bits |= activityBitForType(false, action->getType());
}

void TTransMsg::retain() noexcept
{
    pending_.fetch_add(1, std::memory_order_acq_rel);
}

// The count starts at 0 with the preset's own hold included. With one queued action, retain gives
// 1, the preset's drop gives 0, and this step gives -1 and deletes. In the other order, release
// gives 0 and the preset's drop returns true. fetch_sub returns the old value, hence the test
// against 0.
void TTransMsg::release() noexcept
{
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 0)
        delete this;
}

bool TTransMsg::dropPresetReference() noexcept
{
    // acq_rel lets the thread that deletes see what the others wrote before they gave up their
    // hold.
    return pending_.fetch_sub(1, std::memory_order_acq_rel) == 0;
}

} // namespace Tr
