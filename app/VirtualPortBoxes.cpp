/*
 * Forwards the virtual-port questions to the platform's user dialogs, through one static instance
 * that install registers.
 */
#include "app/VirtualPortBoxes.h"

#include "platform/win/UserDialogs.h"

namespace Tr {

namespace {

VirtualPortBoxes instance;

} // namespace

void VirtualPortBoxes::install()
{
    setVirtualPortQuestion(&instance);
}

void VirtualPortBoxes::uninstall()
{
    // Withdraws only this instance, so a different handler set since install stays registered.
    if (getVirtualPortQuestion() == &instance)
        setVirtualPortQuestion(nullptr);
}

bool VirtualPortBoxes::askOkCancel(Kind kind, const TString& title, const TString& text)
{
    // Any kind other than Info gets the warning icon.
    const Platform::DialogIcon icon = kind == Info ? Platform::DialogIcon::Information : Platform::DialogIcon::Warning;
    return Platform::userDialogs().askOkCancel(icon, title.c_str(), text.c_str(), std::string(), std::string());
}

} // namespace Tr
