#pragma once

// Reading what the argument-dump helper program (helpers/ArgvDump.c) wrote.
// Header-only, so the engine tests can use it too.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace VnxTest {

struct ArgvRecord {
    int descriptors = -1; // open descriptors above 2 the program started with
    std::vector<std::string> arguments;
};

inline std::vector<ArgvRecord> readArgvRecords(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string data = buffer.str();
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\0', start);
        if (end == std::string::npos)
            end = data.size();
        pieces.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    std::vector<ArgvRecord> records;
    for (size_t i = 0; i < pieces.size();) {
        int count = 0;
        int fds = -1;
        if (std::sscanf(pieces[i].c_str(), "ARGV %d FDS %d", &count, &fds) != 2 || count < 0)
            break;
        ArgvRecord r;
        r.descriptors = fds;
        ++i;
        for (int k = 0; k < count && i < pieces.size(); ++k, ++i)
            r.arguments.push_back(pieces[i]);
        records.push_back(r);
    }
    return records;
}

// Polls until the file holds at least count records (or the time is up).
inline std::vector<ArgvRecord> waitForArgvRecords(const std::string& path, size_t count, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::vector<ArgvRecord> records = readArgvRecords(path);
        if (records.size() >= count || std::chrono::steady_clock::now() >= end)
            return records;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A fresh private folder under the system's temporary folder.
inline std::string makeTempFolder()
{
    char pattern[] = "/tmp/vnx-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made != nullptr ? std::string(made) : std::string();
}

} // namespace VnxTest
