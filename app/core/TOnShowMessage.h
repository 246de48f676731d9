#pragma once

#include "foundation/TString.h"

namespace Tr {

// Levels of the master's log lines.
enum MasterLogLevel : int {
    kLogInformation = 0,
    kLogVerbose = 1,
    kLogError = 2,
};

// The one receiver of the master's log lines (the content panel). Called from
// any thread (the message thread, MIDI input threads, the dispatcher, the log
// thread, the discovery), so an implementation must be safe to call
// concurrently and must not wait for the message thread.
class TOnShowMessage {
public:
    virtual void showMessage(const TString& text, int level) = 0;

protected:
    ~TOnShowMessage() = default;
};

} // namespace Tr
