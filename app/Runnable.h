#pragma once

#include <cstdint>

namespace Tr {

// Work handed to the message thread with two numbers (see JuceUtilsInternalUpdater).
class Runnable {
public:
    virtual ~Runnable() = default;
    virtual void run(int32_t first, int32_t second) = 0;
};

} // namespace Tr
