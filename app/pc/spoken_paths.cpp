#include "pc/spoken_paths.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "core/dispatch.h"
#include "core/utf8.h"
#include "pc/names.h"
#include "pc/paths.h"
#include "platform/files.h"

namespace tovel::pc {

namespace fs = std::filesystem;

namespace {

constexpr int kSearchDepth = 3;
// Past this many entries no further folder is opened: the search runs on the
// main thread.
constexpr std::size_t kEntryBudget = 3'000;
// What browsers here store on a file they downloaded.
constexpr const char* kOriginMark = "user.xdg.origin.url";

// The path the file system sees for a resolved text.
fs::path on_disk(std::string_view resolved) {
    const std::string comparable = comparable_path(resolved);
    return comparable.empty() ? fs::path("/") : fs::path(comparable);
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string name_of(const fs::path& path) { return path.filename().string(); }

// Adds every entry down to `depth` levels below `root` whose folded name is
// `name` and, with a key, whose folder's folded name is the key. The budget
// is looked at only before a folder is opened, so an opened one is read to
// its end.
void search_by_name(const fs::path& root, const std::string& name,
                    const std::optional<std::string>& key, int depth,
                    std::vector<std::string>& found, std::size_t& counter) {
    if (depth == 0 || counter > kEntryBudget) return;
    if (is_protected_path(comparable_path(root.string()))) return;
    std::error_code ec;
    auto entries = platform::files::list_dir(root, ec);
    if (!entries) return;
    const bool in_key_folder = !key || normalize_name(name_of(root)) == *key;
    for (const fs::directory_entry& entry : *entries) {
        ++counter;
        if (in_key_folder && normalize_name(name_of(entry.path())) == name)
            found.push_back(entry.path().string());
        // Links are never followed: a loop or a way out of the tree.
        std::error_code type_error;
        const fs::file_status own = entry.symlink_status(type_error);
        if (!type_error && own.type() == fs::file_type::directory)
            search_by_name(entry.path(), name, key, depth - 1, found, counter);
    }
}

std::string resolve_one(const std::string& sent, const std::vector<fs::path>& hint_folders) {
    auto resolved = resolve_user_path(sent);
    if (!resolved) return sent;
    const fs::path path = on_disk(*resolved);
    if (present(path)) return sent;
    if (sent.find_first_of("*?") != std::string::npos) return sent;
    const std::string name = name_of(path);
    if (name.empty()) return sent;

    const std::string itself = comparable_path(path.string());
    for (const fs::path& folder : hint_folders)
        for (const fs::path& candidate : {folder / name, folder.parent_path() / name})
            if (comparable_path(candidate.string()) != itself && present(candidate))
                return candidate.string();

    const fs::path parent = path.parent_path();
    std::optional<std::string> key;
    if (!name_of(parent).empty()) key = normalize_name(name_of(parent));
    std::vector<std::string> roots;
    for (const fs::path& folder : hint_folders) roots.push_back(folder.string());
    if (parent.parent_path() != parent) roots.push_back(parent.parent_path().string());
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());

    const std::string wanted = normalize_name(name);
    std::vector<std::string> found;
    std::size_t counter = 0;
    for (const std::string& root : roots)
        search_by_name(root, wanted, key, kSearchDepth, found, counter);
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    // A name the page could not send back unchanged is no answer.
    if (found.size() != 1 || !core::valid_utf8(found.front())) return sent;
    return found.front();
}

std::expected<std::vector<std::string>, std::string> text_list(const core::Invocation& inv,
                                                               std::string_view key) {
    auto given = core::arg<core::Json>(inv, key);
    if (!given) return std::unexpected(std::move(given.error()));
    std::vector<std::string> out;
    const bool texts = given->is_array() && std::ranges::all_of(*given, [](const core::Json& v) {
                           return v.is_string();
                       });
    if (!texts)
        return std::unexpected(
            core::invalid_arg_error(inv.command, key, "expected a list of texts"));
    for (const core::Json& v : *given) out.push_back(v.get<std::string>());
    return out;
}

}  // namespace

std::vector<std::string> resolve_paths(const std::vector<std::string>& paths,
                                       const std::vector<std::string>& hints) {
    std::vector<fs::path> hint_folders;
    for (const std::string& hint : hints)
        if (auto folder = resolve_user_path(hint)) hint_folders.push_back(on_disk(*folder));
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const std::string& path : paths) out.push_back(resolve_one(path, hint_folders));
    return out;
}

bool came_from_internet(std::string_view path) {
    auto resolved = resolve_user_path(path);
    if (!resolved) return false;
    if (::getxattr(on_disk(*resolved).c_str(), kOriginMark, nullptr, 0) >= 0) return true;
    for (const auto& [key, folder] : known_user_folders())
        if (key == "downloads") return is_inside(*resolved, folder.string());
    return false;
}

std::vector<core::CommandSpec> spoken_path_command_rows() {
    std::vector<core::CommandSpec> rows;
    rows.push_back(
        command_row("pc_resolve", [](const core::Invocation& inv, core::Responder respond) {
            auto paths = text_list(inv, "paths");
            if (!paths) return respond(std::unexpected(std::move(paths.error())));
            auto hints = text_list(inv, "hints");
            if (!hints) return respond(std::unexpected(std::move(hints.error())));
            core::Json reply = core::Json::array();
            for (std::string& path : resolve_paths(*paths, *hints))
                reply.push_back(std::move(path));
            respond(std::move(reply));
        }));
    rows.push_back(
        command_row("pc_downloaded", [](const core::Invocation& inv, core::Responder respond) {
            auto path = core::arg<std::string>(inv, "path");
            if (!path) return respond(std::unexpected(std::move(path.error())));
            respond(core::Json(came_from_internet(*path)));
        }));
    return rows;
}

}  // namespace tovel::pc
