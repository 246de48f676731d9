#pragma once

#include "foundation/TString.h"

namespace Tr {

// Receiver of errors that have no caller to go back to (worker threads,
// queues, the log). reportError may be called on any thread, so every
// implementation must be safe to call concurrently. The two integers are
// context values passed through unchanged (0 and 0 when there is none).
class ErrorMessageCallback {
public:
    virtual ~ErrorMessageCallback() = default;
    virtual void reportError(int context1, int context2, const TString& message) = 0;
};

// Hands the text to the process-wide error sink with context 0, 0. Without a
// sink (before the master is set up, or after it is gone) the report is
// dropped. Callable from any thread.
void reportGlobalError(const TString& message);
void reportGlobalError(const char* message);

// Sets (or, with nullptr, clears) the process-wide error sink.
void setGlobalErrorCallback(ErrorMessageCallback* callback);

// The current sink, or nullptr.
ErrorMessageCallback* getGlobalErrorCallback();

} // namespace Tr
