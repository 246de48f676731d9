#pragma once

// The system asking the program to end (a terminal's interrupt, a session's
// or service manager's terminate): noted by a signal handler and looked at
// by the program's message loop, which then quits as the close button does.

namespace Platform {

// Catches SIGINT, SIGTERM and SIGHUP from now on.
void watchQuitSignals();
// True once such a signal came.
bool quitSignalled();
// Forgets it (tests).
void clearQuitSignal();

} // namespace Platform
