#pragma once

// PipeWire of one test alone, as the JACK server its clients reach through
// PipeWire's own JACK library: the daemon with its stock configuration,
// headless (no D-Bus, no session manager, no display) in a private runtime
// folder, ended by its process id (or with the test process, however that
// ends). Clients find it through PIPEWIRE_RUNTIME_DIR, which a test sets for
// itself (nameFor) and for the programs it starts.

#include "platform/host/JackLibrary.h"
#include "tests/platform/ChildProcess.h"
#include "tests/foundation/TestDeadlines.h"
#include "tests/platform/host/JackTestServer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

namespace JackTesting {

class PipeWireTestServer {
public:
    static constexpr const char* kMissing =
        "PipeWire's JACK (pipewire, pw-jack) is not installed: scripts/install-deps.sh installs pipewire and "
        "pipewire-jack";
    static bool installed() { return JackTestServer::onPath("pipewire") && JackTestServer::onPath("pw-jack"); }

    PipeWireTestServer()
    {
        char folder[] = "/tmp/vnx7-pw-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            why = "no private runtime folder could be made";
            return;
        }
        runtime = folder;
        libraryFolder = findLibraryFolder();
        if (libraryFolder.empty()) {
            why = "pw-jack names no folder of PipeWire's JACK library";
            return;
        }
        jack = loadOnce(libraryFolder, why);
        if (jack == nullptr)
            return;
        setenv("PIPEWIRE_RUNTIME_DIR", runtime.c_str(), 1);
        start();
    }

    ~PipeWireTestServer()
    {
        stop();
        std::error_code ignored;
        if (!runtime.empty())
            std::filesystem::remove_all(runtime, ignored);
    }

    PipeWireTestServer(const PipeWireTestServer&) = delete;
    PipeWireTestServer& operator=(const PipeWireTestServer&) = delete;

    bool running() const { return started; }
    const std::string& failure() const { return why; }
    // PipeWire's JACK library, loaded in this process.
    const Platform::JackLibrary* library() const { return jack; }
    // What a program started by the test needs in its environment to be a
    // client of this PipeWire, as pw-jack starts it.
    std::map<std::string, std::string> clientEnvironment() const
    {
        const char* before = std::getenv("LD_LIBRARY_PATH");
        return {{"PIPEWIRE_RUNTIME_DIR", runtime},
                {"LD_LIBRARY_PATH", libraryFolder + (before != nullptr && *before != '\0' ? ":" + std::string(before) : "")}};
    }

    void stop()
    {
        if (daemon) {
            daemon->terminate();
            daemon->wait(std::chrono::seconds(10)); // then it is killed
        }
        daemon.reset();
        started = false;
    }

    bool restart()
    {
        stop();
        start();
        return started;
    }

private:
    // Loaded once per process and kept, as the program keeps its library.
    static const Platform::JackLibrary* loadOnce(const std::string& folder, std::string& whyNot)
    {
        static std::string failure;
        static const Platform::JackLibrary* const loaded =
            Platform::JackLibrary::loadFrom((folder + "/" + Platform::JackLibrary::kFileName).c_str(), failure);
        whyNot = failure;
        return loaded;
    }

    // The folder that pw-jack puts first on LD_LIBRARY_PATH (the loader
    // expands its ${LIB}, and so does dlopen).
    static std::string findLibraryFolder()
    {
        ProcessTesting::ChildProcess printer;
        if (!printer.start({"pw-jack", "printenv", "LD_LIBRARY_PATH"}, {{"LD_LIBRARY_PATH", ""}}) ||
            printer.wait(std::chrono::seconds(30)) != 0)
            return "";
        std::string line = printer.output();
        line = line.substr(0, line.find_first_of(":\n"));
        return line;
    }

    void start()
    {
        daemon = std::make_unique<ProcessTesting::ChildProcess>();
        const std::string noBus = "unix:path=" + runtime + "/no-bus";
        if (!daemon->start({"setpriv", "--pdeathsig", "KILL", "--", "pipewire"},
                           {{"XDG_RUNTIME_DIR", runtime},
                            {"PIPEWIRE_RUNTIME_DIR", runtime},
                            {"DBUS_SESSION_BUS_ADDRESS", noBus},
                            {"DISPLAY", ""},
                            {"LD_LIBRARY_PATH", ""}})) {
            why = "pipewire could not be started";
            daemon.reset();
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + TestDeadlines::kEventDeadline;
        while (std::chrono::steady_clock::now() < deadline && daemon->isRunning()) {
            if (reachable()) {
                started = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why = "pipewire did not come up:\n" + daemon->errors();
        stop();
    }

    bool reachable() const
    {
        if (!std::filesystem::exists(runtime + "/pipewire-0"))
            return false;
        jack_status_t status{};
        const std::string name = "vnx7-probe-" + std::to_string(getpid());
        jack_client_t* probe = jack->client_open(name.c_str(), JackNoStartServer, &status);
        if (probe == nullptr)
            return false;
        jack->client_close(probe);
        return true;
    }

    bool started = false;
    std::string why;
    std::string runtime;
    std::string libraryFolder;
    const Platform::JackLibrary* jack = nullptr;
    std::unique_ptr<ProcessTesting::ChildProcess> daemon;
};

} // namespace JackTesting
