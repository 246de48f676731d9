#pragma once

// The windowed program inside a test process: the application object with its
// main window, master and panel, over the simulated MIDI world, with the
// user's folders in a scratch folder, boxes answered from a script, and the
// program's quit noted instead of ending the message loop.

#include "ScriptedUserDialogs.h"

#include "app/ErrorDialog.h"
#include "app/HandOverQueue.h"
#include "app/JUCECorvaneApplication.h"
#include "app/VNXPanel.h"
#include "app/VNXWindow.h"
#include "app/core/TCXMaster.h"
#include "app/core/TOnShowMessage.h"
#include "foundation/TIniFile.h"
#include "tests/foundation/ScratchFolder.h"

#include "GuiTestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace AppTesting {

using StringListTests::ScratchFolder;

// A project whose one preset turns controller 7 into note 3C (the master's
// sample), named for telling projects apart.
inline std::string projectText(const std::string& presetName = "Main")
{
    return "[Project]\nVersion=2\n\n[Preset.0]\nName=" + presetName +
           "\nActive=1\nName0=volume to note\nIncoming0=MID1B007pp\nOutgoing0=MID1903Cpp\n"
           "Options0=Actv01Stop01OutO00\n";
}

// Every log line of the master, passed on to the panel as usual.
class LogTap : public Tr::TOnShowMessage {
public:
    explicit LogTap(Tr::TOnShowMessage* next) : next(next) {}
    void showMessage(const Tr::TString& text, int level) override
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            lines.emplace_back(text.c_str());
        }
        if (onLine)
            onLine(text.c_str());
        if (next != nullptr)
            next->showMessage(text, level);
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> hold(lock);
        return lines;
    }
    std::function<void(const std::string&)> onLine;

private:
    Tr::TOnShowMessage* next;
    std::mutex lock;
    std::vector<std::string> lines;
};

class ProgramFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.ok());
        for (const char* folder : {"home", "config", "run", "documents"})
            ASSERT_EQ(mkdir(scratch.file(folder).c_str(), 0700), 0);
        setenv("HOME", scratch.file("home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", scratch.file("config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", scratch.file("run").c_str(), 1);
        setenv("XDG_DOCUMENTS_DIR", scratch.file("documents").c_str(), 1);
        settingsFile = scratch.file("settings.zcxs");
        Tr::ZWindow::setQuitHandler([this] { ++quitRequests; });
    }

    void TearDown() override { stop(); }

    // Runs the application's start with these arguments (the settings file
    // of the fixture is added in front unless told otherwise).
    void start(const std::vector<std::string>& arguments = {}, bool withSettingsFile = true)
    {
        Tr::TStringList list;
        if (withSettingsFile) {
            list.add("-settings");
            list.add(settingsFile.c_str());
        }
        for (const std::string& argument : arguments)
            list.add(argument.c_str());
        app = std::make_unique<Tr::JUCECorvaneApplication>(&handOvers, list);
        app->initialise(juce::String());
    }

    bool activate() { return VnxTest::runMessageLoopUntil([this] { return window() != nullptr && window()->isActivated(); }); }

    // The application's end: the window and with it panel and master go.
    void stop()
    {
        if (app != nullptr) {
            app->shutdown();
            app.reset();
        }
    }

    Tr::VNXWindow* window() const { return app != nullptr ? app->getMainWindow() : nullptr; }
    Tr::VNXPanel* panel() const
    {
        return window() != nullptr ? dynamic_cast<Tr::VNXPanel*>(window()->getContentPanel()) : nullptr;
    }
    static Tr::TCXMaster* master() { return Tr::TCXMaster::isAlive() ? Tr::TCXMaster::getInstance() : nullptr; }

    // A project file in the scratch folder; its full path.
    std::string writeProject(const std::string& name, const std::string& presetName = "Main")
    {
        const std::string path = scratch.file(name);
        ScratchFolder::write(path, projectText(presetName));
        return path;
    }

    std::string settingsText() const { return ScratchFolder::read(settingsFile); }

    // The error dialog's log.
    juce::String errorLog() const
    {
        return panel() != nullptr ? panel()->getErrorDialog()->getLogText() : juce::String();
    }

    // Lets the message loop run for a while (for checking that something does NOT happen).
    static void idle(int milliseconds) { VnxTest::runMessageLoopUntil([] { return false; }, milliseconds); }

    ScratchFolder scratch;
    std::string settingsFile;
    VnxTest::ScriptedUserDialogs dialogs;
    Tr::HandOverQueue handOvers;
    std::unique_ptr<Tr::JUCECorvaneApplication> app;
    int quitRequests = 0;
};

// The program started without arguments and activated.
class ActivatedProgramFixture : public ProgramFixture {
protected:
    void SetUp() override
    {
        ProgramFixture::SetUp();
        start();
        ASSERT_NE(panel(), nullptr);
        ASSERT_TRUE(activate());
    }
};

} // namespace AppTesting
