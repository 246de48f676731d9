// The world's control server in this process, asked through the client call
// that vnx7-sim makes and through raw connections.

#include "WorldTestSupport.h"
#include "platform/ipc/LocalSocket.h"
#include "platform/sim/SimulatedWorld.h"
#include "platform/sim/WorldControl.h"
#include "platform/sim/WorldControlServer.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <linux/securebits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Platform;
using WorldTesting::Bytes;
using WorldTesting::OpenedInput;
using WorldTesting::OpenedOutput;
using WorldTesting::WorldFolder;

// A status of -1 means that no command reached a server's judgement, as after a stop or for an
// overlong command. It is also the starting value, so an answer that was never filled in cannot
// pass for kControlDone.
struct Answer {
    int status = -1;
    std::string error; // why the program could not be asked
    std::vector<std::string> out;
    std::vector<std::string> err;

    // Looks for the part within one line at a time, so text that runs over two lines is not found,
    // and an empty err gives false.
    bool errSays(const std::string& part) const
    {
        for (const std::string& line : err)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
};

class WorldControlServerTest : public WorldTesting::ServedWorldFixture {
protected:
    void SetUp() override { serve("world.ini", WorldTesting::kServedWorld); }

    // The way vnx7-sim asks. onError sees each standard-error line as it comes.
    Answer ask(const std::vector<std::string>& words,
               const std::function<void(const std::string&)>& onError = nullptr) const
    {
        Answer answer;
        // Each line is stored by its toError flag before onError hears of it, so out and err keep
        // the order of arrival within themselves, but not the order between the two.
        answer.status = runControlCommand(
            socketPath, words,
            [&](bool toError, const std::string& line) {
                (toError ? answer.err : answer.out).push_back(line);
                // Most callers pass no onError, and calling an empty std::function throws.
                if (toError && onError)
                    onError(line);
            },
            std::chrono::seconds(30), answer.error);
        return answer;
    }
};

// A connection that writes and reads frames by hand.
class RawConnection {
public:
    // An ASSERT cannot be used in a constructor, so a failed connect goes on with a negative fd,
    // which the destructor leaves alone.
    explicit RawConnection(const std::string& path) : fd(connectUnixSocket(path)) { EXPECT_GE(fd, 0); }
    ~RawConnection()
    {
        // StuckWatch::hangUp sets fd to -1 after closing it. Closing the old number again could
        // hit a descriptor opened since.
        if (fd >= 0)
            close(fd);
    }
    // Adds no length header. Callers put one in front themselves and may therefore announce more
    // bytes than they send.
    bool sendBytes(const std::string& bytes) { return sendAll(fd, bytes.data(), bytes.size()); }
    // Every answer frame until the server closes the connection.
    std::vector<std::string> frames()
    {
        std::vector<std::string> result;
        std::string frame;
        // The deadline is worked out anew for each frame, so the ten seconds limit the wait for
        // one frame, not for the whole answer. A time-out or an error ends the loop just as a
        // close does.
        while (receiveFrame(fd, frame, kMaxControlFrameBytes, std::chrono::steady_clock::now() + std::chrono::seconds(10)) ==
               FrameResult::Done)
            result.push_back(frame);
        return result;
    }
    int fd;
};

// Four bytes, lowest first: 10 becomes 0A 00 00 00, and 65537 becomes 01 00 01 00.
std::string lengthHeader(std::uint32_t length)
{
    std::string header;
    for (int i = 0; i < 4; ++i)
        header.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    return header;
}

TEST_F(WorldControlServerTest, ListPlugAndUnplugAnswerThroughTheSocket)
{
    Answer listed = ask({"list"});
    EXPECT_EQ(listed.status, kControlDone) << listed.error;
    // The socket's answer is compared with the list taken directly from the world in this process.
    EXPECT_EQ(listed.out, simulated->list());
    EXPECT_TRUE(listed.err.empty());

    EXPECT_EQ(ask({"plug", "deck"}).status, kControlDone);
    // Index 1 means that one other input stands before the deck. An input that is not there gives
    // -1, as the check after the unplug shows.
    EXPECT_EQ(WorldTesting::inputIndexOf("Deck"), 1);
    EXPECT_EQ(ask({"unplug", "keyboard"}).status, kControlDone);
    EXPECT_EQ(WorldTesting::inputIndexOf("USB Keys"), -1);

    const Answer again = ask({"unplug", "keyboard"});
    EXPECT_EQ(again.status, kControlRefused);
    EXPECT_EQ(again.err, std::vector<std::string>{"'keyboard' is not plugged in"});
    // The refused unplug counts as well: list, plug and two unplugs make four.
    EXPECT_EQ(server->getCommandCount(), 4);
}

TEST_F(WorldControlServerTest, SendReachesTheOpenedInputAndARefusedSendChangesNothing)
{
    // The input is opened before the send so that it can collect what arrives. The nine bytes form
    // two messages, a three-byte note and a six-byte system exclusive from F0 to F7, hence
    // waitFor(2).
    OpenedInput keyboard("USB Keys");
    EXPECT_EQ(ask({"send", "keyboard", "90", "3C", "7F", "F0", "7E", "00", "06", "01", "F7"}).status, kControlDone);
    ASSERT_TRUE(keyboard.waitFor(2));

    const Answer malformed = ask({"send", "keyboard", "B0", "07", "zz"});
    EXPECT_EQ(malformed.status, kControlRefused);
    EXPECT_TRUE(malformed.errSays("malformed bytes 'zz'"));
    EXPECT_TRUE(malformed.errSays("nothing was sent"));
    // B0 07 40 is complete, but C0 lacks its data byte. The whole command is refused, so the
    // complete first message may not go out either.
    const Answer cutShort = ask({"send", "keyboard", "B0", "07", "40", "C0"});
    EXPECT_EQ(cutShort.status, kControlRefused);
    const Answer unknown = ask({"send", "piano", "90", "3C", "7F"});
    EXPECT_EQ(unknown.status, kControlRefused);
    EXPECT_TRUE(unknown.errSays("no unit, device or virtual port is named 'piano'"));
    // A send without any bytes is wrong usage, while bad bytes or an unknown name are refused.
    EXPECT_EQ(ask({"send", "keyboard"}).status, kControlUsage);

    // Comparing the whole list, not just its start, would show B0 07 40 from the cut-short send as
    // a third entry.
    EXPECT_EQ(keyboard.received(), (std::vector<Bytes>{{0x90, 0x3C, 0x7F}, {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}}))
        << "no byte of a refused send arrives";
}

TEST_F(WorldControlServerTest, WatchPrintsEachMessageUntilItsCount)
{
    OpenedOutput synth("Synth");
    // Declared before the future on purpose: the future is destroyed first and waits for its
    // thread, so the callback never touches a dead promise, even when an ASSERT leaves the test
    // early.
    std::promise<void> watching;
    // ask blocks until the watch ends, so it needs its own thread. Without launch::async the call
    // could be deferred until get, and the wait for the watching line below would run out.
    auto answer = std::async(std::launch::async, [&] {
        return ask({"watch", "synth", "--count", "2", "--timeout", "30000"},
                   [&](const std::string& line) {
                       // A promise can be set only once, so just the line that starts with
                       // "watching" may set it.
                       if (line.rfind("watching", 0) == 0)
                           watching.set_value();
                   });
    });
    ASSERT_EQ(watching.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The message is packed with its status in the lowest byte: 0x7F3C90 is printed as 90 3C 7F,
    // and 0x0107B0 as B0 07 01.
    synth.send(0x7F3C90);
    synth.send(0x0107B0);
    // Sent after the count of 2 is reached, so it must not show up in the output.
    synth.send(0x0000F8);
    const Answer done = answer.get();
    EXPECT_EQ(done.status, kControlDone) << done.error;
    EXPECT_EQ(done.out, (std::vector<std::string>{"synth 90 3C 7F", "synth B0 07 01"}));
    EXPECT_EQ(done.err, std::vector<std::string>{"watching synth (until 2 messages or 30000 ms)"});
}

TEST_F(WorldControlServerTest, AWatchThatTimesOutBeforeItsCountSaysSo)
{
    // Nothing is sent, so the 50 ms run out with the count unmet, and that makes the status a
    // refusal.
    const Answer timedOut = ask({"watch", "synth", "--count", "1", "--timeout", "50"});
    EXPECT_EQ(timedOut.status, kControlRefused);
    EXPECT_TRUE(timedOut.out.empty());
    EXPECT_TRUE(timedOut.errSays("time-out: 0 of 1 messages came"));

    const Answer forAWhile = ask({"watch", "synth", "--timeout", "50"});
    EXPECT_EQ(forAWhile.status, kControlDone) << "a time-out without a count is the end asked for";

    // A count of zero, a time that is no number and a missing name are usage errors. The keyboard
    // is a known name that cannot be watched, so it is refused instead.
    EXPECT_EQ(ask({"watch", "synth", "--count", "0"}).status, kControlUsage);
    EXPECT_EQ(ask({"watch", "synth", "--timeout", "soon"}).status, kControlUsage);
    EXPECT_EQ(ask({"watch", "--count", "1"}).status, kControlUsage);
    EXPECT_EQ(ask({"watch", "keyboard"}).status, kControlRefused);
}

TEST_F(WorldControlServerTest, StoppingTheServerEndsAWatchThatHasNoEnd)
{
    std::promise<void> watching;
    auto answer = std::async(std::launch::async, [&] {
        // This watch has neither a count nor a time-out, so the stop below has to end it.
        return ask({"watch", "synth"}, [&](const std::string&) { watching.set_value(); });
    });
    ASSERT_EQ(watching.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    server->stop();
    // Ten seconds is well below the thirty that ask hands to the client call.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(access(socketPath.c_str(), F_OK), -1) << "the socket is removed";
    // With the server gone the client gets no status from it, so the reason is in error and not in
    // err.
    const Answer afterwards = ask({"list"});
    EXPECT_EQ(afterwards.status, -1);
    EXPECT_NE(afterwards.error.find("no program runs this world"), std::string::npos) << afterwards.error;
}

// A watch whose client reads its first line and then nothing more: the
// server's writes fill the socket and block.
class StuckWatch {
public:
    // Starts the watch, reads its first line, floods it and returns once the server's writes no
    // longer get through. The checks are EXPECTs because a constructor cannot hold an ASSERT.
    StuckWatch(const std::string& path, WorldControlServer& server) : connection(path)
    {
        const std::string command = joinCommand({"watch", "synth"});
        EXPECT_TRUE(connection.sendBytes(lengthHeader(static_cast<std::uint32_t>(command.size())) + command));
        std::string first;
        // Reading this frame first makes sure that the watch is running before the flood begins.
        EXPECT_EQ(receiveFrame(connection.fd, first, kMaxControlFrameBytes,
                               std::chrono::steady_clock::now() + std::chrono::seconds(30)),
                  FrameResult::Done);
        // A frame starts with one marker byte, here kAnswerError, and the text follows it.
        EXPECT_EQ(first.rfind(std::string(1, kAnswerError) + "watching synth", 0), 0u) << first;
        // The count must be exactly 1, so a StuckWatch has to be the first command its server
        // gets.
        EXPECT_EQ(server.getCommandCount(), 1);
        // Far more lines than the socket holds.
        OpenedOutput synth("Synth");
        // The remainder keeps the third byte at 7F or below, so each message stays valid. For i =
        // 200 it is 0x48, combined with 0x07 to 0x4F, which gives B0 3C 4F.
        for (int i = 0; i < 60000; ++i)
            synth.send(0x00073CB0u | static_cast<std::uint32_t>(i % 128) << 16);
        // Blocked once the unread bytes stop growing.
        int before = -1;
        // Two polls in a row must see the same amount. Readings of 0, 5000, 5000 succeed at the
        // third. The test for more than zero keeps an empty socket, or a failed reading of -1 that
        // equals the starting value, from passing as blocked.
        EXPECT_TRUE(ThreadTestSupport::eventually(
            [&] {
                const int now = unread();
                const bool still = now > 0 && now == before;
                before = now;
                return still;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(300)));
    }

    int unread() const
    {
        // FIONREAD counts the waiting bytes without taking them, so measuring makes no room for
        // the server to write.
        int bytes = 0;
        return ioctl(connection.fd, FIONREAD, &bytes) == 0 ? bytes : -1;
    }

    // Whether the server has closed its end (the unread bytes stay readable).
    bool closedByTheServer() const
    {
        // POLLIN is not asked for, since the unread bytes would make the socket ready at once. The
        // zero time-out only samples the present state.
        pollfd fds{connection.fd, POLLRDHUP, 0};
        return poll(&fds, 1, 0) == 1 && (fds.revents & (POLLRDHUP | POLLHUP)) != 0;
    }

    void hangUp()
    {
        // The -1 keeps RawConnection's destructor from closing the same number a second time.
        close(connection.fd);
        connection.fd = -1;
    }

private:
    RawConnection connection;
};

TEST_F(WorldControlServerTest, StoppingTheServerEndsAWatchWhoseClientReadsNothing)
{
    StuckWatch stuck(socketPath, *server);
    // stop runs on its own thread so that its duration can be judged while it may still be
    // blocked. Half the reply time-out shows that it does not merely wait for the stuck write to
    // be given up.
    auto stopping = std::async(std::launch::async, [&] { server->stop(); });
    // Much sooner than the client's time to read would run out.
    const bool ended = stopping.wait_for(std::chrono::milliseconds(WorldControlServer::kReplyTimeoutMs / 2)) ==
                       std::future_status::ready;
    // An ASSERT would leave before hangUp, and the future's destructor would then wait for a stop
    // that hangs.
    EXPECT_TRUE(ended) << "stop waits for a client that reads nothing";
    stuck.hangUp();  // lets a stop that hangs end the test
    stopping.wait();
    EXPECT_EQ(access(socketPath.c_str(), F_OK), -1) << "the socket is removed";
}

TEST_F(WorldControlServerTest, AClientThatLeavesItsAnswerUnreadIsGivenUpAndTheServerGoesOn)
{
    StuckWatch stuck(socketPath, *server);
    // The close is detected by polling because reading the answer would free space and let the
    // blocked writes go on.
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return stuck.closedByTheServer(); },
                                              std::chrono::milliseconds(WorldControlServer::kReplyTimeoutMs * 6)));
    EXPECT_EQ(ask({"list"}).status, kControlDone) << "the server goes on serving";
}

TEST_F(WorldControlServerTest, ACommandAboveTheSizeCapIsRefusedUnread)
{
    RawConnection connection(socketPath);
    // The header announces 65537 bytes but only four follow, so the refusal has to come from the
    // header alone.
    ASSERT_TRUE(connection.sendBytes(lengthHeader(kMaxControlFrameBytes + 1) + "plug"));
    const std::vector<std::string> frames = connection.frames();
    // One frame carries the reason, the other the exit status as text after its marker.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0][0], kAnswerError);
    EXPECT_NE(frames[0].find("larger than 65536 bytes"), std::string::npos) << frames[0];
    EXPECT_EQ(frames[1], std::string(1, kAnswerExit) + "2");
    EXPECT_EQ(server->getRefusedCount(), 1);
    EXPECT_EQ(server->getCommandCount(), 0);

    Answer tooLong;
    // The last word alone fills the cap, so the command with its other words exceeds it.
    tooLong.status = runControlCommand(socketPath, {"send", "keyboard", std::string(kMaxControlFrameBytes, '9')},
                                       [](bool, const std::string&) {}, std::chrono::seconds(5), tooLong.error);
    EXPECT_EQ(tooLong.status, -1) << "the client does not even send it";
    EXPECT_NE(tooLong.error.find("longer than"), std::string::npos);
}

TEST_F(WorldControlServerTest, AConnectionThatBreaksOffMidCommandIsDropped)
{
    {
        // The inner block closes the connection after three of the ten announced bytes.
        RawConnection connection(socketPath);
        ASSERT_TRUE(connection.sendBytes(lengthHeader(10) + "plu"));
    }
    // The server notices the close in its own time, so the count is polled.
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return server->getRefusedCount() == 1; }));
    EXPECT_EQ(ask({"plug", "deck"}).status, kControlDone) << "the server goes on serving";
}

TEST_F(WorldControlServerTest, AnotherUserGetsNoAnswerAndChangesNothing)
{
    // The child leaves through _exit and reports by exit code: 1 for a wrong client check, 2 for
    // no connection, 3 for an answer received, 77 for a user that could not be changed. That way
    // it never runs the fixture's teardown on the parent's world.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another user who still may reach the private folder, so that only
        // the socket's own checks stand in the way.
        if (prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) != 0 || setresuid(-1, 65534, -1) != 0)
            _exit(77);
        // vnx7-sim's own check: the program's socket is not its user's.
        std::string error;
        const int status = runControlCommand(socketPath, {"plug", "deck"}, [](bool, const std::string&) {},
                                             std::chrono::seconds(10), error);
        if (status != -1 || error.find("belongs to another user") == std::string::npos)
            _exit(1);
        // A client without that check gets no answer at all (the connection
        // is closed, or reset since its command lies there unread; the server
        // may close it before the command is even sent).
        const int fd = connectUnixSocket(socketPath);
        if (fd < 0)
            _exit(2);
        // The length is given because the text holds zero bytes: "plug" and "deck" with a zero
        // after each make ten, as the header says.
        const std::string request = lengthHeader(10) + std::string("plug\0deck\0", 10);
        std::string frame;
        // A failed send or receive is the result wanted here. Only a complete frame is a failure.
        if (sendAll(fd, request.data(), request.size()) &&
            receiveFrame(fd, frame, kMaxControlFrameBytes, std::chrono::steady_clock::now() + std::chrono::seconds(10)) ==
                FrameResult::Done)
            _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this machine does not let a test run as another user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Both of the child's connections count as refused, the client call's and the raw one.
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return server->getRefusedCount() == 2; }));
    EXPECT_EQ(server->getCommandCount(), 0);
    EXPECT_EQ(WorldTesting::inputIndexOf("Deck"), -1);
}

TEST_F(WorldControlServerTest, ASecondServerLeavesARunningOneAlone)
{
    // Uses the same world and the same path as the fixture's running server, so start has to fail
    // and leave that socket in place.
    WorldControlServer second(*simulated);
    std::string error;
    EXPECT_FALSE(second.start(socketPath, error));
    EXPECT_NE(error.find("another program already serves"), std::string::npos) << error;
    EXPECT_EQ(ask({"list"}).status, kControlDone);
}

TEST_F(WorldControlServerTest, ASocketLeftByAProgramThatEndedIsTakenOver)
{
    // The running server must go first, or the path would still be in use.
    server.reset();
    std::string error;
    const int stale = listenUnixSocket(socketPath, 1, error);
    ASSERT_GE(stale, 0) << error;
    close(stale); // the file stays, nobody listens
    // The new server goes into the fixture's member, so it lives on after this block of steps like
    // the first one did.
    server = std::make_unique<WorldControlServer>(*simulated);
    ASSERT_TRUE(server->start(socketPath, error)) << error;
    EXPECT_EQ(ask({"list"}).status, kControlDone);
}

TEST_F(WorldControlServerTest, TheSocketIsNamedAfterTheWorldFileInThePrivateFolder)
{
    EXPECT_EQ(socketPath.rfind(folder.runtimePath() + "/vnx7-sim-world-", 0), 0u) << socketPath;
    std::string error;
    EXPECT_EQ(worldControlSocketPath(readWorldFile(worldFile), error), socketPath)
        << "a client that reads the same file finds the same socket";
    // The second file has the same name and the same text, so only its folder can make the socket
    // path differ.
    ASSERT_EQ(mkdir((folder.path() + "/other").c_str(), 0700), 0);
    const std::string elsewhere = folder.write("other/world.ini", WorldTesting::kServedWorld);
    EXPECT_NE(worldControlSocketPath(readWorldFile(elsewhere), error), socketPath)
        << "a file of the same name in another folder is another world";
}

TEST_F(WorldControlServerTest, ASocketTheFileNamesMustLieInAFolderOfTheUserAlone)
{
    const std::string open = folder.write("open.ini", "[World]\nControlSocket=/tmp/vnx7-control.sock\n");
    std::string error;
    // A refused path comes back as an empty string with the reason in error.
    EXPECT_EQ(worldControlSocketPath(readWorldFile(open), error), "");
    EXPECT_NE(error.find("is open to other users"), std::string::npos) << error;

    const std::string own = folder.write("own.ini", "[World]\nControlSocket=" + folder.runtimePath() + "/own.sock\n");
    EXPECT_EQ(worldControlSocketPath(readWorldFile(own), error), folder.runtimePath() + "/own.sock");
}

} // namespace
