#include "pc/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "core/text.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace tovel::pc {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string to_slashes(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// The path's text joined to a folder: exactly one separator between them.
std::string join(std::string_view folder, std::string_view rest) {
    std::string out(folder);
    if (rest.empty()) return out;
    if (out.empty() || !is_separator(out.back())) out.push_back('/');
    out.append(rest);
    return out;
}

bool has_dot_dot(std::string_view path) {
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = at;
        while (end < path.size() && !is_separator(path[end])) ++end;
        if (path.substr(at, end - at) == "..") return true;
        at = end + 1;
    }
    return false;
}

std::string dot_dot_text() { return core::tr("Paths with \"..\" aren't accepted."); }
std::string not_allowed_text() { return core::tr("That path isn't allowed."); }

// The user folder; none when it is unset or empty.
std::optional<std::string> user_folder() {
    auto home = platform::env_var("USERPROFILE");
    if (!home || home->empty()) return std::nullopt;
    return home;
}

struct Alias {
    std::string_view word;
    std::string_view key;
};

constexpr std::array kAliases{
    Alias{"desktop", "desktop"},
    Alias{"area de trabalho", "desktop"},
    Alias{"documents", "documents"},
    Alias{"documentos", "documents"},
    Alias{"my documents", "documents"},
    Alias{"meus documentos", "documents"},
    Alias{"downloads", "downloads"},
    Alias{"transferencias", "downloads"},
    Alias{"pictures", "pictures"},
    Alias{"imagens", "pictures"},
    Alias{"minhas imagens", "pictures"},
    Alias{"music", "music"},
    Alias{"musica", "music"},
    Alias{"musicas", "music"},
    Alias{"minhas musicas", "music"},
    Alias{"videos", "videos"},
    Alias{"meus videos", "videos"},
};

std::optional<fs::path> canonical(const fs::path& path, int& error) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        error = errno;
        return std::nullopt;
    }
    fs::path out(real);
    std::free(real);
    return out;
}

// The path and, where it differs, where its links lead: a folder reached
// through a link is still that folder.
void add_forms(std::vector<std::string>& out, std::string_view path) {
    out.push_back(comparable_path(path));
    int error = 0;
    if (auto real = canonical(fs::path(to_slashes(path)), error))
        if (comparable_path(real->string()) != out.back())
            out.push_back(comparable_path(real->string()));
}

// The per-user data folders, from the variables that name them.
std::vector<std::string> data_folders() {
    std::vector<std::string> out;
    const auto home = user_folder();
    constexpr std::array<std::pair<const char*, const char*>, 4> kXdg{{
        {"XDG_CONFIG_HOME", ".config"},
        {"XDG_DATA_HOME", ".local/share"},
        {"XDG_CACHE_HOME", ".cache"},
        {"XDG_STATE_HOME", ".local/state"},
    }};
    for (const auto& [name, under_home] : kXdg) {
        if (auto set = platform::raw_env_var(name); set && !set->empty())
            add_forms(out, *set);
        else if (home)
            add_forms(out, join(*home, under_home));
    }
    for (const char* name : {"APPDATA", "LOCALAPPDATA"})
        if (auto set = platform::raw_env_var(name); set && !set->empty()) add_forms(out, *set);
    return out;
}

constexpr std::array<std::string_view, 13> kSystemFolders{
    "bin", "boot", "dev", "etc", "opt", "proc", "root", "run", "sbin", "srv", "sys", "usr", "var"};

bool is_system_folder(std::string_view comparable) {
    if (!comparable.starts_with('/')) return false;
    const std::string_view rest = comparable.substr(1);
    const std::string_view first = rest.substr(0, rest.find('/'));
    if (first.starts_with("lib")) return true;
    return std::find(kSystemFolders.begin(), kSystemFolders.end(), first) != kSystemFolders.end();
}

bool in_trash(std::string_view comparable) {
    std::size_t at = 0;
    while (at <= comparable.size()) {
        std::size_t end = comparable.find('/', at);
        if (end == std::string_view::npos) end = comparable.size();
        const std::string_view name = comparable.substr(at, end - at);
        if (name == ".Trash" || name.starts_with(".Trash-")) return true;
        at = end + 1;
    }
    return false;
}

// Where a path that does not exist yet would be: the canonical form of its
// nearest existing ancestor with the rest below it.
std::expected<fs::path, std::string> missing_candidate(const fs::path& path) {
    if (!path.has_parent_path() || !path.has_filename() || path.parent_path() == path)
        return std::unexpected(not_allowed_text());
    int error = 0;
    if (auto parent = canonical(path.parent_path(), error)) return *parent / path.filename();
    fs::path below = path.filename();
    for (fs::path at = path.parent_path(); at.has_relative_path(); at = at.parent_path()) {
        struct ::stat st {};
        if (::lstat(at.c_str(), &st) == 0) {
            auto real = canonical(at, error);
            if (!real)
                return std::unexpected(platform::files::os_error_text(
                    std::error_code(error, std::generic_category())));
            return *real / below;
        }
        below = at.filename() / below;
    }
    return std::unexpected(not_allowed_text());
}

}  // namespace

std::vector<std::pair<std::string, fs::path>> known_user_folders() {
    using platform::UserFolder;
    constexpr std::array<std::pair<std::string_view, UserFolder>, 6> kKeys{{
        {"desktop", UserFolder::desktop},
        {"documents", UserFolder::documents},
        {"downloads", UserFolder::downloads},
        {"pictures", UserFolder::pictures},
        {"music", UserFolder::music},
        {"videos", UserFolder::videos},
    }};
    std::vector<std::pair<std::string, fs::path>> out;
    for (const auto& [key, kind] : kKeys)
        if (auto folder = platform::known_folder(kind)) out.emplace_back(key, std::move(*folder));
    return out;
}

std::string comparable_path(std::string_view path) {
    std::string out = to_slashes(path);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

bool is_inside(std::string_view path, std::string_view root) {
    const std::string p = comparable_path(path);
    const std::string r = comparable_path(root);
    return p == r || (p.size() > r.size() && p.starts_with(r) && p[r.size()] == '/');
}

bool is_protected_path(std::string_view comparable) {
    if (is_system_folder(comparable) || in_trash(comparable)) return true;
    const auto folders = data_folders();
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::string& root) { return is_inside(comparable, root); });
}

std::vector<std::string> allowed_roots(const settings::TextList& extra) {
    std::vector<std::string> roots;
    if (auto home = user_folder()) roots.push_back(comparable_path(*home));
    for (const auto& [key, folder] : known_user_folders())
        roots.push_back(comparable_path(folder.string()));
    for (const std::string& entry : extra) {
        const std::string_view trimmed = trim_blanks(entry);
        if (!trimmed.empty()) roots.push_back(comparable_path(trimmed));
    }
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    return roots;
}

std::expected<std::string, std::string> resolve_user_path(std::string_view text) {
    // Blanks and quotes around the path, in any nesting.
    std::string_view path = text;
    for (std::size_t before = path.size() + 1; path.size() < before;) {
        before = path.size();
        path = trim_blanks(path);
        while (!path.empty() && path.front() == '"') path.remove_prefix(1);
        while (!path.empty() && path.back() == '"') path.remove_suffix(1);
    }
    if (path.empty()) return std::unexpected(core::tr("No path given."));
    const auto home = user_folder();
    if (!home) return std::unexpected(core::tr("Your user folder wasn't found."));
    // Checked on the text, before any folder is looked up.
    if (has_dot_dot(path)) return std::unexpected(dot_dot_text());

    std::string resolved;
    if (path.front() == '~') {
        path.remove_prefix(1);
        while (!path.empty() && is_separator(path.front())) path.remove_prefix(1);
        resolved = join(*home, path);
    } else if (is_separator(path.front())) {
        resolved = std::string(path);
    } else {
        const std::size_t cut = std::min(path.find('/'), path.find('\\'));
        const std::string first = normalize_name(path.substr(0, cut));
        std::optional<fs::path> folder;
        for (const Alias& alias : kAliases) {
            if (alias.word != first) continue;
            for (auto& [key, at] : known_user_folders())
                if (key == alias.key) folder = std::move(at);
            break;
        }
        if (folder) {
            std::string_view rest = cut == std::string_view::npos ? "" : path.substr(cut);
            while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
            resolved = join(folder->string(), rest);
        } else {
            resolved = join(*home, path);
        }
    }
    if (has_dot_dot(resolved)) return std::unexpected(dot_dot_text());
    return resolved;
}

std::expected<fs::path, std::string> guard_path(std::string_view text,
                                                const settings::TextList& extra) {
    auto resolved = resolve_user_path(text);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    fs::path path(comparable_path(*resolved));
    if (path.empty()) path = "/";

    int error = 0;
    auto candidate = canonical(path, error);
    if (!candidate) {
        if (error != ENOENT)
            return std::unexpected(
                platform::files::os_error_text(std::error_code(error, std::generic_category())));
        // A link that leads nowhere yet is judged by where it leads.
        std::error_code ec;
        auto end = platform::files::follow_links(path, ec);
        if (!end) return std::unexpected(platform::files::os_error_text(ec));
        auto missing = missing_candidate(*end);
        if (!missing) return std::unexpected(std::move(missing.error()));
        candidate = std::move(*missing);
    }

    const std::string comparable = comparable_path(candidate->string());
    std::vector<std::string> roots;
    for (const std::string& root : allowed_roots(extra))
        add_forms(roots, root.empty() ? "/" : root);
    const bool inside = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        return is_inside(comparable, root);
    });
    if (!inside || is_protected_path(comparable))
        return std::unexpected(core::tr("Tovel can't touch {path}: it is outside your folders.",
                                        {{"path", *resolved}}));
    return *candidate;
}

}  // namespace tovel::pc
