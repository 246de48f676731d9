#pragma once

#include <juce_core/juce_core.h>

namespace Tr {

// Whether the file name has the project extension ".zcxp" (in any letter case).
bool isProjectFile(const juce::File& file);

// The folder "Corvane VNX.7 Mivano" in the toolkit's all-users application data
// location, where installed project files are looked for.
juce::String defaultProjectFolder();

} // namespace Tr
