#pragma once

#include <string>
#include <vector>

// What one run of a program left behind.
struct ProgramRun {
    int exitCode = -1;  // -1 when it did not end normally
    std::string output; // stdout and stderr together

    // Runs argv[0] with the given arguments and the store folder in the
    // environment, and waits for it to end. Output is collected in `outputFile`.
    static ProgramRun run(const std::vector<std::string>& argv, const std::string& storeFolder,
                          const std::string& outputFile);
};
