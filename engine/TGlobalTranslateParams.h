#pragma once

#include "engine/ActivityBits.h"
#include "engine/TTransEventType.h"
#include "engine/TTransStats.h"
#include "engine/TransForward.h"
#include "engine/TransVariables.h"
#include "foundation/TString.h"
#include "foundation/ZList.h"

#include <atomic>
#include <cstdint>

namespace Tr {

class TDefaultLogListener;
class TEngineEnabledListener;
class TShowEventsListener;
struct TTransContext;
struct TTransEvent;

// The engine-wide state that every action and rule reaches through its event
// or context. One instance lives inside the engine.
//
// The switches and listener pointers are set from outside the engine (master,
// window) while translating threads read them, so they are atomic; plain
// assignment and reading work as for ordinary fields.
class TGlobalTranslateParams {
public:
    TGlobalTranslateParams();
    virtual ~TGlobalTranslateParams();
    TGlobalTranslateParams(const TGlobalTranslateParams&) = delete;
    TGlobalTranslateParams& operator=(const TGlobalTranslateParams&) = delete;

    // Processing enabled; while 0 only outgoing actions of type Special run.
    // Change it only through setEnabled.
    std::atomic<int32_t> enabled{1};
    std::atomic<int32_t> logErrorsEnabled{0};   // error lines and preset activation lines
    std::atomic<int32_t> logIncomingEnabled{0};
    std::atomic<int32_t> logOutgoingEnabled{0};
    std::atomic<int32_t> logRulesEnabled{0};
    std::atomic<TDefaultLogListener*> logListener{nullptr};
    std::atomic<TShowEventsListener*> showEventsListener{nullptr};
    TEngineEnabledCallback* presetCommandTarget = nullptr; // the preset handler, once the engine exists
    TTransEngine* engine = nullptr;
    ZList<TEngineEnabledListener*> enabledListeners;
    std::atomic<TPresetHandler*> presetHandler{nullptr}; // null again while the engine is destroyed
    TGlobalVariable globals[kGlobalVariableCount];
    TTransStats stats;

    // Stores the value and tells every listener, in registration order, when
    // it differs from the stored one; an equal value does nothing.
    void setEnabled(int32_t value);
    bool isEnabled() const noexcept { return enabled.load(std::memory_order_relaxed) != 0; }
    void addEnabledListener(TEngineEnabledListener* listener);

    // Sets the 360 globals to 0.
    void resetVariables() noexcept;

    void logError(const TString& text);
    void logIncoming(const TTransEvent& event, const TString& text);
    void logOutgoing(const TTransContext& context, const TString& text, TTransEventType actionType);
    // ruleLine is the rule's 0-based line number.
    void logRule(const TTransEvent& event, const TString& text, int32_t ruleLine);
    bool isRuleLogging() const noexcept;

    void notifyShowEvents(void* source, ActivityBits bits);
};

} // namespace Tr
