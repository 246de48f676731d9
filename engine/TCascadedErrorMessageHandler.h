#pragma once

#include "foundation/ErrorMessageCallback.h"

namespace Tr {

// Passes every report on to a parent callback (nothing when there is none).
// Subclasses change the text on its way.
class TCascadedErrorMessageHandler : public ErrorMessageCallback {
public:
    explicit TCascadedErrorMessageHandler(ErrorMessageCallback* parent) : parent_(parent) {}

    void reportError(int source, int code, const TString& message) override;

    ErrorMessageCallback* getParent() const { return parent_; }

private:
    ErrorMessageCallback* parent_;
};

} // namespace Tr
