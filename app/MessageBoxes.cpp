/*
 * Forwards each box to whichever user dialogs are installed at the time of the call, fixing only
 * its icon and title.
 */
#include "app/MessageBoxes.h"

#include "platform/win/UserDialogs.h"

namespace Tr {

void showErrorBox(const TString& text)
{
    Platform::userDialogs().showMessage(Platform::DialogIcon::Warning, "Error", text.c_str(), std::string());
}

void showInformationBox(const TString& text)
{
    Platform::userDialogs().showMessage(Platform::DialogIcon::Information, "Information", text.c_str(),
                                        std::string());
}

bool showConfirmBox(const TString& text)
{
    // No and cancel are not told apart: both differ from kAnswerYes and give false.
    return Platform::userDialogs().askYesNoCancel(Platform::DialogIcon::Question, "Confirm", text.c_str()) ==
           Platform::kAnswerYes;
}

} // namespace Tr
