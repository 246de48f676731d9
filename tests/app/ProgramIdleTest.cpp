// The real program with nothing to do sleeps: none of its threads wakes,
// and a request from outside still reaches it at once.

#include "RunCommandSupport.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using AppTesting::ProgramProcess;
using AppTesting::RunCommandFixture;
using AppTesting::waitFor;
using namespace std::chrono_literals;

// How often all threads of a process went to sleep so far.
long long sleepsOfProcess(int processId)
{
    long long sleeps = 0;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(processId) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream status(task.path() / "status");
        const std::string key = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);)
            if (line.compare(0, key.size(), key) == 0)
                sleeps += std::stoll(line.substr(key.size()));
    }
    return sleeps;
}

// Waits until no thread of the process has woken for 3 s; false when one
// still woke after a minute.
bool becomesQuiet(int processId)
{
    long long seen = sleepsOfProcess(processId);
    auto since = std::chrono::steady_clock::now();
    return waitFor(
        [&] {
            const long long now = sleepsOfProcess(processId);
            if (now != seen) {
                seen = now;
                since = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - since >= 3s;
        },
        60s);
}

class ProgramIdleTest : public RunCommandFixture {};

// Without a MIDI system nothing comes from outside: once the window is up and
// the toolkit has let its back buffers go, no thread of the program wakes for
// a few seconds (before, the runtime dispatcher woke every second, the
// toolkit's watch over the active window every 1.7 s and its message loop
// every 2 s). A close request then ends it as before.
TEST_F(ProgramIdleTest, WithNothingToDoNoThreadWakesAndACloseRequestStillEndsTheProgram)
{
    makeFolders();
    ProgramProcess running;
    ASSERT_TRUE(program(running, "app/vnx7", {}, scratch.file("work")));
    const unsigned long window = waitForMainWindow();
    ASSERT_NE(window, 0u) << running.errors();

    EXPECT_TRUE(becomesQuiet(running.processId())) << "a thread of the idle program kept waking";
    EXPECT_TRUE(running.isRunning()) << running.errors();

    probe.requestClose(window);
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
}

// A box that waits for the user's answer (here: the project named on the
// command line is not there) lets the program sleep too; before, its loop
// looked for messages every millisecond and the window's activation timer
// ticked every 20 ms until the box was answered. The answer closes the box at
// once and the program goes on.
TEST_F(ProgramIdleTest, ABoxWaitingForItsAnswerLetsTheProgramSleepAndTheAnswerStillClosesIt)
{
    makeFolders();
    ProgramProcess running;
    ASSERT_TRUE(program(running, "app/vnx7", {"-project", "missing.zcxp"}, scratch.file("work")));
    const unsigned long window = waitForMainWindow();
    ASSERT_NE(window, 0u) << running.errors();
    ASSERT_TRUE(waitFor([&] { return !probe.findShownWindows("Error").empty(); }, 60s)) << running.errors();

    EXPECT_TRUE(becomesQuiet(running.processId())) << "a thread of the program kept waking while the box waited";

    ProgramProcess pressing;
    ASSERT_TRUE(program(pressing, "tools/vnx7-key", {"Error", "Return", "--timeout", "30000"}, scratch.file("work")));
    EXPECT_EQ(pressing.wait(60s), 0) << pressing.errors();
    EXPECT_TRUE(waitFor([&] { return probe.findShownWindows("Error").empty(); }, 60s)) << "the answer closes the box";
    EXPECT_TRUE(running.isRunning()) << running.errors();
    probe.requestClose(window);
    EXPECT_EQ(running.wait(60s), 0) << running.errors();
}

} // namespace
