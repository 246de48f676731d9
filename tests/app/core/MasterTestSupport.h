#pragma once

// The master under test: a TCXMaster with scripted answers to its questions,
// a recording message target and a recording listener, over the simulated
// MIDI world and a scratch folder that stands in for the program's folder
// and the user's configuration folders.

#include "app/core/CXMasterListener.h"
#include "app/core/TCXMaster.h"
#include "app/core/TOnShowMessage.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/TIniFile.h"
#include "foundation/TStringList.h"
#include "midi/TMidiAliasList.h"
#include "platform/midiworld/MidiWorld.h"
#include "platform/win/UserDialogs.h"
#include "platform/midiworld/VirtualMidiBus.h"
#include "tests/foundation/EnvVar.h"
#include "tests/foundation/ScratchFolder.h"
#include "tests/foundation/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace MasterTesting {

// Hands out what a recorder collected so far and starts it afresh.
template <typename T>
std::vector<T> takeAll(std::mutex& mutex, std::vector<T>& collected)
{
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<T> out;
    out.swap(collected);
    return out;
}

// A file of the tests' data folder.
inline std::string dataFile(const std::string& name)
{
    std::ifstream in(std::string(VNX_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One line that reached the message target.
struct Line {
    std::string text;
    int level;
    bool operator==(const Line& other) const { return text == other.text && level == other.level; }
};

inline void PrintTo(const Line& line, std::ostream* os)
{
    *os << "{\"" << line.text << "\", " << line.level << "}";
}

class RecordingTarget : public Tr::TOnShowMessage {
public:
    void showMessage(const Tr::TString& text, int level) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back({text.c_str(), level});
    }
    std::vector<Line> all() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }
    std::vector<Line> take() { return takeAll(mutex, lines); }
    // The texts of the lines of one level.
    std::vector<std::string> texts(int level) const
    {
        std::vector<std::string> out;
        for (const Line& line : all()) {
            if (line.level == level)
                out.push_back(line.text);
        }
        return out;
    }
    bool contains(const std::string& text) const
    {
        for (const Line& line : all()) {
            if (line.text == text)
                return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex;
    std::vector<Line> lines;
};

// The master with its three boxes answered from a script: confirm says yes
// unless told otherwise.
class TestMaster : public Tr::TCXMaster {
public:
    struct Box {
        std::string kind; // "confirm", "information" or "error"
        std::string text;
        bool operator==(const Box& other) const { return kind == other.kind && text == other.text; }
    };

    bool confirm(const Tr::TString& text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        boxes.push_back({"confirm", text.c_str()});
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void showInformation(const Tr::TString& text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        boxes.push_back({"information", text.c_str()});
    }
    void showError(const Tr::TString& text) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        boxes.push_back({"error", text.c_str()});
    }
    std::vector<Box> takeBoxes() { return takeAll(mutex, boxes); }

    // The settings source, as the window-side master sets it.
    void useSettingsSource(const Tr::TString& path) { setSettingsSource(path); }

    std::mutex mutex;
    std::deque<bool> answers;
    std::vector<Box> boxes;
};

inline void PrintTo(const TestMaster::Box& box, std::ostream* os)
{
    *os << "{" << box.kind << ": \"" << box.text << "\"}";
}

// Notes every notification as a text ("projectLoading <file>", ...) with the
// master's state at that moment, and can act on some of them.
class RecordingListener : public Tr::CXMasterListener {
public:
    explicit RecordingListener(std::string listenerName = std::string()) : name(std::move(listenerName)) {}

    void masterStarted() override { note("masterStarted"); }
    void handleArguments(Tr::TStringList& arguments) override
    {
        std::string text = "handleArguments";
        for (int i = 0; i < arguments.count(); ++i)
            text += std::string(" ") + arguments.at(i).c_str();
        note(text);
        // Takes its own options, as the panel does with "-dummy" and "-autoload".
        for (int i = arguments.count() - 1; i >= 0; --i) {
            for (const std::string& own : ownOptions) {
                if (own == arguments.at(i).c_str()) {
                    arguments.removeAt(i);
                    break;
                }
            }
        }
    }
    void loadSettings(Tr::TIniFile& settings) override
    {
        note("loadSettings");
        if (throwOnRead)
            throw Tr::Exception("bad value");
        if (!key.empty())
            readValue = settings.readString(section.c_str(), key.c_str(), "").c_str();
    }
    void settingsLoaded() override { note("settingsLoaded"); }
    void activating() override { note("activating"); }
    void activated() override { note("activated"); }
    void projectLoading(const Tr::TString& file) override { note(std::string("projectLoading ") + file.c_str()); }
    void projectLoaded(const Tr::TString& file) override { note(std::string("projectLoaded ") + file.c_str()); }
    void projectRestarted(const Tr::TString& file) override
    {
        note(std::string("projectRestarted ") + file.c_str());
    }
    void projectClosed() override { note("projectClosed"); }
    void aliasPortsOpened(Tr::TMidiAliasList& missing) override
    {
        std::string text = "aliasPortsOpened";
        for (int i = 0; i < missing.count; ++i)
            text += std::string(" ") + missing.at(i)->getName().c_str();
        note(text);
    }
    void saveSettings(Tr::TIniFile& settings) override
    {
        note("saveSettings");
        if (!key.empty())
            settings.writeString(section.c_str(), key.c_str(), writeValue.c_str());
    }
    void settingsSaved() override { note("settingsSaved"); }
    void shuttingDown() override { note("shuttingDown"); }
    void shutDown() override { note("shutDown"); }

    std::vector<std::string> take() { return takeAll(mutex, events); }
    std::vector<int> takeStates() { return takeAll(mutex, states); }

    std::string name;
    std::vector<std::string> ownOptions;
    bool throwOnRead = false;
    // A settings key of this listener's own (none when key is empty).
    std::string section = "Current";
    std::string key;
    std::string readValue;
    std::string writeValue;
    // Called after each notification was noted.
    std::function<void(const std::string&)> onEvent;

private:
    void note(const std::string& event)
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            events.push_back(name.empty() ? event : name + ": " + event);
            states.push_back(Tr::TCXMaster::isAlive() ? Tr::TCXMaster::getInstance()->getState() : -1);
        }
        if (onEvent)
            onEvent(event);
    }

    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<int> states;
};

// Moves the clock on, past the port layers' listing caches, so the next rescan
// reads the devices again (as the rescan after a device change does).
// The arguments as the master stores them: one entry per argument.
inline Tr::TStringList argumentList(const std::vector<std::string>& arguments)
{
    Tr::TStringList list;
    for (const std::string& argument : arguments)
        list.add(argument.c_str());
    return list;
}

inline void advanceClock()
{
    static std::uint32_t offset = 0;
    offset += 5000;
    Tr::setElapsedMillisOffset(offset);
}

using FoundationTesting::EnvVar;

// Every box of the virtual-port set-up and the platform is answered "cancel".
class SilentDialogs : public Platform::UserDialogs {
public:
    SilentDialogs() { Platform::setUserDialogs(this); }
    ~SilentDialogs() override { Platform::setUserDialogs(nullptr); }
    void showMessage(Platform::DialogIcon, const std::string&, const std::string&, const std::string&) override {}
    bool askOkCancel(Platform::DialogIcon, const std::string&, const std::string&, const std::string&,
                     const std::string&) override
    {
        return false;
    }
    int askYesNoCancel(Platform::DialogIcon, const std::string&, const std::string&) override
    {
        return Platform::kAnswerCancel;
    }
};

// A scratch folder holding the program ("bin/VNX7") and the user's
// configuration folders (XDG_CONFIG_HOME and the machine's XDG_CONFIG_DIRS),
// a fresh simulated MIDI world and virtual bus, and the test master as the
// process-wide master. Every test runs in its own process, so the singletons
// that the master deletes at its end are new for each test.
class MasterFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.ok());
        std::filesystem::create_directories(binFolder());
        std::filesystem::create_directories(configHome());
        std::filesystem::create_directories(machineConfig());
        world.reset();
        Platform::VirtualMidiBus::instance().reset();
        Tr::setMasterCreator([]() -> Tr::TCXMaster* { return new TestMaster(); });
        Tr::TCXMaster::setProgramFileName(programFile().c_str());
    }

    void TearDown() override
    {
        Tr::TCXMaster::destroyInstance();
        world.reset();
    }

    // Makes the master (the first use), registers the listener and sets the target.
    TestMaster& makeMaster(const std::vector<std::string>& arguments = {})
    {
        master = static_cast<TestMaster*>(Tr::TCXMaster::getInstance());
        Tr::TCXMaster::addListener(&listener);
        master->storeArguments(argumentList(arguments));
        master->setMessageTarget(&target);
        return *master;
    }

    // Start, arguments and settings, as the panel's start runs them.
    TestMaster& startMaster(const std::vector<std::string>& arguments = {})
    {
        makeMaster(arguments);
        master->start();
        master->processArguments();
        if (!master->isCloseRequested())
            master->loadSettings();
        return *master;
    }

    std::string binFolder() const { return scratch.file("bin"); }
    std::string programFile() const { return scratch.file("bin/VNX7"); }
    std::string configHome() const { return scratch.file("config"); }
    std::string machineConfig() const { return scratch.file("xdg"); }
    std::string zelvarSettings() const { return configHome() + "/Zelvar/VNX7.zcxs"; }

    // Writes a file of the scratch folder (folders made as needed).
    std::string writeFile(const std::string& relativePath, const std::string& text) const
    {
        const std::string path = scratch.file(relativePath);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        StringListTests::ScratchFolder::write(path, text);
        return path;
    }
    static std::string readFile(const std::string& path) { return StringListTests::ScratchFolder::read(path); }
    static bool exists(const std::string& path) { return std::filesystem::exists(path); }

    StringListTests::ScratchFolder scratch;
    EnvVar configHomeEnv{"XDG_CONFIG_HOME", scratch.file("config")};
    EnvVar configDirsEnv{"XDG_CONFIG_DIRS", scratch.file("xdg")};
    SilentDialogs dialogs;
    Platform::MidiWorld& world = Platform::MidiWorld::instance();
    RecordingTarget target;
    RecordingListener listener;
    TestMaster* master = nullptr;
};

// The master started and active over a small world: "Ctrl In" plays into a
// project that turns controller 7 into note 0x3C on "Synth Out"; "Other Out"
// is there too. The project's ports are open.
class RoadFixture : public MasterFixture {
protected:
    using Sent = Platform::MidiWorld::SentMessage;

    void plugDevices()
    {
        Platform::MidiWorld::DeviceSpec spec;
        spec.capsName = "Ctrl In";
        ctrlIn = world.plugInput(spec);
        spec.capsName = "Synth Out";
        synthOut = world.plugOutput(spec);
        spec.capsName = "Other Out";
        otherOut = world.plugOutput(spec);
        world.waitIdle();
    }

    std::string roadProject() { return writeFile("projects/road.zcxp", dataFile("road.zcxp")); }

    static Sent note(std::uint8_t velocity) { return Sent::shortMessage(0x90u | 0x3Cu << 8 | velocity << 16); }

    // Waits until the device has been sent count messages; what it was sent.
    std::vector<Sent> waitForSent(Platform::MidiWorld::DeviceId device, size_t count)
    {
        ThreadTestSupport::eventually([&] { return world.sentTo(device).size() >= count; });
        return world.sentTo(device);
    }

    Platform::MidiWorld::DeviceId ctrlIn = 0, synthOut = 0, otherOut = 0;
};

} // namespace MasterTesting
