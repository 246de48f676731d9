// What the windowed program costs while nothing happens: the real program
// (app/vnx7), started on an X display of its own (Xvfb) with an empty
// settings folder, left to settle, then watched from outside for a while:
//
//   cpu_percent     CPU time of all its threads (the scheduler's count in
//                   nanoseconds, not sampled ticks), in percent of one core
//   wakeups_per_s   context switches of all its threads (voluntary and not)
//
// Idle/none: no MIDI system (VNX7_MIDI_BACKEND=none).
// Idle/jack: on a JACK server of its own (dummy driver, 48 kHz, 256 frames),
// beside an empty JACK client (a process callback that does nothing), which
// JACK wakes every cycle just the same:
//
//   empty_client_cpu_percent, empty_client_wakeups_per_s
//   cpu_vs_empty_client    the program's CPU over the empty client's
//
// The program measured: VNX7_IDLE_PROGRAM, else the one of this build.
// VNX7_IDLE_BEFORE names a second program (a build of the code before) that
// is measured the same way (Idle/none/before, Idle/jack/before), in the
// same invocation.
// VNX7_IDLE_SECONDS sets the watched time of a run (default 30 s),
// VNX7_IDLE_SETTLE the time from the start to the watching (default 15 s).

#include <benchmark/benchmark.h>

#include "tests/platform/ChildProcess.h"
#include "tests/platform/XvfbTestDisplay.h"
#include "tests/platform/host/JackTestServer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <csignal>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ProcessTesting::ChildProcess;

std::string environmentOr(const char* name, const std::string& otherwise)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : otherwise;
}

double watchedSeconds()
{
    return std::stod(environmentOr("VNX7_IDLE_SECONDS", "30"));
}

// CPU time (nanoseconds, the scheduler's own count) and context switches of
// all threads of a process.
struct ProcessUse {
    long long nanoseconds = 0;
    long long switches = 0;
};

ProcessUse useOf(pid_t pid)
{
    ProcessUse use;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr)
        return use;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = tasks + "/" + entry->d_name;
        std::ifstream schedstat(task + "/schedstat");
        long long onCpu = 0;
        if (schedstat >> onCpu)
            use.nanoseconds += onCpu;
        std::ifstream status(task + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.find("ctxt_switches:") != std::string::npos)
                use.switches += std::stoll(line.substr(line.find(':') + 1));
    }
    closedir(folder);
    return use;
}

struct Rates {
    double cpuPercent = 0;
    double wakeupsPerSecond = 0;
};

Rates ratesBetween(const ProcessUse& before, const ProcessUse& after, double seconds)
{
    return {100.0 * static_cast<double>(after.nanoseconds - before.nanoseconds) / 1e9 / seconds,
            static_cast<double>(after.switches - before.switches) / seconds};
}

// A scratch home for one run, removed afterwards.
class ScratchHome {
public:
    ScratchHome()
    {
        char pattern[] = "/tmp/vnx7-idle-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path = pattern;
        for (const char* folder : {"/config", "/run"})
            mkdir((path + folder).c_str(), 0700);
    }
    ~ScratchHome()
    {
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

// This benchmark program, which also serves as the empty JACK client.
std::string selfPath()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

void markError(benchmark::State& state, const std::string& why)
{
    state.SkipWithError(why.c_str());
    for (auto _ : state) {
    }
}

// One watched run of the program; jackServer non-null runs it on JACK
// beside an empty client started from this benchmark program.
void runIdle(benchmark::State& state, const std::string& program, JackTesting::JackTestServer* jackServer)
{
    VnxTest::XvfbServer display;
    const std::string failure = display.start();
    if (!failure.empty())
        return markError(state, failure);
    ScratchHome home;
    std::map<std::string, std::string> environment = {{"DISPLAY", display.display()},
                                                      {"HOME", home.path},
                                                      {"XDG_CONFIG_HOME", home.path + "/config"},
                                                      {"XDG_RUNTIME_DIR", home.path + "/run"},
                                                      {"VNX7_SIM_WORLD", ""},
                                                      {"VNX7_MIDI_BACKEND", jackServer != nullptr ? "jack" : "none"}};
    ChildProcess emptyClient;
    if (jackServer != nullptr) {
        environment["JACK_DEFAULT_SERVER"] = jackServer->name();
        if (!emptyClient.start({selfPath(), "--empty-jack-client"}, home.path,
                               {{"JACK_DEFAULT_SERVER", jackServer->name()}}) ||
            !emptyClient.waitForOutput("client open", std::chrono::seconds(60)))
            return markError(state, "the empty JACK client did not open: " + emptyClient.errors());
    }
    ChildProcess running;
    if (!running.start({program}, home.path, environment))
        return markError(state, "cannot start " + program);
    // Start-up, the window and the activation are over well before this.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(environmentOr("VNX7_IDLE_SETTLE", "15"))));
    if (!running.isRunning())
        return markError(state, program + " ended: " + running.errors());

    const double seconds = watchedSeconds();
    for (auto _ : state) {
        const ProcessUse programBefore = useOf(running.processId());
        const ProcessUse clientBefore = jackServer != nullptr ? useOf(emptyClient.processId()) : ProcessUse{};
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Rates programRates = ratesBetween(programBefore, useOf(running.processId()), elapsed);
        state.SetIterationTime(elapsed);
        state.counters["cpu_percent"] = programRates.cpuPercent;
        state.counters["wakeups_per_s"] = programRates.wakeupsPerSecond;
        if (jackServer != nullptr) {
            const Rates clientRates = ratesBetween(clientBefore, useOf(emptyClient.processId()), elapsed);
            state.counters["empty_client_cpu_percent"] = clientRates.cpuPercent;
            state.counters["empty_client_wakeups_per_s"] = clientRates.wakeupsPerSecond;
            state.counters["cpu_vs_empty_client"] =
                clientRates.cpuPercent > 0 ? programRates.cpuPercent / clientRates.cpuPercent : 0;
        }
    }
    running.terminate();
    running.wait(std::chrono::seconds(60));
    emptyClient.terminate();
    emptyClient.wait(std::chrono::seconds(60));
}

std::string programNow()
{
    return environmentOr("VNX7_IDLE_PROGRAM", VNX_IDLE_PROGRAM);
}

void BM_IdleWithoutMidi(benchmark::State& state, std::string program)
{
    runIdle(state, program, nullptr);
}

void BM_IdleOnJack(benchmark::State& state, std::string program)
{
    JackTesting::JackTestServer server(false);
    if (!server.running())
        return markError(state, server.installed() ? server.failure() : JackTesting::JackTestServer::kMissing);
    runIdle(state, program, &server);
}

// --empty-jack-client: a JACK client whose process callback does nothing,
// until it is asked to end.
int onProcess(jack_nframes_t, void*)
{
    return 0;
}

int runEmptyJackClient()
{
    std::string why;
    const Platform::JackLibrary* jack = Platform::JackLibrary::load(why);
    if (jack == nullptr) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    jack_status_t status{};
    const std::string name = "empty-" + std::to_string(getpid());
    jack_client_t* client = jack->client_open(name.c_str(), JackNoStartServer, &status);
    if (client == nullptr || jack->set_process_callback(client, onProcess, nullptr) != 0 || jack->activate(client) != 0) {
        std::fprintf(stderr, "status %d\n", static_cast<int>(status));
        return 1;
    }
    std::printf("client open\n");
    std::fflush(stdout);
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    int signal = 0;
    sigwait(&ending, &signal);
    jack->client_close(client);
    return 0;
}

void registerAll()
{
    const std::string before = environmentOr("VNX7_IDLE_BEFORE", "");
    for (const auto& [name, program] : {std::pair<std::string, std::string>{"now", programNow()},
                                        std::pair<std::string, std::string>{"before", before}}) {
        if (program.empty())
            continue;
        benchmark::RegisterBenchmark(("Idle/none/" + name).c_str(), BM_IdleWithoutMidi, program)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark(("Idle/jack/" + name).c_str(), BM_IdleOnJack, program)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--empty-jack-client") == 0)
        return runEmptyJackClient();
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
