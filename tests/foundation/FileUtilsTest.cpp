/*
 * Exercises the file helpers against the real file system: existence tests, path rules, folder
 * creation, whole-file reads and atomic writes. Tests that touch the disk use a fixture which
 * creates a scratch folder before each test and deletes it afterwards, and they reach files
 * through paths relative to it. The pure path tests need no fixture and run from tables.
 */
#include "foundation/FileUtils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Tr::TString;

// A fresh scratch folder per test, removed afterwards.
class FileUtilsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The clock ticks join the test name so that a repeated run does not meet the leftovers of
        // an earlier one.
        root_ = fs::temp_directory_path() /
                ("vnx-fileutils-" + std::string(info->name()) + "-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(root_);
    }
    void TearDown() override
    {
        // With an error code, remove_all reports a failed removal there instead of throwing a
        // filesystem error out of the teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // An empty relative name yields the scratch folder itself with a trailing '/', which some
    // tests use as an existing folder.
    TString at(const std::string& relative) const { return TString((root_ / relative).string().c_str()); }
    void writeFile(const std::string& relative, const std::string& content) const
    {
        // The stream closes when the function returns, so the content is written out before the
        // code under test opens the file.
        std::ofstream out(root_ / relative, std::ios::binary);
        out << content;
    }
    static std::string readFile(const TString& path)
    {
        // A file that cannot be opened also reads as empty text.
        std::ifstream in(path.c_str(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path root_;
};

TEST_F(FileUtilsTest, ExistenceTestsTellFilesFromFolders)
{
    writeFile("file.txt", "x");
    fs::create_directory(root_ / "dir");
    EXPECT_TRUE(Tr::fileExists(at("file.txt")));
    EXPECT_FALSE(Tr::directoryExists(at("file.txt")));
    EXPECT_TRUE(Tr::directoryExists(at("dir")));
    EXPECT_FALSE(Tr::fileExists(at("dir")));
    EXPECT_FALSE(Tr::fileExists(at("missing")));
    EXPECT_FALSE(Tr::directoryExists(at("missing")));
    EXPECT_FALSE(Tr::fileExists(""));
    EXPECT_FALSE(Tr::directoryExists(""));
}

TEST_F(FileUtilsTest, BackslashIsPartOfTheName)
{
    writeFile("a\\b.txt", "x");
    EXPECT_TRUE(Tr::fileExists(at("a\\b.txt")));
    // The backslash does not split the name, so no folder "a" has come into being.
    EXPECT_FALSE(Tr::directoryExists(at("a")));
}

TEST(FilePathTest, IsRootPath)
{
    struct Case {
        const char* path;
        // Only the exact text "/" counts as root; even "//" does not.
        bool root;
    } cases[] = {{"/", true},     {"", false},   {"//", false}, {"/x", false},
                 {"\\", false},   {"C:", false}, {"C:\\", false}, {"a", false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.root, Tr::isRootPath(c.path)) << c.path;
}

TEST(FilePathTest, IsAbsolutePath)
{
    struct Case {
        const char* path;
        // Leading blanks, tabs and an opening quote are skipped before the test for '/'. The quote
        // needs no partner: a tab, a quote and "/x" is absolute, while a quoted "x/y" is not.
        bool absolute;
    } cases[] = {{"/", true},         {"/home/x", true},    {"\"/home/x\"", true}, {"  /x", true},
                 {"\t\"/x", true},    {"home/x", false},    {"", false},           {"\\\\server\\x", false},
                 {"C:\\x", false},    {"./x", false},       {"\"x/y\"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.absolute, Tr::isAbsolutePath(c.path)) << c.path;
}

TEST(FilePathTest, MakeAbsolutePath)
{
    struct Case {
        const char* path;
        const char* base;
        // Path and base are joined by exactly one '/', whether or not the base ends in one. An
        // empty base leaves the path as it is, since adding a separator would turn "x.ini" into a
        // file in the root.
        const char* expected;
    } cases[] = {
        {"/etc/x.ini", "/home/u", "/etc/x.ini"},
        {"x.ini", "/home/u", "/home/u/x.ini"},
        {"x.ini", "/home/u/", "/home/u/x.ini"},
        {"sub/x.ini", "/", "/sub/x.ini"},
        {"x.ini", "", "x.ini"},
        {"a\\b", "/home", "/home/a\\b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TString(c.expected), Tr::makeAbsolutePath(c.path, c.base)) << c.path << " + " << c.base;
}

TEST_F(FileUtilsTest, CreateDirectoriesMakesParentsFirst)
{
    TString deep = at("a/b/c");
    ASSERT_TRUE(Tr::createDirectories(deep));
    EXPECT_TRUE(Tr::directoryExists(at("a")));
    EXPECT_TRUE(Tr::directoryExists(at("a/b")));
    EXPECT_TRUE(Tr::directoryExists(deep));
}

TEST_F(FileUtilsTest, CreateDirectoriesSpecialCases)
{
    EXPECT_FALSE(Tr::createDirectories(""));
    EXPECT_TRUE(Tr::createDirectories("/"));
    EXPECT_TRUE(Tr::createDirectories(at("")));  // the scratch folder exists already
    EXPECT_TRUE(Tr::createDirectories(at("t/")));
    EXPECT_TRUE(Tr::directoryExists(at("t")));

    // A relative name without '/' gives false and creates nothing.
    fs::path before = fs::current_path();
    // The working directory belongs to the whole process, so it must be restored before the
    // teardown deletes this folder. The checks in between are EXPECT, not ASSERT, so a failed one
    // still reaches the restoring line.
    fs::current_path(root_);
    EXPECT_FALSE(Tr::createDirectories("relative-name"));
    EXPECT_FALSE(fs::exists(root_ / "relative-name"));
    fs::current_path(before);
}

TEST_F(FileUtilsTest, CreateDirectoriesFailsBelowAFile)
{
    writeFile("plain", "x");
    EXPECT_FALSE(Tr::createDirectories(at("plain/sub")));
    EXPECT_FALSE(Tr::directoryExists(at("plain/sub")));
}

TEST_F(FileUtilsTest, ReadWholeFileReturnsExactBytes)
{
    // The explicit length 7 keeps the bytes after the embedded zero, which would otherwise end the
    // string after "ab". The "\r\n" pair would reveal any line-end translation.
    std::string content("ab\0\r\ncd", 7);
    writeFile("data.bin", content);
    // The odd start value proves that size is written on success, while the error text must stay
    // as it was.
    std::size_t size = 99;
    TString error("untouched");
    char* buffer = Tr::readWholeFile(at("data.bin"), size, &error);
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(content.size(), size);
    EXPECT_EQ(content, std::string(buffer, size));
    EXPECT_EQ(TString("untouched"), error);
    Tr::freeBuffer(buffer);
}

TEST_F(FileUtilsTest, ReadWholeFileOfEmptyFileGivesBufferAndZero)
{
    writeFile("empty", "");
    std::size_t size = 99;
    char* buffer = Tr::readWholeFile(at("empty"), size);
    // An empty file still gives a non-null buffer, which is how a caller tells it from a failed
    // read. The buffer has to be freed even though its size is 0.
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(0u, size);
    Tr::freeBuffer(buffer);
    Tr::freeBuffer(nullptr);
}

TEST_F(FileUtilsTest, ReadWholeFileOfMissingFileOrFolderReportsOpenError)
{
    // The empty name stands for the scratch folder itself: a folder must fail just like a missing
    // file, with the same message.
    for (const char* rel : {"missing.txt", ""}) {
        TString path = at(rel);
        std::size_t size = 7;
        TString error;
        EXPECT_EQ(nullptr, Tr::readWholeFile(path, size, &error)) << rel;
        EXPECT_EQ("error opening file: : " + path, error) << rel;
        // On failure the caller's size is left alone.
        EXPECT_EQ(7u, size);
    }
    std::size_t size = 0;
    EXPECT_EQ(nullptr, Tr::readWholeFile(at("missing.txt"), size));  // no error text asked for
}

TEST_F(FileUtilsTest, WriteFileAtomicallyReplacesContentAndLeavesNoTemporary)
{
    TString path = at("settings.ini");
    // The old text has 26 bytes and the new one 14, so overwriting in place without truncating
    // would leave 12 old bytes behind and fail the comparison.
    writeFile("settings.ini", "old content that is longer");
    const std::string fresh = "[Current]\nx=1\n";
    ASSERT_TRUE(Tr::writeFileAtomically(path, fresh.data(), fresh.size()));
    EXPECT_EQ(fresh, readFile(path));

    ASSERT_TRUE(Tr::writeFileAtomically(path, "", 0));
    EXPECT_EQ("", readFile(path));

    // A temporary file left by either write would show up as a second name in the folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"settings.ini"}, names);
}

TEST_F(FileUtilsTest, WriteFileAtomicallyKeepsPermissionsOfReplacedFile)
{
    writeFile("private.ini", "old");
    // Restricts the file to its owner, so a replacement created with wider default permissions
    // would be noticed.
    fs::permissions(root_ / "private.ini", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(Tr::writeFileAtomically(at("private.ini"), "new", 3));
    // The mask limits the comparison to the read, write and execute bits.
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
              fs::status(root_ / "private.ini").permissions() & fs::perms::all);
    EXPECT_EQ("new", readFile(at("private.ini")));
}

TEST_F(FileUtilsTest, WriteFileAtomicallyFailsWithoutTouchingAnything)
{
    // Unlike createDirectories, the write does not create a missing parent folder.
    EXPECT_FALSE(Tr::writeFileAtomically(at("no-such-folder/x.ini"), "x", 1));
    EXPECT_FALSE(fs::exists(root_ / "no-such-folder"));
    fs::create_directory(root_ / "folder");
    // A folder in the target's place makes the write fail and must survive it.
    EXPECT_FALSE(Tr::writeFileAtomically(at("folder"), "x", 1));
    EXPECT_TRUE(fs::is_directory(root_ / "folder"));
    EXPECT_FALSE(Tr::writeFileAtomically("", "x", 1));
}

} // namespace
