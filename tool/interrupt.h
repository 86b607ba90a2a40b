// Ctrl-C and SIGTERM for the commands that write files over many frames:
// the first signal asks the run to stop as the user closing the status
// panel does (the frames done stay written), a second one ends the process
// at once. The handler only notes the signal.
#pragma once

namespace interrupt {

// Installs the handlers for SIGINT and SIGTERM, and elsewhere than on
// Windows the one for a relayed signal (see relay).
void install();
// The signal that asked to stop, or 0.
int requested();
// 128 + the signal: 130 for SIGINT, 143 for SIGTERM.
int exitStatus();

// Passes `sig` (SIGINT or SIGTERM) on to the run `pid` started by this
// process, as SIGUSR1 carrying the signal: the run stops as that signal
// asks, after its frame, or with `atOnce` at once. A relay and a signal the
// run got itself (a batch system signals every process of a job) are one
// signal, in either order. POSIX only; false where it cannot be sent.
bool relay(long pid, int sig, bool atOnce = false);

} // namespace interrupt
