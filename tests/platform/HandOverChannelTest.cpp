// The hand-over socket: one length-prefixed message per connection, holding
// the argument list, acknowledged once taken; other users, oversized and
// broken messages are refused, and none of them stops the listener.

#include "InstanceTestSupport.h"
#include "platform/ipc/HandOverChannel.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Platform;
using StringListTests::ScratchFolder;
using ThreadTestSupport::eventually;

// Each test starts the listener itself through listen(), so it can first prepare the folder or try
// a path without one. The handler runs while the test's thread waits in sendHandOver, so it is on
// another thread, and what both touch is locked or atomic.
class HandOverChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.ok());
        path = handOverSocketPath(scratch.path(), "MivanoMutex");
    }

    void listen()
    {
        std::string error;
        // The handler's result decides the answer: true takes the message, false declines it as
        // Ending. The list is recorded in either case, so messages() also holds declined ones.
        ASSERT_TRUE(listener.start(
            path,
            [this](const HandOverArguments& arguments) {
                std::lock_guard<std::mutex> hold(lock);
                received.push_back(arguments);
                return !ending;
            },
            &error))
            << error;
    }

    // Hands out a copy made under the lock, so a test can compare it while the listener goes on.
    std::vector<HandOverArguments> messages()
    {
        std::lock_guard<std::mutex> hold(lock);
        return received;
    }

    ScratchFolder scratch;
    std::string path;
    HandOverListener listener;
    std::mutex lock;
    std::vector<HandOverArguments> received;
    std::atomic<bool> ending{false};
};

TEST_F(HandOverChannelTest, ArgumentListsArriveWholeAndInOrder)
{
    listen();
    // The whole message may hold kMaxHandOverBytes: one argument with its length takes 4 more.
    const std::string largest(kMaxHandOverBytes - 4, 'x');
    // Zero bytes, line breaks, quotes and bytes that are not UTF-8 must pass unchanged, which
    // works because lengths and not separators mark the arguments. An empty list is a message too.
    const std::vector<HandOverArguments> lists = {
        {"-project", "/home/u/my \"best\" song.zcxp"},
        {std::string("a\0b", 3), "line\nbreak", "caf\xe9", "\xff\xfe", "x\" -close \"y"},
        {"", "x", ""},
        {},
        {largest},
    };
    // Each send returns only after the acknowledgement, so all lists are recorded, in this order,
    // when the loop ends, and no waiting is needed.
    for (const HandOverArguments& arguments : lists)
        EXPECT_EQ(sendHandOver(path, arguments), HandOverResult::Delivered);
    EXPECT_EQ(messages(), lists);
    EXPECT_EQ(listener.getRefusedCount(), 0);
}

TEST(HandOverArgumentsTest, EveryListComesBackFromItsMessageAndBrokenMessagesAreNoList)
{
    // No argument and one empty argument must stay different: the first is an empty message, the
    // second a length of zero. The 300 bytes need more than one byte of the length.
    const std::vector<HandOverArguments> lists = {
        {}, {""}, {"", ""}, {"-settings", "a b", "\"q\""}, {std::string(300, '\xe9')}, {std::string(1, '\0')}};
    for (const HandOverArguments& list : lists) {
        // Filled beforehand, so the test notices if decoding adds to the list instead of replacing
        // it.
        HandOverArguments back = {"left over"};
        EXPECT_TRUE(decodeHandOverArguments(encodeHandOverArguments(list), back));
        EXPECT_EQ(back, list);
    }
    const std::string one = encodeHandOverArguments({"-verbose"});
    // "-verbose" has 8 bytes, so a length of 9 points one past the end. The largest length would
    // wrap around if 4 were added to it in 32 bits. A failed decoding must also leave the list
    // empty, without the arguments read so far.
    const struct {
        const char* what;
        std::string message;
    } broken[] = {
        {"half a length", one + std::string("\x01\x00", 2)},
        {"a length past the end", InstanceTesting::lengthHeader(9) + "-verbose"},
        {"a length of 4 GiB", InstanceTesting::lengthHeader(0xFFFFFFFFu) + "x"},
        {"the last argument cut short", one.substr(0, one.size() - 1)},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.what);
        HandOverArguments arguments = {"left over"};
        EXPECT_FALSE(decodeHandOverArguments(b.message, arguments));
        EXPECT_TRUE(arguments.empty());
    }
}

TEST_F(HandOverChannelTest, MessageThatIsNoArgumentListIsRefusedAndTheNextOneServed)
{
    listen();
    const int fd = InstanceTesting::connectTo(path);
    ASSERT_GE(fd, 0);
    const std::string notAList = InstanceTesting::lengthHeader(9) + "-verbose";  // claims one byte too many
    // The outer length is right, 4 + 8 = 12 bytes, so the message arrives whole and only its
    // content is refused.
    EXPECT_EQ(InstanceTesting::sendRaw(fd, InstanceTesting::lengthHeader(static_cast<std::uint32_t>(notAList.size())) +
                                               notAList),
              "")
        << "no acknowledgement";
    close(fd);
    // No acknowledgement tells when the listener has counted the refusal, so the count is polled.
    EXPECT_TRUE(eventually([&] { return listener.getRefusedCount() == 1; }));
    EXPECT_EQ(sendHandOver(path, {"-debug"}), HandOverResult::Delivered);
    EXPECT_EQ(messages(), std::vector<HandOverArguments>{{"-debug"}});
}

TEST_F(HandOverChannelTest, SocketIsForTheUserAlone)
{
    listen();
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(HandOverChannelTest, OversizedMessageIsNotSentAndAnOversizedClaimIsRefusedUnread)
{
    listen();
    // With its length of 4 bytes this argument makes kMaxHandOverBytes + 1, one byte too many. The
    // refusal count of 1 further down belongs to the raw client alone, so this message never
    // reached the listener.
    EXPECT_EQ(sendHandOver(path, {std::string(kMaxHandOverBytes - 3, 'x')}), HandOverResult::TooLarge);

    const int fd = InstanceTesting::connectTo(path);
    ASSERT_GE(fd, 0);
    // A header that claims 4 GiB, followed by a little: the listener must neither
    // allocate nor wait for it.
    const std::string answer =
        InstanceTesting::sendRaw(fd, InstanceTesting::lengthHeader(0xFFFFFFFFu) + "-project x");
    close(fd);
    EXPECT_EQ(answer, "") << "no acknowledgement";
    EXPECT_TRUE(eventually([&] { return listener.getRefusedCount() == 1; }));
    EXPECT_TRUE(messages().empty());

    EXPECT_EQ(sendHandOver(path, {"-verbose"}), HandOverResult::Delivered) << "the listener goes on";
    EXPECT_EQ(messages(), std::vector<HandOverArguments>{{"-verbose"}});
}

TEST_F(HandOverChannelTest, TruncatedAndStalledMessagesAreDroppedAndTheNextOneServed)
{
    listen();
    const int truncated = InstanceTesting::connectTo(path);
    ASSERT_GE(truncated, 0);
    // Announces 10 bytes but brings only 3.
    EXPECT_EQ(InstanceTesting::sendRaw(truncated, InstanceTesting::lengthHeader(10) + "abc").size(), 0u)
        << "closing early gets no acknowledgement";
    close(truncated);

    const int stalled = InstanceTesting::connectTo(path);
    ASSERT_GE(stalled, 0);
    send(stalled, "\x05", 1, MSG_NOSIGNAL);  // half a header, then silence

    const auto start = std::chrono::steady_clock::now();
    // Connections are served one after another, so this one waits behind the stalled one. The
    // sender's limit must therefore be longer than the listener's read timeout.
    EXPECT_EQ(sendHandOver(path, {"-close"}, HandOverListener::kReadTimeoutMs * 3), HandOverResult::Delivered);
    // Only half the timeout is asked for, because the stalled connection may have begun to run
    // down its time before the clock was read.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(HandOverListener::kReadTimeoutMs / 2))
        << "served after the stalled one gave up";
    close(stalled);
    EXPECT_EQ(messages(), std::vector<HandOverArguments>{{"-close"}});
    // The truncated and the stalled message. Both were finished before the last one was served, so
    // the count needs no polling.
    EXPECT_EQ(listener.getRefusedCount(), 2);
}

TEST_F(HandOverChannelTest, AListenerWhoseProgramEndsDeclinesAndTheSenderIsToldSo)
{
    listen();
    ASSERT_EQ(sendHandOver(path, {"-before"}), HandOverResult::Delivered);
    ending = true;
    // Declining counts as a refusal and not as a delivery, so each count below stands at 1.
    EXPECT_EQ(sendHandOver(path, {"-project", "/late.zcxp"}), HandOverResult::Ending);
    EXPECT_EQ(listener.getDeliveredCount(), 1);
    EXPECT_EQ(listener.getRefusedCount(), 1);
    EXPECT_STREQ(handOverResultText(HandOverResult::Ending), "the running instance is ending");
}

// The acknowledgement carries what the running instance says of itself: none
// before it has said, its latest words after, cut to the bound; a sender
// that does not ask is served as before.
TEST_F(HandOverChannelTest, TheAcknowledgementTellsWhatTheInstanceRunsOn)
{
    listen();
    // Filled beforehand, so an empty result proves that the call cleared it.
    std::string told = "left over";
    ASSERT_EQ(sendHandOver(path, {"-a"}, 5000, &told), HandOverResult::Delivered);
    EXPECT_EQ(told, "");
    const std::string longest(kMaxDescriptionBytes, 'w');
    // A text with line breaks, one exactly at the bound, and one three bytes over it, which loses
    // just its "cut".
    for (const std::string& said : {std::string("world:/home/u/w.ini\n:2\n4242"), longest, longest + "cut"}) {
        listener.setDescription(said);
        ASSERT_EQ(sendHandOver(path, {"-b"}, 5000, &told), HandOverResult::Delivered);
        EXPECT_EQ(told, said.substr(0, kMaxDescriptionBytes));
        EXPECT_EQ(sendHandOver(path, {"-c"}), HandOverResult::Delivered);
    }
    ending = true;
    told = "left over";
    EXPECT_EQ(sendHandOver(path, {"-late"}, 5000, &told), HandOverResult::Ending);
    EXPECT_EQ(told, "") << "an ending instance says nothing of itself";
    EXPECT_EQ(listener.getRefusedCount(), 1);
}

TEST_F(HandOverChannelTest, NobodyListeningIsReportedAsSuch)
{
    // Nothing has been created at the path yet; after stop() the answer must be the same.
    EXPECT_EQ(sendHandOver(path, {"-verbose"}), HandOverResult::NoListener);
    listen();
    listener.stop();
    struct stat info {};
    EXPECT_NE(lstat(path.c_str(), &info), 0) << "stop removes the socket";
    EXPECT_EQ(sendHandOver(path, {"-verbose"}), HandOverResult::NoListener);
}

TEST_F(HandOverChannelTest, StaleSocketOfAnEndedListenerCountsAsNoListenerAndIsReplaced)
{
    // A socket file nobody accepts on, as a crashed instance leaves it.
    {
        // The second name keeps the socket file when the listener ends and removes its own path.
        // Renamed back, it is a socket without a listener, on which a connection is refused.
        HandOverListener crashed;
        ASSERT_TRUE(crashed.start(path, nullptr));
        // Proves that the socket was live, so the later NoListener comes from the listener's end
        // and not from a bad path.
        const int copy = InstanceTesting::connectTo(path);
        ASSERT_GE(copy, 0);
        close(copy);
        ASSERT_EQ(link(path.c_str(), (path + ".kept").c_str()), 0);
    }
    ASSERT_EQ(rename((path + ".kept").c_str(), path.c_str()), 0);
    EXPECT_EQ(sendHandOver(path, {"-verbose"}), HandOverResult::NoListener);

    // A socket cannot be bound to a path that exists, so starting must first clear away the stale
    // file.
    listen();
    EXPECT_EQ(sendHandOver(path, {"-verbose"}), HandOverResult::Delivered);
}

TEST_F(HandOverChannelTest, StopEndsAStalledConnectionAtOnce)
{
    listen();
    const int stalled = InstanceTesting::connectTo(path);
    ASSERT_GE(stalled, 0);
    // No event tells when the listener has begun to read it; either way stop must not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    listener.stop();
    // Well below the read timeout, so stop() must have broken off the read and not waited for it
    // to run out.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(HandOverListener::kReadTimeoutMs / 2));
    close(stalled);
}

TEST_F(HandOverChannelTest, ConnectionOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    // Open the way to the socket, as a careless set-up might: the peer check
    // must still turn the other user away.
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    listen();
    // Linux asks for write permission on the socket file to connect, so with mode 0600 the other
    // user would fail before the peer check is reached.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);

    const std::string socketPath = path;
    const HandOverArguments arguments = {"-project", "/tmp/evil.zcxp"};
    const std::string message = encodeHandOverArguments(arguments);
    // A raw client: ours would not even send to a listener of another user.
    const int acknowledged = InstanceTesting::runAsOtherUser([&] {
        // The result tells three cases apart: 2 for no connection, 1 for an acknowledgement, 0 for
        // connected but not answered, which is the one expected.
        const int fd = InstanceTesting::connectTo(socketPath);
        if (fd < 0)
            return 2;
        const std::string answer = InstanceTesting::sendRaw(
            fd, InstanceTesting::lengthHeader(static_cast<std::uint32_t>(message.size())) + message);
        return answer.empty() ? 0 : 1;
    });
    EXPECT_EQ(acknowledged, 0);
    // The regular client, run as the other user, notices by itself that the listener belongs to
    // somebody else. Its connection is still counted, hence two refusals.
    EXPECT_EQ(InstanceTesting::runAsOtherUser([&] { return static_cast<int>(sendHandOver(socketPath, arguments)); }),
              static_cast<int>(HandOverResult::WrongPeer));
    EXPECT_TRUE(eventually([&] { return listener.getRefusedCount() == 2; }));
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(sendHandOver(path, {"-verbose"}), HandOverResult::Delivered);
}

TEST_F(HandOverChannelTest, SocketOfAnotherUserGetsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a listener as another user";
    // Everyone may create files here, so that the other user can place a socket at the path.
    ASSERT_EQ(chmod(scratch.path().c_str(), 01777), 0);
    int ready[2];
    int done[2];
    // One pipe tells the parent that the child's listener is up, the other keeps the child alive
    // until the parent has tried to send.
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const std::string socketPath = path;
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: once the user is changed, the process has no right left to change
        // it.
        if (setgid(InstanceTesting::kOtherGroup) != 0 || setuid(InstanceTesting::kOtherUser) != 0)
            _exit(255);
        HandOverListener theirs;
        const char started = theirs.start(socketPath, nullptr) ? 'y' : 'n';
        [[maybe_unused]] ssize_t ignored = write(ready[1], &started, 1);
        char wait = 0;
        ignored = read(done[0], &wait, 1);
        // The exit status carries the number of messages delivered. _exit skips the exit handlers
        // copied from the test program.
        _exit(theirs.getDeliveredCount());
    }
    char started = 0;
    ASSERT_EQ(read(ready[0], &started, 1), 1);
    ASSERT_EQ(started, 'y');

    EXPECT_EQ(sendHandOver(path, {"-project", "/home/me/private.zcxp"}), HandOverResult::WrongPeer);

    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's listener received nothing";
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
}

TEST(HandOverPathTest, TooLongPathFailsCleanly)
{
    HandOverListener listener;
    std::string error;
    // The path has 205 characters, while a Unix socket address on Linux has room for 108 bytes. It
    // must fail with a message and not be cut short, and the sender reports Failed, not
    // NoListener.
    EXPECT_FALSE(listener.start("/tmp/" + std::string(200, 'p'), nullptr, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(sendHandOver("/tmp/" + std::string(200, 'p'), {"x"}), HandOverResult::Failed);
}

} // namespace
