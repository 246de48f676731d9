#pragma once

// How long a test waits for something the program is bound to do: an event,
// a state, a message, another process. Generous enough for a loaded machine
// ten times slower than a quiet one; a wait whose condition comes true returns
// at once, so only a failing test pays it. A test that checks that something
// does NOT happen waits a short time of its own instead.

#include <chrono>

namespace TestDeadlines {

constexpr std::chrono::milliseconds kEventDeadline = std::chrono::seconds(30);

} // namespace TestDeadlines
