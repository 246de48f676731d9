#pragma once

// A JACK server of this test process alone: jackd with the dummy driver under
// a name of its own, started at the first test that asks for it and ended by
// its process id when the process ends (or with it, however it ends).
// JACK_DEFAULT_SERVER names the shared one, so every client of the process
// (the program's and the tests' own) reaches it.
//
// The tests' server is synchronous: a cycle waits for every client (up to a
// timeout), so a client that a loaded machine makes late is not skipped,
// which would lose or repeat a cycle of its MIDI; tests see the bridge, not
// xruns. A benchmark makes a server of its own that runs as JACK runs by
// default, where a late client is an xrun.

#include "platform/host/JackLibrary.h"
#include "tests/platform/ChildProcess.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <unistd.h>

namespace JackTesting {

class JackTestServer {
public:
    // The process's own, which JACK_DEFAULT_SERVER names from its start on.
    static JackTestServer& shared()
    {
        static JackTestServer& server = *[] {
            static JackTestServer made(true);
            if (made.running())
                setenv("JACK_DEFAULT_SERVER", made.name().c_str(), 1);
            return &made;
        }();
        return server;
    }

    struct Options {
        bool synchronous = true;
        // Real-time scheduling for the server and its clients' process
        // threads (JACK goes on without it where the machine refuses it).
        bool realTime = false;
        std::uint32_t periodFrames = 256;
    };

    // Another one, for a benchmark or a test that ends its server; nothing
    // names it to clients but its name.
    explicit JackTestServer(bool synchronous) : JackTestServer(Options{synchronous}) {}
    explicit JackTestServer(Options options) : options(options) { start(); }

    bool installed() const { return jackdFound; }
    // Whether a server can be started here at all.
    static bool available() { return onPath("jackd") && onPath("setpriv"); }
    static constexpr const char* kMissing =
        "jackd (or setpriv) is not installed: scripts/install-deps.sh installs jackd2 and util-linux";
    bool running() const { return started; }
    const std::string& name() const { return serverName; }
    const std::string& failure() const { return why; }
    const Platform::JackLibrary* library() const { return jack; }

    // Whether a client can reach the server now.
    bool reachable() const
    {
        jack_status_t status{};
        // Named for this process: JACK wants clients that open at the same
        // moment to differ in name even on different servers.
        const std::string name = "vnx7-probe-" + std::to_string(getpid());
        jack_client_t* probe = jack->client_open(name.c_str(),
                                                 static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                                 &status, serverName.c_str());
        if (probe == nullptr)
            return false;
        jack->client_close(probe);
        return true;
    }

    // Stops and resumes the server's process: no cycle runs meanwhile (and
    // no request to the server is answered: a test makes none).
    void pause() const { kill(jackd->processId(), SIGSTOP); }
    void resume() const { kill(jackd->processId(), SIGCONT); }

    // Ends the server, as a person who stops JACK does.
    void stop()
    {
        if (jackd) {
            jackd->terminate();
            jackd->wait(std::chrono::seconds(10)); // then the process is killed
        }
        jackd.reset();
        started = false;
    }

    // Starts it again under the same name after stop(), as a person who
    // restarts JACK does; whether it runs.
    bool restart()
    {
        stop();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!started && std::chrono::steady_clock::now() < deadline) {
            started = startOne(deadline);
            if (!started)
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return started;
    }

    ~JackTestServer() { stop(); }

private:
    void start()
    {
        jackdFound = available();
        if (!jackdFound)
            return;
        jack = Platform::JackLibrary::load(why);
        if (jack == nullptr)
            return;
        // A slow machine, or many servers at once (JACK keeps a small table
        // of them), may need a few tries.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        static std::atomic<int> made{0};
        const int instance = ++made;
        for (int attempt = 1; std::chrono::steady_clock::now() < deadline; ++attempt) {
            serverName = "vnx7-test-" + std::to_string(getpid()) + "-" + std::to_string(instance) + "-" +
                         std::to_string(attempt);
            if (startOne(deadline)) {
                started = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    bool startOne(std::chrono::steady_clock::time_point deadline)
    {
        jackd = std::make_unique<ProcessTesting::ChildProcess>();
        // A test process that is killed (a time-out) takes its server with
        // it. Ended so, the server still takes itself out of JACK's table of
        // servers, which has room for eight: one killed outright stays there
        // for good, and eight such keep every JACK server of the machine from
        // starting.
        std::vector<std::string> command = {"setpriv", "--pdeathsig", "TERM", "--", "jackd",
                                            options.realTime ? "--realtime" : "--no-realtime", "-n", serverName};
        if (options.synchronous)
            command.insert(command.end(), {"--sync", "--timeout", "5000"});
        command.insert(command.end(),
                       {"-d", "dummy", "-r", "48000", "-p", std::to_string(options.periodFrames)});
        if (!jackd->start(command,
                          {{"JACK_NO_AUDIO_RESERVATION", "1"}})) {
            why = "jackd could not be started";
            jackd.reset();
            return false;
        }
        while (std::chrono::steady_clock::now() < deadline && jackd->isRunning()) {
            if (reachable())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        why = "jackd -n " + serverName + " did not come up:\n" + jackd->errors();
        jackd->terminate();
        jackd->wait(std::chrono::seconds(10));
        jackd.reset();
        return false;
    }

public:
    // Whether a program of that name is on PATH.
    static bool onPath(const std::string& program)
    {
        const char* path = std::getenv("PATH");
        std::string folders = path != nullptr ? path : "/usr/bin:/bin";
        std::size_t from = 0;
        while (from <= folders.size()) {
            const std::size_t to = std::min(folders.find(':', from), folders.size());
            const std::string candidate = folders.substr(from, to - from) + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0)
                return true;
            from = to + 1;
        }
        return false;
    }

private:
    const Options options;
    bool jackdFound = false;
    bool started = false;
    std::string serverName;
    std::string why;
    const Platform::JackLibrary* jack = nullptr;
    std::unique_ptr<ProcessTesting::ChildProcess> jackd;
};

} // namespace JackTesting
