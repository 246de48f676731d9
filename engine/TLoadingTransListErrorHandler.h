#pragma once

#include "engine/TCascadedErrorMessageHandler.h"

namespace Tr {

// Used while one preset is read: says which preset and translator a report
// belongs to before passing it on.
class TLoadingTransListErrorHandler : public TCascadedErrorMessageHandler {
public:
    explicit TLoadingTransListErrorHandler(ErrorMessageCallback* parent) : TCascadedErrorMessageHandler(parent) {}

    void reportError(int source, int code, const TString& message) override;

    void setPresetName(const TString& name) { presetName_ = name; }
    void setTranslatorLabel(const TString& label) { translatorLabel_ = label; }

private:
    TString presetName_;
    TString translatorLabel_;
};

} // namespace Tr
