#pragma once
// The user's own folders that features save into, under the names the
// features speak in. On this platform they come from the XDG user folders.
#include <filesystem>
#include <optional>

namespace tovel::platform {

enum class UserFolder { desktop, documents, downloads, pictures, music, videos };

// The folder of that kind in the home folder named by USERPROFILE (this
// platform's home when it is unset): the entry of "user-dirs.dirs" in the
// configuration folder (XDG_CONFIG_HOME, else ".config" in the home) when it
// names one, else "Pictures" or "Downloads" in the home. Nothing without a
// home. Whether the folder exists is not checked.
std::optional<std::filesystem::path> user_folder(UserFolder kind);

// The folder of that kind as the desktop knows it: the entry of
// "user-dirs.dirs" when it names one (an entry set to the home itself
// switches the folder off), else the usual English name in the home when that
// folder exists. Nothing without a home or such a folder.
std::optional<std::filesystem::path> known_folder(UserFolder kind);

}  // namespace tovel::platform
