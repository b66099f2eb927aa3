#pragma once
// Locked mode: while it is on, the island shows only its lock screen and the
// tray menu offers only unlocking and quitting. Set by the lock command only.
#include <atomic>

namespace tovel::island {

// The process-wide flag, off at start; read without a lock from any thread.
std::atomic<bool>& locked_mode();

}  // namespace tovel::island
