#pragma once

// The real program started from outside, as the README's run command starts
// it, with the user's folders in a scratch folder, and looked at on the test
// display as a person would see it.

#include "ProgramProcess.h"
#include "XWindowProbe.h"

#include "tests/foundation/ScratchFolder.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace AppTesting {

// Waits for what another process does (there is no event to wait on).
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit)
{
    return ThreadTestSupport::eventually(condition, limit, std::chrono::milliseconds(50));
}

class RunCommandFixture : public ::testing::Test {
protected:
    static constexpr const char* kTitle = "VNX.7 Mivano";

    // The folders home, config, run and work and the environment that points
    // the program at them.
    void makeFolders(const std::vector<std::string>& more = {})
    {
        ASSERT_TRUE(scratch.ok());
        std::vector<std::string> folders = {"home", "config", "run", "work"};
        folders.insert(folders.end(), more.begin(), more.end());
        for (const std::string& folder : folders)
            ASSERT_EQ(mkdir(scratch.file(folder).c_str(), 0700), 0);
        // No MIDI system of the machine: a JACK server or sequencer that
        // happens to run (another test's, a person's) is not the test's.
        environment = {{"HOME", scratch.file("home")},
                       {"XDG_CONFIG_HOME", scratch.file("config")},
                       {"XDG_RUNTIME_DIR", scratch.file("run")},
                       {"VNX_RUN_BUILD_DIR", VNX_PROGRAM_BUILD_DIR},
                       {"VNX7_MIDI_BACKEND", "none"}};
    }

    // The settings file the program uses by default: "Zelvar" in the user's
    // configuration folder, named after the program.
    std::string settingsFile() const { return scratch.file("config/Zelvar/vnx7.zcxs"); }

    // The README's run command, in the work folder.
    bool runCommand(ProgramProcess& process, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {"bash", std::string(VNX_SOURCE_DIR) + "/scripts/run.sh"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return process.start(argv, scratch.file("work"), environment);
    }

    // A program of the build (app/vnx7, tools/vnx7-sim) in the folder.
    bool program(ProgramProcess& process, const std::string& name, const std::vector<std::string>& arguments,
                 const std::string& folder)
    {
        std::vector<std::string> argv = {std::string(VNX_PROGRAM_BUILD_DIR) + "/" + name};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return process.start(argv, folder, environment);
    }

    // The one shown main window, once the program has put it up.
    unsigned long waitForMainWindow()
    {
        std::vector<unsigned long> windows;
        waitFor([&] { return !(windows = probe.findShownWindows(kTitle)).empty(); }, std::chrono::seconds(60));
        return windows.size() == 1 ? windows.front() : 0;
    }

    // Answers the question the window asks when units come (Return: restart
    // the preset) or go (Escape), as a person at the keyboard does, if it
    // shows one now; how many it answered.
    int answerUnitQuestions()
    {
        int answered = 0;
        const std::pair<const char*, const char*> questions[] = {{"New unit detected", "Return"},
                                                                 {"New units detected", "Return"},
                                                                 {"Unit removed", "Escape"},
                                                                 {"Units removed", "Escape"}};
        for (const auto& [title, key] : questions) {
            if (probe.findShownWindows(title).empty())
                continue;
            ProgramProcess pressing;
            if (program(pressing, "tools/vnx7-key", {title, key, "--timeout", "30000"}, scratch.file("work")) &&
                pressing.wait(std::chrono::seconds(60)) == 0)
                ++answered;
        }
        return answered;
    }

    StringListTests::ScratchFolder scratch;
    XWindowProbe probe;
    std::map<std::string, std::string> environment;
};

} // namespace AppTesting
