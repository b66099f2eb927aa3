#pragma once
// Small state files: atomic replacement, JSON read with damaged files set aside.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/json.h"

namespace tovel::core {

// Replaces `target` with `bytes` through a flushed temporary file beside it
// ("<name>.tovel-<pid>.tmp"); the target holds the old or the
// whole new content. A replaced file keeps its mode and, where the process may
// set it, its owner; a new file is readable and writable by the user alone. A
// symbolic link is written through (the file it leads to is replaced, the
// link stays) only when another user could not have made or changed it
// (files::follow_own_links); otherwise nothing is written, the refusal is
// logged and the answer is permission_denied. Writes of one target in this process take turns. Temporary files
// of that target left by processes that no longer run are removed first.
std::error_code write_atomic(const std::filesystem::path& target, std::string_view bytes);
// The same with another ending of the temporary name than ".tmp".
std::error_code write_atomic_with_suffix(const std::filesystem::path& target,
                                         std::string_view bytes, std::string_view temp_suffix);

// write_atomic with the failure as the text shown to the pages.
std::optional<std::string> write_json_file(const std::filesystem::path& target,
                                           std::string_view json_text);

// The file's JSON value; nothing when it cannot be read. A file that does not
// parse is set aside and logged once.
std::optional<Json> read_json_file(const std::filesystem::path& path);

// Moves a damaged file to "<name>.corrupt-YYYYMMDD-HHMMSS" beside it (copies it
// when the move is refused for a reason other than its absence; a link of the
// user's own stays, and a copy of what it leads to is set aside). Returns the new
// path, or nothing. A name already taken gets a counter ("-2", "-3", ...) so an
// earlier set-aside is never overwritten. Writes no log line.
std::optional<std::filesystem::path> set_aside_corrupt_file(const std::filesystem::path& path);

// The temporary name write_atomic uses for a target (links not followed).
std::filesystem::path atomic_temp_path(const std::filesystem::path& target,
                                       std::string_view temp_suffix = ".tmp");

// Removes the temporary files of write_atomic beside `target` (links
// followed) whose process no longer runs: a program ended between writing one
// and moving it into place leaves it behind. Readers call it too.
void remove_stale_temporaries(const std::filesystem::path& target,
                              std::string_view temp_suffix = ".tmp");

}  // namespace tovel::core
