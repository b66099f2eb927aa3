#pragma once
// The user's security identifier in the Windows string form
// ("S-1-5-21-<machine>-<machine>-<machine>-<user>"), the name per-user resources
// such as the hook pipe are keyed by. On this platform it is a fixed machine part
// and the user's number, so it is stable across runs and the same in every
// process of one user, whatever that process can read of the machine.
#include <functional>
#include <optional>
#include <string>

namespace tovel::platform {

// The identifier of the user this process runs as, or nothing when it cannot be read.
std::optional<std::string> current_user_sid();

// The identifier of a user of this machine by the user's number, or nothing.
std::optional<std::string> user_sid_for_uid(unsigned uid);

// Tests install a source for current_user_sid; an empty function restores the real one.
void set_current_user_sid_for_test(std::function<std::optional<std::string>()> source);

}  // namespace tovel::platform
