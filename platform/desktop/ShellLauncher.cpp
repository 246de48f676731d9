#include "platform/desktop/ShellLauncher.h"

#include "platform/winbase/CommandLineSplit.h"
#include "platform/desktop/OutputSink.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform {

namespace {

struct LauncherState {
    std::mutex lock;
    std::condition_variable childEnded;
    int running = 0;
    std::string opener = "xdg-open";
};

// Reaper threads may still finish while static objects are destroyed, so the
// state is never deleted.
LauncherState& state()
{
    static LauncherState* const s = new LauncherState();
    return *s;
}

bool hasControlCharacter(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p < 32 || *p == 127)
            return true;
    }
    return false;
}

std::string withoutEnclosingQuotes(const char* file)
{
    std::string name(file);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    return name;
}

intptr_t codeForSpawnError(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return SE_ERR_FNF;
    case EACCES:
    case EPERM:
        return SE_ERR_ACCESSDENIED;
    case ENOEXEC:
        return ERROR_BAD_FORMAT;
    default:
        return SE_ERR_OOM;
    }
}

void reapLater(pid_t pid)
{
    LauncherState& s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        ++s.running;
    }
    auto reap = [pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        LauncherState& st = state();
        std::lock_guard<std::mutex> guard(st.lock);
        --st.running;
        st.childEnded.notify_all();
    };
    try {
        std::thread(reap).detach();
    } catch (...) {
        // No thread for it: wait here rather than leave a zombie behind.
        reap();
    }
}

class SpawnSetup {
public:
    SpawnSetup() : ok_(posix_spawn_file_actions_init(&actions_) == 0 && posix_spawnattr_init(&attr_) == 0) {}
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool prepare(const std::string& directory)
    {
        if (!ok_)
            return false;
        if (posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0)
            return false;
        // Whatever we have open beyond the standard three stays with us.
        if (posix_spawn_file_actions_addclosefrom_np(&actions_, 3) != 0)
            return false;
        if (!directory.empty() && posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str()) != 0)
            return false;
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        return posix_spawnattr_setsigmask(&attr_, &none) == 0 && posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
               posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID) == 0;
    }

    int spawn(pid_t& pid, const std::string& program, const std::vector<std::string>& arguments, bool searchPath)
    {
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 1);
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        return searchPath ? posix_spawnp(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ)
                          : posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool ok_;
};

} // namespace

namespace {

intptr_t spawnChild(const std::string& program, const std::vector<std::string>& arguments, bool searchPath,
                    const std::string& folder)
{
    SpawnSetup setup;
    if (!setup.prepare(folder))
        return SE_ERR_OOM;
    pid_t pid = -1;
    const int error = setup.spawn(pid, program, arguments, searchPath);
    if (error != 0)
        return searchPath && error == ENOENT ? SE_ERR_NOASSOC : codeForSpawnError(error);
    reapLater(pid);
    return kShellOk;
}

std::string documentOpener()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().opener;
}

// A program (with mayRun) is started with the parameters as its arguments;
// anything else goes to the document opener.
intptr_t openFile(const char* file, const char* parameters, const char* directory, bool mayRun)
{
    if (file == nullptr)
        return SE_ERR_FNF;
    const char* params = parameters != nullptr ? parameters : "";
    const std::string folder = directory != nullptr ? directory : "";
    if (hasControlCharacter(file) || hasControlCharacter(params) || hasControlCharacter(folder.c_str()))
        return SE_ERR_FNF;
    const std::string name = withoutEnclosingQuotes(file);
    if (name.empty())
        return SE_ERR_FNF;

    struct stat info {};
    if (stat(name.c_str(), &info) != 0)
        return codeForSpawnError(errno);

    if (mayRun && S_ISREG(info.st_mode) && access(name.c_str(), X_OK) == 0) {
        std::vector<std::string> arguments{name};
        for (std::string& a : splitCommandLineArguments(params))
            arguments.push_back(std::move(a));
        return spawnChild(name, arguments, /*searchPath*/ false, folder);
    }
    const std::string opener = documentOpener();
    return spawnChild(opener, {opener, name}, /*searchPath*/ true, folder);
}

} // namespace

intptr_t shellOpen(const char* file, const char* parameters, const char* directory)
{
    return openFile(file, parameters, directory, /*mayRun*/ true);
}

intptr_t shellOpenDocument(const char* file)
{
    return openFile(file, nullptr, nullptr, /*mayRun*/ false);
}

std::string shellOpenProblem(intptr_t result)
{
    switch (result) {
    case kShellOk: return {};
    case SE_ERR_NOASSOC:
        return "no program opens documents here: '" + documentOpener() + "' was not found (it comes with xdg-utils)";
    case SE_ERR_FNF: return "the file was not found";
    case SE_ERR_ACCESSDENIED: return "access was denied";
    case ERROR_BAD_FORMAT: return "the program is not in a format that can be started";
    default: return "the program could not be started";
    }
}

int runningShellChildren()
{
    LauncherState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.running;
}

bool waitForShellChildren(int timeoutMs)
{
    LauncherState& s = state();
    std::unique_lock<std::mutex> guard(s.lock);
    return s.childEnded.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&s] { return s.running == 0; });
}

std::string setDocumentOpener(const std::string& program)
{
    LauncherState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::string previous = s.opener;
    s.opener = program;
    return previous;
}

} // namespace Platform
