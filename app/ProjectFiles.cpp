#include "app/ProjectFiles.h"

#include <filesystem>
#include <set>

namespace Tr {

namespace {

void walk(const juce::File& folder, std::set<std::filesystem::path>& visited, juce::Array<juce::File>& files)
{
    std::error_code ignored;
    const std::filesystem::path real = std::filesystem::canonical(folder.getFullPathName().toStdString(), ignored);
    if (real.empty() || !visited.insert(real).second)
        return;  // a link back into what is being walked
    for (const juce::DirectoryEntry& entry :
         juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories)) {
        if (entry.isDirectory())
            walk(entry.getFile(), visited, files);
        else
            files.add(entry.getFile());
    }
}

} // namespace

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

juce::Array<juce::File> filesBelow(const juce::File& folder)
{
    juce::Array<juce::File> files;
    std::set<std::filesystem::path> visited;
    walk(folder, visited, files);
    return files;
}

} // namespace Tr
