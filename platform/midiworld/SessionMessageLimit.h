#pragma once

#include <cstddef>

namespace Platform {

// A program runs for days: while it runs on a machine (simulated or real),
// every output of the device world and every virtual port's From side keeps
// only its most recent messages (a watch or a driver reads them as they
// come), where tests of the world keep all. For the life of this object; the
// limits kept before come back when it goes. Make it before anything is
// plugged.
class SessionMessageLimit {
public:
    static constexpr std::size_t kMessagesKeptPerPort = 4096;

    SessionMessageLimit();
    ~SessionMessageLimit();

    SessionMessageLimit(const SessionMessageLimit&) = delete;
    SessionMessageLimit& operator=(const SessionMessageLimit&) = delete;

private:
    std::size_t outputsBefore;
    std::size_t virtualBefore;
};

} // namespace Platform
