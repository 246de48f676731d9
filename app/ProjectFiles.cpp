/*
 * Recognises project files by name, derives their display names and collects the files of a folder
 * tree. filesBelow starts the recursive walk, whose levels share one set of visited real paths and
 * one result list. The result is not filtered by extension; isProjectFile is a separate test.
 */
#include "app/ProjectFiles.h"

#include "app/TextConversion.h"
#include "foundation/FilePaths.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <set>

namespace Tr {

namespace {

namespace fs = std::filesystem;

void walk(const fs::path& folder, std::set<fs::path>& visited, std::vector<TString>& files)
{
    std::error_code error;
    // The canonical path resolves links, so a folder reached by two routes has one entry in
    // visited.
    const fs::path real = fs::canonical(folder, error);
    if (error || !visited.insert(real).second)
        return;  // gone, or a link back into what is being walked
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path& entry = entries->path();
        // A separate error code keeps a failed type check from ending the loop; such an entry is
        // listed as a file.
        std::error_code ignored;
        if (fs::is_directory(entry, ignored))
            walk(entry, visited, files);
        else
            files.emplace_back(entry.string().c_str());
    }
}

} // namespace

bool isProjectFile(const TString& path)
{
    return extractFileName(path).endsWith(".zcxp", /*ignoreCase*/ true);
}

TString projectDisplayName(const TString& path)
{
    return extractFileName(changeFileExtension(path, TString()));
}

TString defaultProjectFolder()
{
    return toOwnString(juce::File::getSpecialLocation(juce::File::commonApplicationDataDirectory)
                           .getChildFile("Corvane VNX.7 Mivano")
                           .getFullPathName());
}

std::vector<TString> filesBelow(const TString& folder)
{
    std::vector<TString> files;
    std::set<fs::path> visited;
    if (!folder.isEmpty())
        walk(fs::path(folder.c_str()), visited, files);
    return files;
}

} // namespace Tr
