#pragma once
// The whole start-up of tovel: prepares the process, builds the program's
// parts and the shell, and hands the main thread to the shell's event loop.
#include "settings/settings.h"

namespace tovel::startup {

// What start-up does before any shell exists: the panic hook, the copy of the
// former product's folders, the settings, the setup program's hand-over file
// and the interface language.
struct Prepared {
    settings::Settings settings;
    bool installer_applied = false;
};
Prepared prepare_process();

// Called by the program's entry on the main thread, with nothing done before.
// Ends the process when the event loop ends; a second launch ends once the
// running copy has its command line.
[[noreturn]] void run(int argc, char** argv);

}  // namespace tovel::startup
