/*
 * Keeps the engine-wide switches, listeners and global variables, and decides whether a log line
 * or activity report goes out. A caller passes finished text; the matching log method checks its
 * switch and the listener, and the incoming, outgoing and rule methods add the preset and
 * translator numbers. Nothing is queued: listeners run on the calling thread.
 */
#include "engine/TGlobalTranslateParams.h"

#include "engine/TDefaultLogListener.h"
#include "engine/TEngineEnabledListener.h"
#include "engine/TShowEventsListener.h"
#include "engine/TTransContext.h"
#include "engine/TTransEvent.h"

namespace Tr {

TGlobalTranslateParams::TGlobalTranslateParams()
{
    resetVariables();
}

TGlobalTranslateParams::~TGlobalTranslateParams() = default;

void TGlobalTranslateParams::setEnabled(int32_t value)
{
    // The exchange stores and compares in one step, so when two threads set the same new value
    // only one of them tells the listeners.
    if (enabled.exchange(value) == value)
        return;
    for (int i = 0; i < enabledListeners.count; ++i)
        enabledListeners[i]->engineEnabledChanged(value);
}

void TGlobalTranslateParams::addEnabledListener(TEngineEnabledListener* listener)
{
    // Null is ignored and a second registration adds nothing, so a listener hears of a change
    // once.
    if (listener != nullptr)
        enabledListeners.addIfAbsent(listener);
}

void TGlobalTranslateParams::resetVariables() noexcept
{
    for (auto& g : globals)
        g.store(0, std::memory_order_relaxed);
}

void TGlobalTranslateParams::logError(const TString& text)
{
    // Read once into a local, so the pointer tested is the one called even if another thread sets
    // the listener to null in between.
    TDefaultLogListener* listener = logListener.load();
    if (logErrorsEnabled.load(std::memory_order_relaxed) != 0 && listener != nullptr)
        listener->log(text);
}

void TGlobalTranslateParams::logIncoming(const TTransEvent& event, const TString& text)
{
    TDefaultLogListener* listener = logListener.load();
    if (logIncomingEnabled.load(std::memory_order_relaxed) != 0 && listener != nullptr)
        listener->logIncomingLine(text, event.type, presetCommandTarget, event.presetIndex, event.translatorIndex);
}

void TGlobalTranslateParams::logOutgoing(const TTransContext& context, const TString& text,
                                         TTransEventType actionType)
{
    TDefaultLogListener* listener = logListener.load();
    if (logOutgoingEnabled.load(std::memory_order_relaxed) != 0 && listener != nullptr)
        listener->logOutgoingLine(text, actionType, presetCommandTarget, context.presetIndex,
                                  context.translatorIndex);
}

bool TGlobalTranslateParams::isRuleLogging() const noexcept
{
    // With this a caller can skip building rule text that nobody would get; logRule checks again,
    // since both settings can change in between.
    return logRulesEnabled.load(std::memory_order_relaxed) != 0 && logListener.load() != nullptr;
}

void TGlobalTranslateParams::logRule(const TTransEvent& event, const TString& text, int32_t ruleLine)
{
    TDefaultLogListener* listener = logListener.load();
    if (logRulesEnabled.load(std::memory_order_relaxed) != 0 && listener != nullptr)
        listener->logRuleLine(text, presetCommandTarget, event.presetIndex, event.translatorIndex, ruleLine);
}

void TGlobalTranslateParams::notifyShowEvents(void* source, ActivityBits bits)
{
    TShowEventsListener* listener = showEventsListener.load();
    if (listener != nullptr)
        listener->showEvents(source, bits);
}

} // namespace Tr
