#pragma once

// The command line both window tools take: <window title> <what> [--timeout MS].

#include <cstdlib>
#include <string>

namespace Tools {

struct WindowToolCommandLine {
    std::string title;
    std::string argument; // the key to press, the picture to write
    long timeoutMillis = 60000;

    // False for any other shape of command line, a time-out included that is
    // no whole number of milliseconds.
    bool read(int argc, char** argv)
    {
        if (argc != 3 && argc != 5)
            return false;
        title = argv[1];
        argument = argv[2];
        if (argc == 5) {
            char* end = nullptr;
            timeoutMillis = std::strtol(argv[4], &end, 10);
            if (std::string(argv[3]) != "--timeout" || end == argv[4] || *end != '\0' || timeoutMillis < 0)
                return false;
        }
        return true;
    }
};

} // namespace Tools
