#pragma once
// The user's own folders that features save into, under the names the
// features speak in. On this platform they come from the XDG user folders.
#include <filesystem>
#include <optional>

namespace tovel::platform {

enum class UserFolder { pictures, downloads };

// The folder of that kind in the home folder named by USERPROFILE (this
// platform's home when it is unset): the entry of "user-dirs.dirs" in the
// configuration folder (XDG_CONFIG_HOME, else ".config" in the home) when it
// names one, else "Pictures" or "Downloads" in the home. Nothing without a
// home. Whether the folder exists is not checked.
std::optional<std::filesystem::path> user_folder(UserFolder kind);

}  // namespace tovel::platform
