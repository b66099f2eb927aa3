#include "glass/lock.h"

#include "island/watchers.h"

namespace tovel::liquid {

bool workstation_locked(platform::Session& session) {
    return island::session_lock_state(session) == island::SessionLockState::locked;
}

}  // namespace tovel::liquid
