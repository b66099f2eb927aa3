#pragma once
// Starts the desktop program: one copy per user, the application context, the
// shell with the island window. Returns the exit code.
namespace tovel {
int launch(int argc, char** argv);
}
