#pragma once
// The whole setup program: the shell with its one window and the command
// table, on the machine's own registry, window look, launcher and dialogs.

namespace tovel::setup {

// Returns the exit code; ends the process itself once the event loop has run.
int run(int argc, char** argv);

}  // namespace tovel::setup
