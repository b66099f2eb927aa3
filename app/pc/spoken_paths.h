#pragma once
// Loose paths made real before a planned step runs, and whether a file came
// from the internet. Neither changes anything on disk or answers an error
// for a path: what can't be improved comes back as it was sent.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "pc/pc.h"

namespace tovel::pc {

// For each path, in order: the path itself when it exists, names a pattern or
// can't be resolved; else the one existing file of that name in a hint folder
// (or its parent), else the only one found a few levels around; else the path.
std::vector<std::string> resolve_paths(const std::vector<std::string>& paths,
                                       const std::vector<std::string>& hints);

// Marked by the browser that downloaded it (the origin address it stores on
// the file), or inside the downloads folder, existing or not.
bool came_from_internet(std::string_view path);

// pc_resolve and pc_downloaded, on the main thread, without a gate.
std::vector<core::CommandSpec> spoken_path_command_rows();

}  // namespace tovel::pc
