#include "platform/folders.h"

#include <string>
#include <string_view>
#include <system_error>

#include "platform/env.h"
#include "platform/files.h"

namespace tovel::platform {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// One value of user-dirs.dirs: "$HOME/relative" or "/absolute", in double
// quotes, with backslash escapes. Anything else names no folder.
std::optional<fs::path> folder_value(std::string_view quoted, const fs::path& home) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
    quoted = quoted.substr(1, quoted.size() - 2);
    std::string value;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
        value.push_back(quoted[i]);
    }
    constexpr std::string_view kHome = "$HOME";
    if (value.starts_with(kHome)) {
        std::string_view rest = std::string_view(value).substr(kHome.size());
        if (!rest.empty() && rest.front() != '/') return std::nullopt;
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        // A folder set to the home itself is switched off.
        if (rest.empty()) return std::nullopt;
        return home / rest;
    }
    if (value.starts_with('/')) return fs::path(value);
    return std::nullopt;
}

// The entry of that key: none when absent, an empty path when it names no folder.
std::optional<fs::path> entry(std::string_view key, const fs::path& home) {
    fs::path config;
    if (auto xdg = raw_env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty())
        config = *xdg;
    else
        config = home / ".config";
    std::error_code ec;
    auto text = files::read_all(config / "user-dirs.dirs", ec);
    if (!text) return std::nullopt;
    std::optional<fs::path> found;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || trim(line.substr(0, eq)) != key) continue;
        // The last entry counts.
        found = folder_value(trim(line.substr(eq + 1)), home).value_or(fs::path());
    }
    return found;
}

std::optional<fs::path> configured(std::string_view key, const fs::path& home) {
    auto found = entry(key, home);
    if (!found || found->empty()) return std::nullopt;
    return found;
}

struct KindNames {
    std::string_view key;
    std::string_view folder;
};

KindNames names_of(UserFolder kind) {
    switch (kind) {
        case UserFolder::desktop:
            return {"XDG_DESKTOP_DIR", "Desktop"};
        case UserFolder::documents:
            return {"XDG_DOCUMENTS_DIR", "Documents"};
        case UserFolder::downloads:
            return {"XDG_DOWNLOAD_DIR", "Downloads"};
        case UserFolder::pictures:
            return {"XDG_PICTURES_DIR", "Pictures"};
        case UserFolder::music:
            return {"XDG_MUSIC_DIR", "Music"};
        case UserFolder::videos:
            return {"XDG_VIDEOS_DIR", "Videos"};
    }
    return {"", ""};
}

}  // namespace

std::optional<fs::path> user_folder(UserFolder kind) {
    auto home = env_var("USERPROFILE");
    if (!home) return std::nullopt;
    const bool pictures = kind == UserFolder::pictures;
    if (auto set = configured(pictures ? "XDG_PICTURES_DIR" : "XDG_DOWNLOAD_DIR", *home))
        return set;
    return fs::path(*home) / (pictures ? "Pictures" : "Downloads");
}

std::optional<fs::path> known_folder(UserFolder kind) {
    auto home = env_var("USERPROFILE");
    if (!home || home->empty()) return std::nullopt;
    const KindNames names = names_of(kind);
    if (auto set = entry(names.key, *home)) {
        if (set->empty()) return std::nullopt;
        return set;
    }
    fs::path fallback = fs::path(*home) / names.folder;
    std::error_code ec;
    if (!fs::is_directory(fallback, ec)) return std::nullopt;
    return fallback;
}

}  // namespace tovel::platform
