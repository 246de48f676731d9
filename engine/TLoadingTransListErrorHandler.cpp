#include "engine/TLoadingTransListErrorHandler.h"

namespace Tr {

void TLoadingTransListErrorHandler::reportError(int source, int code, const TString& message)
{
    // Built by appending rather than through the formatter, whose output is
    // limited in length: the message may carry a long action text.
    TString text("Error while loading preset '");
    text.append(presetName_);
    text.append("', Translator '");
    text.append(translatorLabel_);
    text.append("':\r\n    ");
    text.append(message);
    TCascadedErrorMessageHandler::reportError(source, code, text);
}

} // namespace Tr
