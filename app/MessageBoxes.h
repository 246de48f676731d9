#pragma once

// The program's three modal boxes. Each waits until the user closes it; they
// go through the installed Platform::UserDialogs, so tests can answer them.

#include "foundation/TString.h"

namespace Tr {

// Warning icon, title "Error", the text, one button.
void showErrorBox(const TString& text);

// Information icon, title "Information", the text, one button.
void showInformationBox(const TString& text);

// Question icon, title "Confirm", the text, yes/no/cancel; true only for yes.
bool showConfirmBox(const TString& text);

} // namespace Tr
