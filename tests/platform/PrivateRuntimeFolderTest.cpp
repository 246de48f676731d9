// The folder of the instance lock and the hand-over socket: reachable and
// changeable by the user alone.

#include "InstanceTestSupport.h"
#include "platform/ipc/PrivateRuntimeFolder.h"
#include "tests/foundation/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Platform::isPrivateFolder;
using StringListTests::ScratchFolder;

TEST(PrivateRuntimeFolderTest, RuntimeFolderOfTheUserIsTaken)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    // The variable stays set for the whole process, so each test that asks for the runtime folder
    // sets or clears it first.
    setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
    EXPECT_EQ(Platform::privateRuntimeFolder(), scratch.path());
}

TEST(PrivateRuntimeFolderTest, RuntimeFolderOthersMayWriteGivesWayToThePrivateFallback)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    // The folder exists and belongs to the user; only its write permission for others makes it
    // unfit.
    ASSERT_EQ(chmod(scratch.path().c_str(), 0777), 0);
    setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
    std::string error;
    const std::string folder = Platform::privateRuntimeFolder(&error);
    ASSERT_FALSE(folder.empty()) << error;
    // The effective user id is part of the name, so user 1000 gets /tmp/vnx7-1000 and users do not
    // collide.
    EXPECT_EQ(folder, "/tmp/vnx7-" + std::to_string(geteuid()));
    EXPECT_TRUE(isPrivateFolder(folder, /*strict*/ true));
}

TEST(PrivateRuntimeFolderTest, UnsetRuntimeFolderUsesTheFallback)
{
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(Platform::privateRuntimeFolder(), "/tmp/vnx7-" + std::to_string(geteuid()));
}

// One permission mode and the verdict expected for it. A strict check also refuses folders that
// others can merely read.
struct FolderCase {
    const char* name;
    mode_t mode;
    bool strict;
    bool accepted;
};

// GoogleTest finds this by argument lookup and prints the name in messages, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const FolderCase& folderCase, std::ostream* out)
{
    *out << folderCase.name;
}

class PrivateFolderModeTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(PrivateFolderModeTest, ModeDecides)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string folder = scratch.file("f");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // mkdir's mode is reduced by the umask, so chmod is needed to get exactly the bits of the
    // case.
    ASSERT_EQ(chmod(folder.c_str(), GetParam().mode), 0);
    std::string error;
    EXPECT_EQ(isPrivateFolder(folder, GetParam().strict, &error), GetParam().accepted) << error;
    // The error text is filled when the folder is refused and stays empty when it is accepted.
    EXPECT_EQ(error.empty(), GetParam().accepted);
}

// 0755 separates the two levels: refused when strict, accepted when loose. Write permission for
// the group (0770) or for others (0703) is refused even when loose, and the sticky bit of 01777
// does not change that.
INSTANTIATE_TEST_SUITE_P(Modes, PrivateFolderModeTest,
                         ::testing::Values(FolderCase{"Private", 0700, true, true},
                                           FolderCase{"ReadableStrict", 0755, true, false},
                                           FolderCase{"ReadableLoose", 0755, false, true},
                                           FolderCase{"GroupWritable", 0770, false, false},
                                           FolderCase{"WorldWritable", 0703, false, false},
                                           FolderCase{"StickyWorldWritable", 01777, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrivateRuntimeFolderTest, LinksFilesAndMissingFoldersAreRefused)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string target = scratch.file("target");
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    const std::string link = scratch.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ScratchFolder::write(scratch.file("file"), "x");

    EXPECT_TRUE(isPrivateFolder(target, true));
    // The link leads to a folder that passed the strict check just above, so the refusal is due to
    // the link itself.
    EXPECT_FALSE(isPrivateFolder(link, false));
    EXPECT_FALSE(isPrivateFolder(scratch.file("file"), false));
    EXPECT_FALSE(isPrivateFolder(scratch.file("missing"), false));
    EXPECT_FALSE(isPrivateFolder("", false));
}

TEST(PrivateRuntimeFolderTest, FolderOfAnotherUserIsRefused)
{
    // Only root may change a folder's owner, so other users skip the test.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder away";
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string folder = scratch.file("theirs");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The mode stays 0700, which leaves the owner as the only reason to refuse.
    ASSERT_EQ(chown(folder.c_str(), InstanceTesting::kOtherUser, InstanceTesting::kOtherGroup), 0);
    std::string error;
    EXPECT_FALSE(isPrivateFolder(folder, true, &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
}

} // namespace
