#pragma once
// The signed-in user's own system password, checked by the system's
// authentication modules (PAM): authentication, then the account's state.
// The password is used for that check only; it is never kept or logged.
#include <optional>
#include <string>
#include <string_view>

namespace tovel::platform {

// The name the process's user signs in with, or nothing when it cannot be read.
std::optional<std::string> current_user_name();

// The PAM service the check runs under: a build value, "tovel" by default
// (without a policy file of its own PAM applies "other").
std::string_view user_auth_service();

// True when PAM accepts the password for the user and the account may sign in.
bool check_user_password(const std::string& user, std::string_view password);

}  // namespace tovel::platform
