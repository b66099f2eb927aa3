#pragma once
// The sign-in helpers meet the shell here: the windows they drive, and the
// window events of the two hidden service windows.
#include <memory>
#include <optional>

#include "core/signin.h"
#include "shell/shell.h"

namespace tovel::startup {

// The shell's windows as the sign-in helpers drive them, on the main thread.
// With a description the window is made from it when a sign-in first shows
// it, not before: a remote page's web process of its own, only once needed.
std::shared_ptr<signin::WindowDriver> shell_window_driver(shell::Shell& shell,
                                                          std::optional<shell::WindowSpec> made_on_use = {});

// Window events of "signin": a close request keeps the window, hidden and
// blank, and ends a waiting sign-in as cancelled; other events are ignored.
void on_signin_window_event(signin::SigninWindows& windows, const shell::WindowEvent& event);
// Window events of "whatsapp": a close request keeps the window open; other
// events are ignored.
void on_whatsapp_window_event(const shell::WindowEvent& event);

}  // namespace tovel::startup
