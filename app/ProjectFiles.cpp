#include "app/ProjectFiles.h"

namespace Tr {

bool isProjectFile(const juce::File& file)
{
    return file.getFileExtension().equalsIgnoreCase(".zcxp");
}

juce::String defaultProjectFolder()
{
    return juce::File::getSpecialLocation(juce::File::commonApplicationDataDirectory)
        .getChildFile("Corvane VNX.7 Mivano")
        .getFullPathName();
}

} // namespace Tr
