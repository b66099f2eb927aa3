#pragma once
// Puts a current copy of tovel-hook where the coding agent's hook commands
// point (the local data folder's bin/tovel-hook), so that the agent never runs
// the program from the install folder, which an update replaces.
#include <filesystem>
#include <optional>

namespace tovel::deploy {

inline constexpr const char* kHookFileName = "tovel-hook";

// Where the installed hook program can be found: the application's resource
// folder and the folder of tovel's own executable.
struct HookSources {
    std::optional<std::filesystem::path> resource_dir;
    std::optional<std::filesystem::path> exe_dir;
};

// The running program's own folders.
HookSources installed_hook_sources();

// Copies the first source that exists over the deployed copy when that is
// missing or differs in size or last-write time; logs a missing source and a
// failed first install. Never fails towards the caller.
void deploy_hook_program(const HookSources& sources = installed_hook_sources());

}  // namespace tovel::deploy
