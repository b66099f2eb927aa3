#pragma once
// A second launch of the program, handed over to the running copy, and the end
// of the run.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace tovel::startup {

inline constexpr std::string_view kStartedLine = "--- Tovel 1.0.33 started ---";
inline constexpr std::string_view kClosedLine = "--- Tovel 1.0.33 closed ---";

// `argv` is the second process's command line, its program path first. The
// first "--shortcut" followed by an action that may run from the command line
// runs that action; anything else opens the island (event "tray", "open").
void on_second_launch(core::Host& host, const std::vector<std::string>& argv);

// Hides the glass backdrop on the exit request and on the exit, and writes the
// closed line on the exit, as the run's last. Never holds the exit back.
void handle_run_event(shell::RunEvent event, const std::function<void()>& hide_glass_windows);

}  // namespace tovel::startup
