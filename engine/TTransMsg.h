#pragma once

#include "engine/ActivityBits.h"
#include "engine/TransForward.h"
#include "foundation/TString.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Tr {

class ErrorMessageCallback;
struct TTransContext;

// A translator: an incoming trigger, optional rules, an outgoing action and
// the options that say whether it is active, whether a match ends the
// translation of an event, whether the matched MIDI message is passed on,
// and how long the outgoing action waits.
//
// Translating threads read translators under the read side of the preset
// handler's translation lock; everything but the pending count is changed
// only under its write side. The pending count is the number of queued
// actions that still refer to the translator; it is changed atomically and
// the party that brings it to -1 deletes the translator (see retain/release).
class TTransMsg {
public:
    TTransMsg();
    virtual ~TTransMsg();
    TTransMsg(const TTransMsg&) = delete;
    TTransMsg& operator=(const TTransMsg&) = delete;

    // passOn 1, stop 0, active 1, no kept options, a fresh id.
    void resetOptions();

    // Builds the translator from its project texts: actions first, then the
    // options (a delay needs the outgoing action). Problems that leave the
    // translator usable are reported through errors (code 1); an action or
    // rules text that cannot be read throws Exception.
    void load(const TString& name, const TString& incomingText, const TString& outgoingText,
              const TString& optionsText, ErrorMessageCallback* errors);
    void loadActions(const TString& incomingText, const TString& outgoingText, ErrorMessageCallback* errors);
    // Reads the options text. The first option that cannot be read ends the
    // reading: it is reported, the options before it stay in force and the
    // rest of the text is kept (getKeptOptions) so it can be written back.
    void parseOptions(const TString& text, ErrorMessageCallback* errors);
    // The options as text, each where it was read, followed by the kept
    // options; switches changed since reading that no option named come
    // first. Reading the result gives these options again. An options text
    // in the usual form (two digit flags 00 or 01, a delay in plain decimal)
    // comes back unchanged.
    TString optionsToText() const;

    // Replace the action (null allowed), keeping the owner preset's per-type
    // counts right. Attaching the action already attached changes nothing.
    void setIncoming(TTransAction* action);
    void setOutgoing(TTransAction* action);
    void deleteIncoming() { setIncoming(nullptr); }
    void deleteOutgoing() { setOutgoing(nullptr); }

    // Moves the per-type counts of both actions from the old owner to the new one.
    void setOwner(TTransList* preset);
    TTransList* getOwner() const noexcept { return owner_.load(std::memory_order_acquire); }
    // True once the preset let the translator go (its clear ran).
    bool hasLeftPreset() const noexcept { return getOwner() == nullptr; }

    // The outgoing action's delay in milliseconds; 0 for none or a negative one.
    int32_t getDelayMs(const TTransContext& context) const;

    // Runs the outgoing action when the translator is active and has one, and
    // ORs the action type's activity bit into bits when it reports success.
    void executeOutgoing(const TTransContext& context, ActivityBits& bits);

    // One more / one less queued action referring to the translator. The
    // release that takes the count to -1 deletes the translator, so after
    // release the caller must not touch it again.
    void retain() noexcept;
    void release() noexcept;
    int32_t getPendingCount() const noexcept { return pending_.load(std::memory_order_acquire); }
    // One step of the count as the preset's clear takes it: true when this
    // brought it to -1 (the caller then deletes the translator).
    bool dropPresetReference() noexcept;

    int32_t getId() const noexcept { return id_; }
    const TString& getName() const noexcept { return name_; }
    void setName(const TString& name) { name_ = name; }
    bool isActive() const noexcept { return active_ != 0; }
    bool isStop() const noexcept { return stop_ != 0; }
    bool isPassOn() const noexcept { return passOn_ != 0; }
    void setActive(bool on) noexcept { active_ = on ? 1 : 0; }
    void setStop(bool on) noexcept { stop_ = on ? 1 : 0; }
    void setPassOn(bool on) noexcept { passOn_ = on ? 1 : 0; }
    const TString& getKeptOptions() const noexcept { return keptOptions_; }

    TTransAction* getIncoming() const noexcept { return incoming_; }
    TTransAction* getOutgoing() const noexcept { return outgoing_; }
    TTransStepMath* getRules() const noexcept { return rules_; }

private:
    // Which options were read, in reading order, for optionsToText.
    enum OptionTag : char { kOptActive = 'A', kOptStop = 'S', kOptPassOn = 'O', kOptRules = 'R', kOptDelay = 'D' };

    void attach(TTransAction*& slot, TTransAction* action, bool incoming);
    void deleteRules();
    void noteOption(OptionTag tag);
    void reportCorrupt(ErrorMessageCallback* errors, const TString& text, int start);

    std::atomic<TTransList*> owner_{nullptr};
    int32_t id_ = 0;
    int32_t passOn_ = 1;
    int32_t stop_ = 0;
    TString name_;
    int32_t active_ = 0;
    TString keptOptions_;
    std::atomic<int32_t> pending_{0};
    TTransAction* incoming_ = nullptr;
    TTransAction* outgoing_ = nullptr;
    TTransStepMath* rules_ = nullptr;
    std::vector<TString> rulesTexts_; // each stored rules text as read, for writing back
    TString optionOrder_;             // OptionTag letters, in reading order, repeats included
};

} // namespace Tr
