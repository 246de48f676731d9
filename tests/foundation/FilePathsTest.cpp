/*
 * Runs tables of sample paths through the functions that split paths, swap extensions and derive
 * the program name, then steps through text separated by hashes. The program path and the driver
 * folder are process-wide settings, so the tests that change them end by setting them to empty,
 * which restores the default for whatever test runs next.
 */
#include "foundation/FilePaths.h"

#include <gtest/gtest.h>

using Tr::TString;

namespace {

TEST(FilePathsTest, ExtractFileNameAndDir)
{
    struct Case {
        const char* path;
        const char* name;
        const char* dir;
    };
    // The split is at the last '/', which is dropped from the folder unless the folder is the
    // root: "/file" gives "/", while "dir/" gives "dir" and an empty name.
    const Case cases[] = {
        {"/home/user/project.zcxs", "project.zcxs", "/home/user"},
        {"/file", "file", "/"},
        {"file", "file", ""},
        {"dir/", "", "dir"},
        {"", "", ""},
        {"a\\b/c\\d", "c\\d", "a\\b"},  // a backslash belongs to the name
        {"//x", "x", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(Tr::extractFileName(c.path).c_str(), c.name);
        EXPECT_STREQ(Tr::extractFileDir(c.path).c_str(), c.dir);
    }
}

TEST(FilePathsTest, ChangeFileExtension)
{
    struct Case {
        const char* path;
        const char* extension;
        const char* expected;
    };
    // Only a dot after the last '/' starts an extension, and only the last such dot:
    // "/p/dir.old/file" gains one, "file.tar.gz" loses just ".gz". An empty extension strips the
    // old one.
    const Case cases[] = {
        {"/p/dir.old/file", ".zcxs", "/p/dir.old/file.zcxs"},
        {"/p/file.ini", ".zcxs", "/p/file.zcxs"},
        {"/p/file.tar.gz", ".txt", "/p/file.tar.txt"},
        {"file", ".ini", "file.ini"},
        {"file.", ".ini", "file.ini"},
        {"a.b\\c", ".x", "a.x"},  // no folder: the backslash is part of the name
        {"/p/file.ini", "", "/p/file"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Tr::changeFileExtension(c.path, c.extension).c_str(), c.expected) << c.path;
}

TEST(FilePathsTest, ProgramNameFromTheRecordedPath)
{
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"/opt/vnx/mivano.exe", "mivano"},
        {"/opt/vnx/mivano", "mivano"},
        {"/opt/v.nx/mivano", "mivano"},
        {"mivano.bin", "mivano"},
        {"/opt/vnx/a.b.c", "a.b"},
    };
    for (const Case& c : cases) {
        Tr::setProgramPath(c.path);
        EXPECT_STREQ(Tr::getProgramPath().c_str(), c.path);
        EXPECT_STREQ(Tr::getProgramName().c_str(), c.name) << c.path;
    }
    Tr::setProgramPath("");  // forgotten: back to the running executable
    EXPECT_STREQ(Tr::getProgramName().c_str(), "foundation_tests");
}

TEST(FilePathsTest, ProgramPathDefaultsToTheRunningExecutable)
{
    // Holds only while no program path is recorded and the test binary is named foundation_tests.
    EXPECT_STREQ(Tr::getProgramName().c_str(), "foundation_tests");
    EXPECT_TRUE(Tr::getProgramPath().startsWith("/"));
}

TEST(FilePathsTest, DriverFolderWithTrailingSeparator)
{
    // Expects the folder to be unset at the start. An empty folder stays empty instead of turning
    // into "/", which would name the root.
    EXPECT_STREQ(Tr::withTrailingBackslash().c_str(), "");
    Tr::setDriverFolder("/opt/drivers");
    EXPECT_STREQ(Tr::withTrailingBackslash().c_str(), "/opt/drivers/");
    Tr::setDriverFolder("/opt/drivers/");
    EXPECT_STREQ(Tr::withTrailingBackslash().c_str(), "/opt/drivers/");
    Tr::setDriverFolder("");
    EXPECT_STREQ(Tr::withTrailingBackslash().c_str(), "");
}

TEST(FilePathsTest, ReadUntilHash)
{
    // The hashes stand at 3, 7 and 8, and the length is 14. Each call stops on a hash without
    // consuming it, so the caller steps over it; the neighbours at 7 and 8 yield an empty field.
    TString text("one#two##three");
    int position = 0;
    EXPECT_STREQ(Tr::readUntilHash(text, position).c_str(), "one");
    EXPECT_EQ(position, 3);
    ++position;
    EXPECT_STREQ(Tr::readUntilHash(text, position).c_str(), "two");
    EXPECT_EQ(position, 7);
    ++position;
    EXPECT_STREQ(Tr::readUntilHash(text, position).c_str(), "");
    EXPECT_EQ(position, 8);
    ++position;
    EXPECT_STREQ(Tr::readUntilHash(text, position).c_str(), "three");
    EXPECT_EQ(position, 14);
    EXPECT_STREQ(Tr::readUntilHash(text, position).c_str(), "");
    EXPECT_EQ(position, 14);
    // A position past the end is pulled back to the length, 14, and reads as empty.
    position = 99;
    EXPECT_STREQ(Tr::readUntilHash(text, position).c_str(), "");
    EXPECT_EQ(position, 14);
}

} // namespace
