// Ctrl-C and SIGTERM for the commands that write files over many frames:
// the first signal asks the run to stop as the user closing the status
// panel does (the frames done stay written), a second one ends the process
// at once. The handler only notes the signal.
#pragma once

namespace interrupt {

// Installs the handlers for SIGINT and SIGTERM.
void install();
// The signal that asked to stop, or 0.
int requested();
// 128 + the signal: 130 for SIGINT, 143 for SIGTERM.
int exitStatus();

} // namespace interrupt
