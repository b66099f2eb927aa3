#pragma once
// Whether the user's session is locked, for background work that waits while
// nobody can see its results.
namespace tovel::platform {
class Session;
}

namespace tovel::liquid {

// True while the login manager says the session is locked. No answer, or one
// that tells nothing (no system bus in a container), counts as unlocked. One
// read of the session; any thread.
bool workstation_locked(platform::Session& session);

}  // namespace tovel::liquid
