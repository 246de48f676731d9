// The per-user instance lock and the named mutex that maps to it.

#include "platform/ipc/InstanceLock.h"
#include "tests/foundation/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Platform::InstanceLock;
using StringListTests::ScratchFolder;

// All three locks live in one process, so this also shows that holding belongs to the lock object
// and not to the process as a whole.
TEST(InstanceLockTest, SecondHolderWaitsForTheFirstToRelease)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    InstanceLock first(scratch.path(), "MivanoMutex");
    InstanceLock second(scratch.path(), "MivanoMutex");
    InstanceLock otherName(scratch.path(), "OtherMutex");

    ASSERT_TRUE(first.tryAcquire());
    EXPECT_TRUE(first.tryAcquire()) << "taking a held lock again is harmless";
    // Filled beforehand, so the check below proves that a failed attempt clears the text instead
    // of leaving it untouched.
    std::string error = "stale";
    EXPECT_FALSE(second.tryAcquire(&error));
    EXPECT_TRUE(error.empty()) << "a lock held by someone else is no error: " << error;
    EXPECT_TRUE(otherName.tryAcquire());

    first.release();
    EXPECT_TRUE(second.tryAcquire());
    EXPECT_FALSE(first.tryAcquire());
}

TEST(InstanceLockTest, LockOfAProcessThatEndsIsFreeAgain)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    // Two pipes fix the order of steps: the child reports on ready once it has tried the lock,
    // then blocks on finish, so it surely still holds the lock while the parent tries.
    int ready[2];
    int finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(finish), 0);
    const pid_t child = fork();
    if (child == 0) {
        InstanceLock held(scratch.path(), "MivanoMutex");
        const char result = held.tryAcquire() ? 'y' : 'n';
        [[maybe_unused]] ssize_t ignored = write(ready[1], &result, 1);
        char wait = 0;
        ignored = read(finish[0], &wait, 1);
        // Leaving through _exit skips the destructor of held and keeps the child from returning
        // into the test runner, where it would go on running tests.
        _exit(0);  // ends without releasing: the system must
    }
    char result = 0;
    ASSERT_EQ(read(ready[0], &result, 1), 1);
    ASSERT_EQ(result, 'y');

    // Created after the fork, so the child has no copy of this object or of anything it opens.
    InstanceLock mine(scratch.path(), "MivanoMutex");
    EXPECT_FALSE(mine.tryAcquire());
    ASSERT_EQ(write(finish[1], "x", 1), 1);
    int status = 0;
    // The child must have ended before the next attempt; the byte sent above only allows it to
    // end, and trying at once would be a race.
    waitpid(child, &status, 0);
    EXPECT_TRUE(mine.tryAcquire());
    for (int fd : {ready[0], ready[1], finish[0], finish[1]})
        close(fd);
}

TEST(InstanceLockTest, LinkPlantedAsLockFileIsNotFollowed)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    const std::string victim = scratch.file("victim");
    ScratchFolder::write(victim, "keep me");
    // The link sits where the lock file would be: the lock's name plus ".lock" in the folder.
    ASSERT_EQ(symlink(victim.c_str(), scratch.file("MivanoMutex.lock").c_str()), 0);

    InstanceLock lock(scratch.path(), "MivanoMutex");
    std::string error;
    EXPECT_FALSE(lock.tryAcquire(&error));
    // Unlike a lock that someone else holds, this refusal counts as an error and must give a text.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ScratchFolder::read(victim), "keep me");
}

TEST(InstanceLockTest, NamesThatWouldLeaveTheFolderAreRefused)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    for (const char* name : {"", "../escape", "a/b"}) {
        InstanceLock lock(scratch.path(), name);
        std::string error;
        EXPECT_FALSE(lock.tryAcquire(&error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    InstanceLock noFolder("", "MivanoMutex");
    EXPECT_FALSE(noFolder.tryAcquire());
}

TEST(NamedMutexTest, CreateMutexTakesTheProcessInstanceLockAndGivesOneHandle)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    // Set before the first call that needs the process's lock, since the folder is expected to
    // come from this variable.
    setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);

    Platform::MutexHandle handle = Platform::CreateMutexA(nullptr, false, "MivanoMutex");
    ASSERT_NE(handle, nullptr);
    // Asking for initial ownership makes no difference to the handle: the same name gives the same
    // one.
    EXPECT_EQ(handle, Platform::CreateMutexA(nullptr, true, "MivanoMutex"));
    Platform::InstanceLock& shared = Platform::processInstanceLock("MivanoMutex");
    // The handle is the address of the process's lock object, so there is no separate mutex object
    // behind it.
    EXPECT_EQ(reinterpret_cast<void*>(handle), static_cast<void*>(&shared));
    EXPECT_TRUE(shared.isHeld());
    EXPECT_EQ(shared.getFolder(), scratch.path());

    // A second lock object on the same folder plays the part of another running program.
    InstanceLock outsider(scratch.path(), "MivanoMutex");
    EXPECT_FALSE(outsider.tryAcquire()) << "the named mutex holds the instance lock";
    EXPECT_EQ(Platform::CreateMutexA(nullptr, false, ""), nullptr);
}

TEST(NamedMutexTest, HandleIsGivenAlsoWhenAnotherInstanceHoldsTheLock)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
    InstanceLock running(scratch.path(), "MivanoMutex");
    ASSERT_TRUE(running.tryAcquire());

    // A handle that is not null does not mean that the lock was obtained; the caller has to ask
    // isHeld for that.
    EXPECT_NE(Platform::CreateMutexA(nullptr, false, "MivanoMutex"), nullptr);
    EXPECT_FALSE(Platform::processInstanceLock("MivanoMutex").isHeld());
}

} // namespace
