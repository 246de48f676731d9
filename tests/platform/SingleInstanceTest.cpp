// One instance per user: the first start holds the lock and listens, a later
// start hands its arguments over, also while the first is still starting.

#include "platform/ipc/SingleInstance.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace Platform;
using StringListTests::ScratchFolder;

// Gives a test its own folder for lock and socket, so that the same instance name can be used
// throughout without one test meeting the instance of another.
class SingleInstanceTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a usable folder.
    void SetUp() override { ASSERT_TRUE(scratch.ok()); }

    // Makes a receiver that stores the arguments and accepts them by returning true; false would
    // tell the sender that this instance is ending. It captures the fixture, so the listener using
    // it has to stop before the fixture goes.
    HandOverListener::Receiver recorder()
    {
        return [this](const HandOverArguments& arguments) {
            std::lock_guard<std::mutex> hold(lock);
            received.push_back(arguments);
            return true;
        };
    }

    // Returns a copy made under the lock, so a test can compare it while a listener may still be
    // adding.
    std::vector<HandOverArguments> messages()
    {
        std::lock_guard<std::mutex> hold(lock);
        return received;
    }

    ScratchFolder scratch;
    std::mutex lock;
    std::vector<HandOverArguments> received;
};

TEST_F(SingleInstanceTest, FirstListensAndSecondHandsOver)
{
    SingleInstance first("MivanoMutex", scratch.path());
    ASSERT_EQ(first.claimOrHandOver({"-first"}, recorder()), SingleInstance::Outcome::First) << first.getError();
    EXPECT_TRUE(messages().empty()) << "the first start sends nothing";

    SingleInstance second("MivanoMutex", scratch.path());
    EXPECT_EQ(second.claimOrHandOver({"-project", "/a/b c.zcxp"}, nullptr), SingleInstance::Outcome::HandedOver);
    SingleInstance third("MivanoMutex", scratch.path());
    EXPECT_EQ(third.claimOrHandOver({"-close"}, nullptr), SingleInstance::Outcome::HandedOver);
    // Read straight after the two hand-overs without waiting, so HandedOver has to mean that the
    // receiver has already run. The order of the starts is kept as well.
    EXPECT_EQ(messages(), (std::vector<HandOverArguments>{{"-project", "/a/b c.zcxp"}, {"-close"}}));
}

TEST_F(SingleInstanceTest, SecondRetriesWhileTheFirstIsStillStarting)
{
    // The first instance has taken the lock but listens only a while later.
    InstanceLock startingLock(scratch.path(), "MivanoMutex");
    // A held lock with no listener behind it is just what a later start meets while the first is
    // still starting.
    ASSERT_TRUE(startingLock.tryAcquire());
    HandOverListener lateListener;
    std::promise<void> firstTry;
    std::thread starting([&] {
        // Listens once the second start has certainly found nobody.
        firstTry.get_future().wait();
        // Several retry pauses long, so the second start has to go through more than one failed
        // attempt before the listener is there.
        std::this_thread::sleep_for(std::chrono::milliseconds(4 * SingleInstance::kRetryPauseMs));
        lateListener.start(handOverSocketPath(scratch.path(), "MivanoMutex"), recorder());
    });
    // The probe must be tried before the promise is set. The other way round it could reach the
    // late listener and turn up among the messages.
    EXPECT_EQ(sendHandOver(handOverSocketPath(scratch.path(), "MivanoMutex"), {"probe"}), HandOverResult::NoListener);
    firstTry.set_value();

    SingleInstance second("MivanoMutex", scratch.path());
    EXPECT_EQ(second.claimOrHandOver({"-project", "/x.zcxp"}, nullptr, 10000), SingleInstance::Outcome::HandedOver)
        << second.getError();
    starting.join();
    EXPECT_EQ(messages(), (std::vector<HandOverArguments>{{"-project", "/x.zcxp"}}));
}

TEST_F(SingleInstanceTest, GivesUpWhenTheHolderNeverListens)
{
    InstanceLock stuck(scratch.path(), "MivanoMutex");
    ASSERT_TRUE(stuck.tryAcquire());
    SingleInstance second("MivanoMutex", scratch.path());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(second.claimOrHandOver({"-verbose"}, nullptr, 300), SingleInstance::Outcome::Failed);
    // Checks the lower bound only: the start may not give up before its 300 ms are used, while a
    // slow machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(second.getError(), handOverResultText(HandOverResult::NoListener));
}

TEST_F(SingleInstanceTest, BecomesTheFirstWhenTheHolderEndsMeanwhile)
{
    auto holder = std::make_unique<InstanceLock>(scratch.path(), "MivanoMutex");
    ASSERT_TRUE(holder->tryAcquire());
    // The lock is let go while the next start is already retrying. That start therefore has to try
    // the lock again as it waits, and not just the socket, or it would never become the first.
    std::thread ending([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * SingleInstance::kRetryPauseMs));
        holder.reset();
    });
    SingleInstance next("MivanoMutex", scratch.path());
    EXPECT_EQ(next.claimOrHandOver({"-verbose"}, recorder(), 10000), SingleInstance::Outcome::First);
    ending.join();

    // A third start shows that the one which took over also listens. Its arguments are the only
    // ones recorded, since a first instance keeps its own to itself.
    SingleInstance later("MivanoMutex", scratch.path());
    EXPECT_EQ(later.claimOrHandOver({"-debug"}, nullptr), SingleInstance::Outcome::HandedOver);
    EXPECT_EQ(messages(), (std::vector<HandOverArguments>{{"-debug"}}));
}

TEST_F(SingleInstanceTest, AStartHandedToAnEndingInstanceRunsItselfOnceTheInstanceHasEnded)
{
    auto ending = std::make_unique<SingleInstance>("MivanoMutex", scratch.path());
    std::promise<void> declined;
    // Needed because the receiver is asked again on each retry, and setting a promise twice
    // throws.
    std::atomic<bool> toldOnce{false};
    ASSERT_EQ(ending->claimOrHandOver({}, [&](const HandOverArguments&) {
                  if (!toldOnce.exchange(true))  // the next start asks again until the lock is free
                      declined.set_value();
                  return false;  // ending: this start would be lost here
              }),
              SingleInstance::Outcome::First);
    // The instance is ended from a thread of its own, because its receiver is still running when
    // it sets the promise.
    std::thread end([&] {
        declined.get_future().wait();
        ending.reset();  // stops listening and frees the lock
    });
    SingleInstance next("MivanoMutex", scratch.path());
    EXPECT_EQ(next.claimOrHandOver({"-project", "/x.zcxp"}, recorder(), 30000), SingleInstance::Outcome::First)
        << next.getError();
    end.join();

    SingleInstance later("MivanoMutex", scratch.path());
    EXPECT_EQ(later.claimOrHandOver({"-debug"}, nullptr), SingleInstance::Outcome::HandedOver);
    // "-project" is missing here on purpose: the ending instance declined it, and the start that
    // carried it then ran itself.
    EXPECT_EQ(messages(), (std::vector<HandOverArguments>{{"-debug"}}));
}

TEST_F(SingleInstanceTest, AStartGivesUpWithTheReasonWhenTheEndingInstanceStaysOn)
{
    SingleInstance ending("MivanoMutex", scratch.path());
    ASSERT_EQ(ending.claimOrHandOver({}, [](const HandOverArguments&) { return false; }),
              SingleInstance::Outcome::First);
    SingleInstance next("MivanoMutex", scratch.path());
    EXPECT_EQ(next.claimOrHandOver({"-verbose"}, nullptr, 300), SingleInstance::Outcome::Failed);
    // The error tells an instance that answers but declines from one that does not answer at all,
    // which would give the text of NoListener.
    EXPECT_EQ(next.getError(), handOverResultText(HandOverResult::Ending));
    // How often the start retries within 300 ms depends on timing, so just one refusal is
    // required.
    EXPECT_GE(ending.getListener().getRefusedCount(), 1);
}

TEST_F(SingleInstanceTest, EndedFirstInstanceFreesTheNameForTheNext)
{
    {
        SingleInstance first("MivanoMutex", scratch.path());
        ASSERT_EQ(first.claimOrHandOver({}, recorder()), SingleInstance::Outcome::First);
    }
    SingleInstance next("MivanoMutex", scratch.path());
    // With a timeout of 0 there is no time to wait for the lock, so the destructor above must have
    // freed it by the time the block ends.
    EXPECT_EQ(next.claimOrHandOver({}, recorder(), 0), SingleInstance::Outcome::First);
}

TEST(SingleInstanceDefaultTest, DefaultFolderSharesTheLockWithTheNamedMutex)
{
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    // Set before the instance is made without a folder, because the default folder is taken from
    // this variable.
    setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
    SingleInstance instance("MivanoMutex");
    ASSERT_EQ(instance.claimOrHandOver({}, nullptr), SingleInstance::Outcome::First) << instance.getError();
    EXPECT_EQ(instance.getSocketPath(), scratch.file("MivanoMutex.sock"));
    MutexHandle handle = CreateMutexA(nullptr, false, "MivanoMutex");
    // The mutex handle is the address of the process's own lock for that name. Mutex and instance
    // thus share one lock, and creating the mutex does not compete with the claim made above.
    EXPECT_EQ(reinterpret_cast<void*>(handle), static_cast<void*>(&processInstanceLock("MivanoMutex")));
    EXPECT_TRUE(processInstanceLock("MivanoMutex").isHeld());
}

} // namespace

namespace {

TEST(SingleInstanceAloneTest, UnusableLockLetsTheProcessRunUncheckedAndSaysWhy)
{
    StringListTests::ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    // The folder does not exist, so the lock can be neither taken nor found held. That gives Alone
    // and not Failed: the process may run, but it does not listen, and the error names the path.
    Platform::SingleInstance instance("MivanoMutex", scratch.file("missing-folder"));
    EXPECT_EQ(instance.claimOrHandOver({}, nullptr), Platform::SingleInstance::Outcome::Alone);
    EXPECT_NE(instance.getError().find("missing-folder"), std::string::npos) << instance.getError();
    EXPECT_FALSE(instance.getListener().isListening());
}

} // namespace
