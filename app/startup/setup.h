#pragma once
// The set-up step: what the program starts once the shell's event loop is
// ready and the island window exists.
#include <expected>
#include <string>

#include "startup/app.h"

namespace tovel::startup {

// Runs once, on the main thread, before any other event. Only a tray icon
// that cannot be made is an error (it ends the program); every other failure
// is logged and the step goes on.
std::expected<void, std::string> app_setup(SetupInput input, shell::Shell& shell, App& app);

// Makes the hidden WhatsApp window unless it exists; on the main thread.
void ensure_whatsapp_window(shell::Shell& shell, App& app);

// The former product's start-at-login entry ("Bramel") is removed when it
// starts the former program; an entry that starts anything else stays.
void remove_former_login_entry();

}  // namespace tovel::startup
