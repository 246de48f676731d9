// The libraries depend on each other only downward: foundation <- platform
// <- midi <- engine <- app/core <- app. Inside platform, each concern has a
// folder of its own, and those depend on each other downward too:
// winbase, ipc, x11 <- midiworld, desktop <- sim, host <- win, with the test
// doubles of platform/testing on top, where nothing of the product reaches.
// An include that runs the other way would make a lower library need a higher one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Where a file stands: its library and, inside platform, its concern's folder.
struct Place {
    int rank = -1;    // of the library; -1 outside every library
    int subRank = 0;  // of the folder inside platform; -1 for an unranked folder
    std::string folder;
};

const std::map<std::string, int>& libraryRanks()
{
    static const std::map<std::string, int> ranks = {
        {"foundation", 0}, {"platform", 1}, {"midi", 2}, {"engine", 3}, {"app/core", 4}, {"app", 5}};
    return ranks;
}

// Folders of platform on one rank never include each other.
const std::map<std::string, int>& platformRanks()
{
    static const std::map<std::string, int> ranks = {
        {"platform/winbase", 0},   {"platform/ipc", 0},  {"platform/x11", 0},
        {"platform/midiworld", 1}, {"platform/desktop", 1},
        {"platform/sim", 2},       {"platform/host", 2},
        {"platform/win", 3},
        {"platform/testing", 4}};
    return ranks;
}

Place placeOf(const std::string& relative)
{
    Place place;
    if (relative.rfind("app/core/", 0) == 0) {
        place.rank = libraryRanks().at("app/core");
        place.folder = "app/core";
        return place;
    }
    const std::size_t slash = relative.find('/');
    if (slash == std::string::npos)
        return place;
    const std::string library = relative.substr(0, slash);
    auto it = libraryRanks().find(library);
    if (it == libraryRanks().end())
        return place;
    place.rank = it->second;
    place.folder = library;
    if (library == "platform") {
        const std::size_t second = relative.find('/', slash + 1);
        place.folder = second == std::string::npos ? relative : relative.substr(0, second);
        auto sub = platformRanks().find(place.folder);
        place.subRank = sub == platformRanks().end() ? -1 : sub->second;
    }
    return place;
}

// Why the include from one place to the other runs the wrong way; empty when it does not.
std::string wrongWay(const Place& from, const Place& to)
{
    if (to.rank < 0 || from.folder == to.folder)
        return {};
    if (to.rank > from.rank)
        return "up to a higher library";
    if (to.folder == "platform/testing")
        return "into the test doubles";
    if (from.rank == to.rank && from.rank == libraryRanks().at("platform") && to.subRank >= from.subRank)
        return to.subRank == from.subRank ? "sideways between platform folders of one rank"
                                          : "up to a higher platform folder";
    return {};
}

const fs::path& sourceRoot()
{
    static const fs::path root = fs::path(VNX_TEST_DATA_DIR).parent_path().parent_path().parent_path();
    return root;
}

TEST(LayeringTest, IncludesRunOnlyDownward)
{
    ASSERT_TRUE(fs::exists(sourceRoot() / "foundation"));
    const std::regex include("^\\s*#\\s*include\\s*\"([^\"]+)\"");
    std::vector<std::string> wrong;
    int checked = 0;
    for (const char* folder : {"foundation", "platform", "midi", "engine", "app"}) {
        for (const auto& item : fs::recursive_directory_iterator(sourceRoot() / folder)) {
            const std::string extension = item.path().extension().string();
            if (!item.is_regular_file() || (extension != ".h" && extension != ".cpp"))
                continue;
            const std::string file = fs::relative(item.path(), sourceRoot()).generic_string();
            const Place own = placeOf(file);
            std::ifstream in(item.path());
            std::string line;
            while (std::getline(in, line)) {
                std::smatch match;
                if (!std::regex_search(line, match, include))
                    continue;
                const std::string why = wrongWay(own, placeOf(match[1].str()));
                if (!why.empty())
                    wrong.push_back(file + " includes " + match[1].str() + ": " + why);
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

// A source file straight in platform/, or in a folder the ranks above do not
// name, would escape the check.
TEST(LayeringTest, EveryPlatformSourceLivesInARankedFolder)
{
    std::vector<std::string> unranked;
    for (const auto& item : fs::recursive_directory_iterator(sourceRoot() / "platform")) {
        const std::string extension = item.path().extension().string();
        if (!item.is_regular_file() || (extension != ".h" && extension != ".cpp"))
            continue;
        const std::string file = fs::relative(item.path(), sourceRoot()).generic_string();
        if (placeOf(file).subRank < 0)
            unranked.push_back(file);
    }
    EXPECT_TRUE(unranked.empty()) << ::testing::PrintToString(unranked);
}

TEST(LayeringTest, TheCheckTellsEachWrongWay)
{
    struct Case {
        const char* from;
        const char* to;
        bool wrong;
    } cases[] = {
        {"midi/A.cpp", "platform/win/WinMM.h", false},
        {"platform/win/WinMM.cpp", "midi/MidiManager.h", true},
        {"platform/win/WinMM.cpp", "platform/midiworld/MidiWorld.h", false},
        {"platform/midiworld/MidiWorld.cpp", "platform/win/WinMM.h", true},
        {"platform/midiworld/MidiWorld.cpp", "platform/desktop/OutputSink.h", true},  // same rank
        {"platform/sim/SimulatedWorld.cpp", "platform/midiworld/MidiWorld.h", false},
        {"platform/sim/A.cpp", "platform/sim/B.h", false},
        {"engine/A.cpp", "platform/testing/FakeHookSource.h", true},
        {"platform/testing/A.cpp", "platform/win/WinMM.h", false},
        {"app/A.cpp", "app/core/B.h", false},
        {"app/core/A.cpp", "app/B.h", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(!wrongWay(placeOf(c.from), placeOf(c.to)).empty(), c.wrong);
    }
}

} // namespace
