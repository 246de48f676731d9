// Arguments of later starts in the running program: what they do, when they
// are taken, and what happens when one fails.

#include "ProgramTestSupport.h"

#include "app/core/StartArguments.h"
#include "foundation/Exception.h"

#include <thread>

namespace {

using AppTesting::ProgramFixture;
using AppTesting::ScratchFolder;

// Builds the argument lists with the program's own start code and pushes them straight into
// handOvers, so no socket or second process takes part. A pushed list is acted on only once the
// message loop runs, which is why the tests poll for the effect with runMessageLoopUntil.
class HandOverTest : public ProgramFixture {
protected:
    // What a later start in the folder with these arguments sends.
    Tr::HandOverQueue::Arguments secondStart(const std::vector<const char*>& arguments, const std::string& folder)
    {
        // argv starts with a program name, as in main: for {"-bogus"} the count passed on is 2.
        std::vector<const char*> argv = {"vnx7"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const Tr::TStringList list = Tr::startArguments(static_cast<int>(argv.size()), argv.data(), folder.c_str());
        Tr::HandOverQueue::Arguments sent;
        // The queue has its own list type, so the parsed arguments are copied over one by one, in
        // order.
        for (int i = 0; i < list.count(); ++i)
            sent.emplace_back(list.at(i).c_str());
        return sent;
    }

    bool loaded(const std::string& project)
    {
        // The null check comes first because the polls may ask while there is no master. The path
        // is compared as plain text, so a relative or differently spelled path to the same file
        // does not count as loaded.
        return master() != nullptr && master()->getState() == Tr::kStateProjectLoaded &&
               std::string(master()->getProjectFile().c_str()) == project;
    }
};

// Throws when a command line holds "-explode".
class ExplodingListener : public Tr::CXMasterListener {
public:
    void handleArguments(Tr::TStringList& arguments) override
    {
        for (int i = 0; i < arguments.count(); ++i) {
            if (std::string(arguments.at(i).c_str()) == "-explode")
                throw Tr::Exception("cannot take -explode");
        }
    }
};

TEST_F(HandOverTest, RelativeProjectOfASecondStartIsLoadedByTheRunningInstance)
{
    const std::string first = writeProject("first.zcxp");
    // The project lies in a subfolder of its own, so that its bare file name means something only
    // together with that folder.
    ASSERT_EQ(mkdir(scratch.file("elsewhere").c_str(), 0700), 0);
    const std::string other = scratch.file("elsewhere/other.zcxp");
    ScratchFolder::write(other, AppTesting::projectText("Other"));
    start({"-project", first});
    ASSERT_TRUE(activate());
    ASSERT_TRUE(loaded(first));

    // The name is sent as "other.zcxp" with the folder of the second start. loaded() compares with
    // the full path, so this passes only if the name was joined to that folder.
    handOvers.push(secondStart({"-project", "other.zcxp"}, scratch.file("elsewhere")));
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return loaded(other); }));
    // The selector shows the file name without folder and extension.
    EXPECT_EQ(panel()->getPresetSelector()->getText(), "other");
}

TEST_F(HandOverTest, UnknownParameterOfASecondStartReachesTheErrorDialog)
{
    start();
    ASSERT_TRUE(activate());
    handOvers.push(secondStart({"-bogus"}, scratch.path()));
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return errorLog().contains("Unknown parameter: -bogus"); }))
        << errorLog();
    EXPECT_TRUE(panel()->getErrorDialog()->isVisible());
}

TEST_F(HandOverTest, HandOversWaitForTheEndOfTheStartUpAndKeepTheirOrder)
{
    const std::string a = writeProject("a.zcxp");
    const std::string b = writeProject("b.zcxp");
    handOvers.push(secondStart({"-project", a.c_str()}, scratch.path()));  // before the program even starts
    start();
    handOvers.push(secondStart({"-project", b.c_str()}, scratch.path()));
    // One list was pushed before start() and one after it; both must still be waiting.
    EXPECT_EQ(handOvers.getWaitingCount(), 2) << "nothing is taken before the activation";
    ASSERT_TRUE(activate());
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return handOvers.getWaitingCount() == 0; }));
    EXPECT_TRUE(loaded(b)) << "a first, then b";
    // The newest file comes first, so b is at 0 and a at 1. This shows that a really was loaded
    // before b; loaded(b) alone would also hold if a had been skipped.
    const auto& recent = panel()->getPresetSelector()->getRecentFiles();
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_STREQ(recent[1].c_str(), a.c_str());
}

TEST_F(HandOverTest, HandOverArrivingDuringABoxWaitsUntilTheBoxIsClosed)
{
    const std::string a = writeProject("a.zcxp");
    const std::string b = writeProject("b.zcxp");
    start({"-project", a});
    ASSERT_TRUE(activate());
    ASSERT_TRUE(loaded(a));
    // Starts as true so that the test fails if onShow is not called at all.
    bool loadedDuringBox = true;
    dialogs.onShow = [&](const VnxTest::ShownBox&) {
        // A modal box is open: the hand-over comes, the loop runs, nothing loads.
        juce::Component blocker;
        // Returns at once and leaves the component modal without taking the keyboard focus, so the
        // steps below run while it is open.
        blocker.enterModalState(false);
        handOvers.push(secondStart({"-project", b.c_str()}, scratch.path()));
        ProgramFixture::idle(300);
        loadedDuringBox = loaded(b);
        blocker.exitModalState(0);
    };
    master()->showInformation("a box");
    // The callback refers to a local variable and pushes b again on each box, so it is removed as
    // soon as its box is done.
    dialogs.onShow = nullptr;
    EXPECT_FALSE(loadedDuringBox);
    // The hand-over pushed during the box was kept, not lost: it loads now without being sent
    // again.
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return loaded(b); }));
}

TEST_F(HandOverTest, ProjectOfASecondStartInAnActiveInstanceWithoutProjectLoadsAtOnceAndNotLater)
{
    const std::string a = writeProject("a.zcxp");
    const std::string b = writeProject("b.zcxp");
    start();
    ASSERT_TRUE(activate());
    // The program is active but has no project, so the hand-over has nothing to replace.
    ASSERT_EQ(master()->getState(), Tr::kStateActive);
    handOvers.push(secondStart({"-project", a.c_str()}, scratch.path()));
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return loaded(a); })) << "loaded at once";

    // The user's own choice afterwards is what runs.
    Tr::ComboBoxPreset* selector = panel()->getPresetSelector();
    selector->addRecentFile(b.c_str(), /*noRebuild*/ false);
    // Item indices count from zero, so an index equal to the number of files leaves one entry
    // ahead of them: with two files, index 2 is the second.
    const int index = static_cast<int>(selector->getRecentFiles().size());  // b is the last file
    selector->setSelectedItemIndex(index, juce::dontSendNotification);
    // The selection was set without a notification, so the handler is called here by hand. It runs
    // directly, and the result can be checked without running the message loop.
    selector->comboBoxChanged(selector);
    EXPECT_TRUE(loaded(b));
}

TEST_F(HandOverTest, ExceptionWhileHandlingASecondStartIsReportedAndTheProgramGoesOn)
{
    ExplodingListener exploding;
    start();
    ASSERT_TRUE(activate());
    // The master gets a pointer to a local object, so the listener must be removed before the test
    // returns. The check that follows is therefore an EXPECT: an ASSERT would leave the test with
    // the pointer still registered.
    Tr::TCXMaster::addListener(&exploding);
    handOvers.push(secondStart({"-explode"}, scratch.path()));
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return errorLog().contains("cannot take -explode"); }))
        << errorLog();
    Tr::TCXMaster::removeListener(&exploding);

    handOvers.push(secondStart({"-bogus"}, scratch.path()));
    EXPECT_TRUE(VnxTest::runMessageLoopUntil([&] { return errorLog().contains("Unknown parameter: -bogus"); }))
        << "the next hand-over is taken as usual";
    EXPECT_EQ(quitRequests, 0);
}

TEST_F(HandOverTest, CloseFromASecondStartKeepsTheInstanceRunningButStopsRestarts)
{
    const std::string a = writeProject("a.zcxp");
    start({"-project", a});
    ASSERT_TRUE(activate());
    handOvers.push(secondStart({"-close"}, scratch.path()));
    // The request is noted in the master without asking the program to quit. Its visible effect is
    // that restartProject() refuses.
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return master()->isCloseRequested(); }));
    EXPECT_EQ(quitRequests, 0);
    EXPECT_FALSE(master()->restartProject());
}

TEST_F(HandOverTest, ASecondStartArrivingWhileTheProgramEndsIsDeclinedNotDropped)
{
    start();
    ASSERT_TRUE(activate());
    ASSERT_TRUE(handOvers.push(secondStart({"-verbose"}, scratch.path())));
    // The queue is emptied before stop(), so the count of 0 at the end can only concern the late
    // list.
    ASSERT_TRUE(VnxTest::runMessageLoopUntil([&] { return handOvers.getWaitingCount() == 0; }));
    stop();
    // The ending program would never act on it: the second start is told, so
    // it can run on its own once this one has gone.
    EXPECT_FALSE(handOvers.push(secondStart({"-project", "late.zcxp"}, scratch.path())));
    EXPECT_EQ(handOvers.getWaitingCount(), 0);
}

// Lists taken but never handed to the program (it ends before it is ready
// for them) are named on standard error: their starts said they handed over.
TEST(HandOverQueueTest, ListsWaitingWhenTheProgramEndsAreNamedAndLaterOnesDeclined)
{
    Tr::HandOverQueue queue;
    ASSERT_TRUE(queue.push({"-project", "/a b.zcxp"}));
    // Covers the quoting in the message: an empty argument and one with a blank get quotes, a
    // plain one such as -verbose does not.
    ASSERT_TRUE(queue.push({"", "-verbose"}));
    // Capturing has to begin before close(), which writes the lines.
    testing::internal::CaptureStderr();
    queue.close();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "VNX.7 Mivano: ending; a later start's command line was not acted on: -project \"/a b.zcxp\"\n"
              "VNX.7 Mivano: ending; a later start's command line was not acted on: \"\" -verbose\n");
    EXPECT_EQ(queue.getWaitingCount(), 0);
    EXPECT_FALSE(queue.push({"-close"}));
}

} // namespace
