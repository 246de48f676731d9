// The real vnx7-sim, run as a child process against a world whose control
// server runs in this test.

#include "tests/platform/ChildProcess.h"
#include "tests/platform/InstanceTestSupport.h"
#include "platform/sim/SimulatedWorld.h"
#include "platform/sim/WorldControl.h"
#include "platform/sim/WorldControlServer.h"
#include "tests/foundation/ThreadTestSupport.h"
#include "tests/platform/WorldTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>

namespace {

using namespace Platform;
using ProcessTesting::ChildProcess;
using WorldTesting::Bytes;
using WorldTesting::OpenedInput;
using WorldTesting::OpenedOutput;
using WorldTesting::WorldFolder;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class Vnx7SimProgramTest : public WorldTesting::ServedWorldFixture {
protected:
    void SetUp() override { serve("demo.ini", WorldTesting::kServedWorld); }

    // vnx7-sim with the arguments; the world comes from VNX7_SIM_WORLD.
    Outcome run(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& variables = {})
    {
        // The caller's variables overwrite the default, so a test can also blank out the world
        // file.
        std::map<std::string, std::string> environment = {{kWorldFileVariable, worldFile}};
        for (const auto& variable : variables)
            environment[variable.first] = variable.second;
        ChildProcess child;
        std::vector<std::string> argv = {VNX7_SIM_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        EXPECT_TRUE(child.start(argv, environment));
        Outcome result;
        // The texts are taken after the wait, when the program has finished writing.
        result.status = child.wait();
        result.out = child.output();
        result.err = child.errors();
        return result;
    }

    static std::string lines(const std::vector<std::string>& list)
    {
        std::string text;
        for (const std::string& line : list)
            text += line + "\n";
        return text;
    }
};

TEST_F(Vnx7SimProgramTest, ListPrintsTheWorldLineByLine)
{
    const Outcome listed = run({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The expected list comes from the world object in this process, so the child's text has to
    // match it exactly, order included.
    EXPECT_EQ(listed.out, lines(simulated->list()));
    EXPECT_NE(listed.out.find("deck unit unplugged model=VNX.7d serial=100001"), std::string::npos);
    EXPECT_EQ(listed.err, "");
}

TEST_F(Vnx7SimProgramTest, PlugAndUnplugChangeTheWorldAndRefusalsSayWhy)
{
    // Here 0 means done, 1 that the world refused the request and 2 that the command line was
    // incomplete.
    EXPECT_EQ(run({"plug", "deck"}).status, 0);
    EXPECT_EQ(WorldTesting::inputIndexOf("Deck"), 1);
    const Outcome twice = run({"plug", "deck"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(twice.err, "'deck' is already plugged in\n");
    EXPECT_EQ(run({"--world", worldFile, "unplug", "deck"}).status, 0) << "--world names the file as well";
    EXPECT_EQ(WorldTesting::inputIndexOf("Deck"), -1);

    // Taken after the successful plug and unplug, so an equal count at the end shows that neither
    // the unknown name nor the missing one touched the devices.
    const std::uint64_t changes = MidiWorld::instance().deviceChangeCount();
    const Outcome unknown = run({"unplug", "turntable"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no unit, device or virtual port is named 'turntable'"), std::string::npos)
        << unknown.err;
    EXPECT_EQ(run({"plug"}).status, 2);
    EXPECT_EQ(MidiWorld::instance().deviceChangeCount(), changes);
}

TEST_F(Vnx7SimProgramTest, SendFeedsTheInputAndMalformedBytesSendNothing)
{
    OpenedInput keyboard("USB Keys");
    // The first three words alone would be a full note-on, yet the bad fourth word must keep them
    // back as well.
    EXPECT_EQ(run({"send", "keyboard", "90", "3c", "7f", "F07E00060 1F7"}).status, 1)
        << "a blank inside one word is no hexadecimal pair";
    // A word may hold several bytes or just one: these seven make two messages, a note-on and a
    // system exclusive from F0 to F7.
    const Outcome sent = run({"send", "keyboard", "903C7F", "F0", "7E", "00", "06", "01", "F7"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    ASSERT_TRUE(keyboard.waitFor(2));

    const Outcome malformed = run({"send", "keyboard", "90", "3C", "7G"});
    EXPECT_EQ(malformed.status, 1);
    EXPECT_NE(malformed.err.find("malformed bytes '7G'"), std::string::npos) << malformed.err;
    // A note-on takes a note and a velocity, and here the velocity is absent.
    const Outcome cutShort = run({"send", "keyboard", "90", "3C"});
    EXPECT_EQ(cutShort.status, 1);
    EXPECT_NE(cutShort.err.find("needs 2 data byte(s)"), std::string::npos) << cutShort.err;

    // Comparing the full list also shows that the three refused sends left nothing behind.
    EXPECT_EQ(keyboard.received(), (std::vector<Bytes>{{0x90, 0x3C, 0x7F}, {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7}}));
}

TEST_F(Vnx7SimProgramTest, WatchPrintsOneLinePerMessageUntilItsCount)
{
    OpenedOutput synth("Synth");
    ChildProcess watch;
    ASSERT_TRUE(watch.start({VNX7_SIM_PROGRAM, "watch", "synth", "--count", "2", "--timeout", "30000"},
                            {{kWorldFileVariable, worldFile}}));
    // Messages sent before the tool is watching could be missed, so its announcement has to come
    // first.
    ASSERT_TRUE(watch.waitForError("watching synth")) << watch.errors();
    // The status byte is the lowest one: 0x7F3C90 is printed as 90 3C 7F, and 0x0107B0 as B0 07
    // 01.
    synth.send(0x7F3C90);
    synth.send(0x0107B0);
    EXPECT_EQ(watch.wait(), 0) << watch.errors();
    EXPECT_EQ(watch.output(), "synth 90 3C 7F\nsynth B0 07 01\n");

    // Nothing is sent during this run, so it has to give up after 20 ms with 0 of 1.
    const Outcome timedOut = run({"watch", "synth", "--count", "1", "--timeout", "20"});
    EXPECT_EQ(timedOut.status, 1);
    EXPECT_NE(timedOut.err.find("time-out: 0 of 1 messages came"), std::string::npos) << timedOut.err;
}

TEST_F(Vnx7SimProgramTest, WithoutAWorldOrAProgramItSaysWhatIsMissing)
{
    const Outcome noWorld = run({"list"}, {{kWorldFileVariable, ""}});
    EXPECT_EQ(noWorld.status, 2);
    EXPECT_EQ(noWorld.err, "vnx7-sim: no world: set VNX7_SIM_WORLD or give --world FILE\n");

    // The serial has seven characters instead of six and stands on the third line, which is the
    // :3: in the message.
    const std::string bad = folder.write("bad.ini", "[Unit.deck]\nModel=VNX.7d\nSerial=1234567\n");
    const Outcome badWorld = run({"--world", bad, "list"});
    EXPECT_EQ(badWorld.status, 2);
    EXPECT_EQ(badWorld.err, "vnx7-sim: " + bad + ":3: 'Serial' takes six characters 0-9 or A-F, not '1234567'\n");

    // The content is valid, but the fixture serves demo.ini, so nothing answers for this file.
    const std::string other = folder.write("other.ini", WorldTesting::kServedWorld);
    const Outcome nobody = run({"--world", other, "list"});
    EXPECT_EQ(nobody.status, 2);
    EXPECT_NE(nobody.err.find("no program runs this world"), std::string::npos) << nobody.err;

    const Outcome unknownCommand = run({"jump"});
    EXPECT_EQ(unknownCommand.status, 2);
    EXPECT_NE(unknownCommand.err.find("unknown command 'jump'"), std::string::npos) << unknownCommand.err;
    EXPECT_NE(unknownCommand.err.find("usage:"), std::string::npos);

    // Requested help goes to standard output with status 0, while an empty command line is an
    // error with status 2.
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("watch <port>... [--count N] [--timeout MS]"), std::string::npos) << help.out;
    EXPECT_EQ(run({}).status, 2);
}

TEST_F(Vnx7SimProgramTest, AnOversizedCommandIsNotSent)
{
    // Two digits over the limit, so this argument alone is too long whatever the frame adds to it.
    // The zero command count below shows that the tool stopped it before sending.
    const Outcome huge = run({"send", "keyboard", std::string(kMaxControlFrameBytes + 2, '0')});
    EXPECT_EQ(huge.status, 2);
    EXPECT_NE(huge.err.find("longer than 65536 bytes"), std::string::npos) << huge.err;
    EXPECT_EQ(server->getCommandCount(), 0);
}

TEST_F(Vnx7SimProgramTest, AnotherUsersProgramAndAnotherUsersClientAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to start a program as another user";
    // Let the other user reach the socket at all: only its checks remain.
    ASSERT_EQ(chmod(folder.runtimePath().c_str(), 0755), 0);
    ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);
    // The other user may have no access to the folder the program was built in, so it runs from a
    // copy.
    StringListTests::ScratchFolder reachable;
    ASSERT_TRUE(reachable.ok());
    std::string program = InstanceTesting::copyForOtherUser(VNX7_SIM_PROGRAM, reachable.path());
    ASSERT_FALSE(program.empty()) << "cannot copy " << VNX7_SIM_PROGRAM << " for another user";
    std::string socketOption = "--socket";
    std::string path = socketPath;
    std::string command = "list";
    // Built before the fork: another thread may hold the heap lock at that moment, and the child
    // would then hang on its first allocation.
    char* const argv[] = {program.data(), socketOption.data(), path.data(), command.data(), nullptr};
    int errors[2];
    ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(errors[1], 2);
        using InstanceTesting::kOtherGroup;
        using InstanceTesting::kOtherUser;
        // Groups go first, because once the user id is given up the process may no longer change
        // them. Setting the real, effective and saved ids leaves no way back to root.
        if (setgroups(0, nullptr) != 0 || setresgid(kOtherGroup, kOtherGroup, kOtherGroup) != 0 ||
            setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
            _exit(77);
        execve(argv[0], argv, environ);
        // Reached only when execve fails. 77 and 78 differ from the expected 2, so the parent can
        // tell a failed set-up from a refusal.
        _exit(78);
    }
    // Without this the read loop would not see end of file after the child is gone. Reading to the
    // end before waitpid also keeps the child from blocking on a full pipe.
    close(errors[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = read(errors[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    close(errors[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 77) << "cannot become another user";
    ASSERT_NE(WEXITSTATUS(status), 78) << "another user cannot run " << program;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(said.find("belongs to another user: nothing was sent"), std::string::npos)
        << "vnx7-sim refuses a program of another user: " << said;
    // Polled, because the server may count the refusal only after the tool has ended.
    EXPECT_TRUE(ThreadTestSupport::eventually([&] { return server->getRefusedCount() == 1; }))
        << "and the program refuses vnx7-sim of another user";
    EXPECT_EQ(server->getCommandCount(), 0);
}

} // namespace
