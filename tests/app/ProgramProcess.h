#pragma once

// The program (or the run script) as a separate process: started with its
// own environment and working folder, waited for, or asked to end.

#include "tests/platform/ChildProcess.h"

namespace AppTesting {

using ProgramProcess = ProcessTesting::ChildProcess;

} // namespace AppTesting
