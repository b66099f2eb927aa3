#pragma once
// What the PC file commands may touch: a loose path as the assistant speaks
// it ("~/Downloads/nota.pdf", "Documentos\Projetos", "área de trabalho")
// made absolute, made canonical, and let through only inside the user's own
// folders and outside the system's and the per-user data folders.
//
// Paths here: absolute means starting with "/" (or "\", which counts as a
// separator as on Windows and becomes "/" before the file system sees it);
// comparisons are byte-exact, as these file systems tell case apart.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/names.h"
#include "settings/settings.h"

namespace tovel::pc {

// The user's known folders that the desktop can name, in the order desktop,
// documents, downloads, pictures, music, videos.
std::vector<std::pair<std::string, std::filesystem::path>> known_user_folders();

// The text with every "\" made "/" and the trailing separators removed ("/"
// itself becomes ""): the form paths are compared in, never opened.
std::string comparable_path(std::string_view path);
// The comparable path equals the comparable root or lies below it
// ("/data/docs2" is not inside "/data/docs").
bool is_inside(std::string_view path, std::string_view root);
// The system's folders, the per-user data folders and every trash folder.
bool is_protected_path(std::string_view comparable);
// The comparable forms of the user folder, the known folders and the extra
// folders (blank ones skipped), sorted, without duplicates.
std::vector<std::string> allowed_roots(const settings::TextList& extra);

// The absolute path the text names, in the separators it was written with,
// or the error for the page.
std::expected<std::string, std::string> resolve_user_path(std::string_view text);
// The canonical path the commands may touch, or the error for the page.
std::expected<std::filesystem::path, std::string> guard_path(std::string_view text,
                                                             const settings::TextList& extra);

}  // namespace tovel::pc
