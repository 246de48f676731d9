#pragma once

// The system asking the program to end (a terminal's interrupt, a session's
// or service manager's terminate): noted by a signal handler and looked at
// by the program's message loop, which then quits as the close button does.
// The loop need not look again and again: a descriptor becomes readable when
// such a signal comes.

namespace Platform {

// Catches SIGINT, SIGTERM and SIGHUP from now on.
void watchQuitSignals();
// True once such a signal came.
bool quitSignalled();
// Forgets it (tests).
void clearQuitSignal();

// Readable from the moment a quit signal came until takeQuitSignalWakeups
// (or clearQuitSignal) empties it; -1 before watchQuitSignals. Not to be read
// or closed by the caller: a loop waits on it.
int quitSignalDescriptor();
// Empties the descriptor, so a loop that waits on it sleeps again; whether a
// signal came stays in quitSignalled.
void takeQuitSignalWakeups();

} // namespace Platform
