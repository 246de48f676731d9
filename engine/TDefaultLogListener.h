#pragma once

// The engine's log-line interface: the engine formats its lines here and
// hands each finished line to log.

#include "foundation/TLogListener.h"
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

// The engine's lines for a receiver of plain lines, such as the program log
// (foundation/TLogger.h), which knows nothing of the engine. Final: it is
// deleted as itself, never through the bases, whose destructors are not virtual.
class TForwardingLogListener final : public TDefaultLogListener {
public:
    explicit TForwardingLogListener(TLogListener& receiver) : target(receiver) {}
    void log(const TString& text) override { target.log(text); }

private:
    TLogListener& target;
};

} // namespace Tr
