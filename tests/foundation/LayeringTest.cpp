// The libraries depend on each other only downward: foundation <- platform
// <- midi <- engine <- app/core <- app. An include that runs the other way
// would make a lower library need a higher one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Rank of each library folder; a file may include only its own rank or lower.
int rankOf(const std::string& folder)
{
    static const std::map<std::string, int> ranks = {
        {"foundation", 0}, {"platform", 1}, {"midi", 2}, {"engine", 3}, {"app/core", 4}, {"app", 5}};
    auto it = ranks.find(folder);
    return it == ranks.end() ? -1 : it->second;
}

// The library a path inside the source tree belongs to, "" for none.
std::string libraryOf(const std::string& relative)
{
    if (relative.rfind("app/core/", 0) == 0)
        return "app/core";
    const std::size_t slash = relative.find('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

TEST(LayeringTest, IncludesRunOnlyDownward)
{
    const fs::path root = fs::path(VNX_TEST_DATA_DIR).parent_path().parent_path().parent_path();
    ASSERT_TRUE(fs::exists(root / "foundation"));
    const std::regex include("^\\s*#\\s*include\\s*\"([^\"]+)\"");
    std::vector<std::string> upward;
    int checked = 0;
    for (const char* folder : {"foundation", "platform", "midi", "engine", "app"}) {
        for (const auto& item : fs::recursive_directory_iterator(root / folder)) {
            const std::string extension = item.path().extension().string();
            if (!item.is_regular_file() || (extension != ".h" && extension != ".cpp"))
                continue;
            const std::string file = fs::relative(item.path(), root).generic_string();
            const int own = rankOf(libraryOf(file));
            std::ifstream in(item.path());
            std::string line;
            while (std::getline(in, line)) {
                std::smatch match;
                if (!std::regex_search(line, match, include))
                    continue;
                const int target = rankOf(libraryOf(match[1].str()));
                if (target > own)
                    upward.push_back(file + " includes " + match[1].str());
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
    EXPECT_TRUE(upward.empty()) << ::testing::PrintToString(upward);
}

} // namespace
