#pragma once

// The engine's log-line interface. The line formats live here, inline, so the
// program log (which implements log) can derive from it without linking the
// engine.

#include "engine/TLogListener.h"
#include "engine/TTransEventType.h"
#include "engine/TransForward.h"
#include "foundation/TString.h"

#include <cstdint>

namespace Tr {

class TDefaultLogListener : public TLogListener {
public:
    void log(const TString& text) override = 0;

    // The event type, action type and target are not printed; they let a
    // listener filter lines.
    virtual void logIncomingLine(const TString& text, TTransEventType /*eventType*/,
                                 TEngineEnabledCallback* /*target*/, int32_t presetIndex, int32_t translatorIndex)
    {
        log(TString::format("IN   %02d.%02d: %s", presetIndex, translatorIndex, text));
    }

    virtual void logOutgoingLine(const TString& text, TTransEventType /*actionType*/,
                                 TEngineEnabledCallback* /*target*/, int32_t presetIndex, int32_t translatorIndex)
    {
        log(TString::format("OUT  %02d.%02d: %s", presetIndex, translatorIndex, text));
    }

    // ruleLine is 0-based; the line shows it counted from 1.
    virtual void logRuleLine(const TString& text, TEngineEnabledCallback* /*target*/, int32_t presetIndex,
                             int32_t translatorIndex, int32_t ruleLine)
    {
        int32_t shown = static_cast<int32_t>(static_cast<uint32_t>(ruleLine) + 1u);
        log(TString::format("RULE %02d.%02d:%d: %s", presetIndex, translatorIndex, shown, text));
    }

protected:
    ~TDefaultLogListener() = default;
};

} // namespace Tr
