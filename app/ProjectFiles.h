#pragma once

#include <juce_core/juce_core.h>

namespace Tr {

// Whether the file name has the project extension ".zcxp" (in any letter case).
bool isProjectFile(const juce::File& file);

// The folder "Corvane VNX.7 Mivano" in the toolkit's all-users application data
// location, where installed project files are looked for.
juce::String defaultProjectFolder();

// Every file in the folder and its subfolders, depth first in the toolkit's
// search order. A link to a folder already being walked is not entered again,
// so a cycle of links ends the walk and no file is listed twice.
juce::Array<juce::File> filesBelow(const juce::File& folder);

} // namespace Tr
