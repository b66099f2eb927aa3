// The recycle bin as this desktop has it: the freedesktop trash, sent to
// through GIO (which picks the trash of the item's mount and writes the
// index file) and read back directly, as the undo reads it.
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string_view>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/linux/file_faults.h"

namespace tovel::platform::files {

namespace {

// The device of the path, or of its nearest folder that exists.
std::optional<dev_t> device_of(fs::path path) {
    for (int up = 0; up < 4096; ++up) {
        struct ::stat st {};
        if (::lstat(path.c_str(), &st) == 0) return st.st_dev;
        if (!path.has_relative_path()) return std::nullopt;
        path = path.parent_path();
    }
    return std::nullopt;
}

// The top of the mount holding `path`: the last folder upward on the same device.
std::optional<fs::path> mount_top(const fs::path& path, dev_t device) {
    fs::path at = fs::absolute(path).lexically_normal();
    struct ::stat st {};
    while (::lstat(at.c_str(), &st) != 0 || st.st_dev != device) {
        if (!at.has_relative_path()) return std::nullopt;
        at = at.parent_path();
    }
    while (at.has_relative_path()) {
        const fs::path up = at.parent_path();
        if (::lstat(up.c_str(), &st) != 0 || st.st_dev != device) break;
        at = up;
    }
    return at;
}

std::optional<fs::path> home_trash() {
    // Where GLib puts it: an empty XDG_DATA_HOME counts as unset.
    if (auto data = raw_env_var("XDG_DATA_HOME"); data && !data->empty())
        return fs::path(*data) / "Trash";
    if (auto home = raw_env_var("HOME"); home && !home->empty())
        return fs::path(*home) / ".local/share/Trash";
    return std::nullopt;
}

bool own_folder(const fs::path& dir) {
    struct ::stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

struct Index {
    std::string path;
    std::string deleted;
};

// The "[Trash Info]" group's Path and DeletionDate; none without a Path.
std::optional<Index> parse_index(std::string_view text) {
    bool in_group = false;
    bool seen_group = false;
    std::optional<std::string> path;
    std::string deleted;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with('[')) {
            in_group = line == "[Trash Info]";
            seen_group = seen_group || in_group;
            continue;
        }
        if (!in_group) continue;
        if (line.starts_with("Path=") && !path)
            path = percent_decoded(line.substr(5));
        else if (line.starts_with("DeletionDate=") && deleted.empty())
            deleted = std::string(line.substr(13));
    }
    if (!seen_group || !path || path->empty()) return std::nullopt;
    return Index{std::move(*path), std::move(deleted)};
}

}  // namespace

std::optional<TrashError> send_to_trash(const fs::path& item) {
    if (auto ec = injected_fault(Op::trash, item)) return TrashError{ec.value(), ec.message()};
    GFile* file = g_file_new_for_path(item.c_str());
    GError* error = nullptr;
    const gboolean sent = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (sent) return std::nullopt;
    TrashError out{error ? error->code : 0, error ? error->message : ""};
    if (error) g_error_free(error);
    return out;
}

std::optional<fs::path> trash_for(const fs::path& path) {
    const auto device = device_of(path);
    if (!device) return std::nullopt;
    const auto home = raw_env_var("HOME");
    if (home && !home->empty()) {
        struct ::stat st {};
        if (::stat(home->c_str(), &st) == 0 && st.st_dev == *device) {
            // Not made yet is an empty trash.
            return home_trash();
        }
    }
    const auto top = mount_top(path, *device);
    if (!top) return std::nullopt;
    const std::string uid = std::to_string(::geteuid());
    struct ::stat shared {};
    const fs::path global = *top / ".Trash";
    if (::lstat(global.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX))
        if (own_folder(global / uid)) return global / uid;
    if (own_folder(*top / (".Trash-" + uid))) return *top / (".Trash-" + uid);
    return std::nullopt;
}

std::optional<std::vector<TrashedItem>> trashed_items(const fs::path& trash, std::error_code& ec) {
    auto entries = list_dir(trash / "info", ec);
    if (!entries) return std::nullopt;
    // Relative paths count from the mount's top: the folder above ".Trash-$uid"
    // or above ".Trash/$uid"; the home trash's are absolute.
    fs::path top = trash.parent_path();
    if (top.filename() == ".Trash") top = top.parent_path();
    std::vector<TrashedItem> out;
    for (const fs::directory_entry& entry : *entries) {
        const std::string name = entry.path().filename().string();
        constexpr std::string_view kSuffix = ".trashinfo";
        if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
        std::error_code read_error;
        auto text = read_all(entry.path(), read_error);
        if (!text) continue;
        auto index = parse_index(*text);
        if (!index) continue;
        fs::path original =
            index->path.starts_with('/') ? fs::path(index->path) : top / index->path;
        out.push_back({entry.path(), trash / "files" / name.substr(0, name.size() - kSuffix.size()),
                       std::move(original), std::move(index->deleted)});
    }
    return out;
}

}  // namespace tovel::platform::files
