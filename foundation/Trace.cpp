/*
 * Builds developer trace lines and writes them to standard error. trace expands its arguments into
 * a fixed buffer and hands the text to traceWrite, which puts elapsed milliseconds and a hash of
 * the thread id in front.
 */
#include "foundation/Trace.h"

#include "foundation/Clock.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace Tr {

namespace {

constexpr int kMaxText = 1999;

bool traceEnabled()
{
    // Read anew on each call; an empty value counts as off.
    const char* value = std::getenv("VNX_TRACE");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

} // namespace

void trace(int level, const char* format, ...)
{
    if (!traceEnabled() || format == nullptr)
        return;
    char text[kMaxText + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    traceWrite(level, text);
}

void traceWrite(int level, const char* text)
{
    if (!traceEnabled())
        return;
    // The prefix shares this room, so a text near 1999 characters loses its end.
    char line[kMaxText + 1];
    const void* threadId =
        reinterpret_cast<const void*>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    std::snprintf(line, sizeof line, "%u-%p: %s%s", static_cast<unsigned>(getElapsedMillis()), threadId,
                  level == 2 ? "ERROR: " : "", text != nullptr ? text : "");
    std::fprintf(stderr, "%s\n", line);
}

} // namespace Tr
