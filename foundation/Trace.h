#pragma once

namespace Tr {

// Developer trace. Lines go to the standard error stream, and only when the
// environment variable VNX_TRACE is set to something other than "0"; without
// it tracing costs one check.
//   level 0..3; level 2 lines start with "ERROR: ".
void trace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void traceWrite(int level, const char* text);

} // namespace Tr
