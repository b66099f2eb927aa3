#pragma once
// The GTK form of the shell's password prompt: a modal dialog owned by a
// window, answered through its buttons, Enter or Escape, never by a nested loop.
#include <gtk/gtk.h>

#include <functional>

#include "shell/shell.h"

namespace tovel::shell {

// The dialog's role, for the window manager and the tests that look for it.
inline constexpr const char* kPasswordDialogRole = "tovel-password";

// Shows the dialog (owner may be null) and returns it. `done` runs once: with
// the password on confirm, with nothing on cancel, close or destruction.
// `gone` runs when the dialog is destroyed, after `done`.
GtkWidget* open_password_dialog(GtkWindow* owner, const PasswordPromptSpec& spec, PasswordDone done,
                                std::function<void(GtkWidget*)> gone);

}  // namespace tovel::shell
