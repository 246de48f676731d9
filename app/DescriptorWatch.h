#pragma once

// Runs a function on the message thread whenever a descriptor is readable:
// the toolkit's message loop sleeps on the descriptor with its own, so
// nothing has to look on a timer. The function must make the descriptor
// unreadable again (read it), or it runs again at once. Message thread only.

#include <functional>

namespace Tr {

class DescriptorWatch {
public:
    // A negative descriptor is not watched.
    DescriptorWatch(int descriptor, std::function<void()> whenReadable);
    ~DescriptorWatch();
    DescriptorWatch(const DescriptorWatch&) = delete;
    DescriptorWatch& operator=(const DescriptorWatch&) = delete;

    bool isWatching() const { return descriptor >= 0; }

private:
    int descriptor;
};

} // namespace Tr
