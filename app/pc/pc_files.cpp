#include "pc/pc_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <asio/post.hpp>
#include <exception>
#include <functional>
#include <unordered_set>
#include <utility>

#include "chat/common.h"
#include "core/dispatch.h"
#include "core/http.h"
#include "core/text.h"
#include "pc/paths.h"
#include "platform/files.h"

namespace tovel::pc {

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

constexpr std::size_t kListLimit = 400;
constexpr std::size_t kFindLimit = 100;
constexpr std::size_t kExaminedLimit = 60'000;
constexpr int kFindDepth = 6;
constexpr std::array<std::string_view, 4> kNeverEntered{".git", "target", "appdata",
                                                        "node_modules"};

// The names the folder's ".hidden" file lists, one a line, as the desktop's
// file managers read it.
std::unordered_set<std::string> hidden_names(const fs::path& dir) {
    std::unordered_set<std::string> names;
    std::error_code ec;
    auto text = files::read_all(dir / ".hidden", ec);
    if (!text) return names;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) names.emplace(line);
    }
    return names;
}

// The folder's entries, each with its name and whether the user sees it;
// none when the folder can't be read.
struct Listed {
    fs::path path;
    std::string name;
    bool hidden = false;
};

std::expected<std::vector<Listed>, std::error_code> read_folder(const fs::path& dir) {
    std::error_code ec;
    auto entries = files::list_dir(dir, ec);
    if (!entries) return std::unexpected(ec);
    const auto hidden = hidden_names(dir);
    std::vector<Listed> out;
    out.reserve(entries->size());
    for (const fs::directory_entry& entry : *entries) {
        std::string name = entry.path().filename().string();
        const bool hide = is_hidden_name(name) || hidden.contains(name);
        out.push_back({entry.path(), std::move(name), hide});
    }
    return out;
}

void post_files_work(asio::thread_pool& blocking, std::string command, core::Responder respond,
                     std::function<std::expected<std::vector<FileEntry>, std::string>()> work) {
    asio::post(blocking, [command = std::move(command), respond = std::move(respond),
                          work = std::move(work)] {
        std::expected<std::vector<FileEntry>, std::string> result;
        try {
            result = work();
        } catch (...) {
            return chat::answer_task_failure(command, std::current_exception(), respond);
        }
        if (!result) return respond(std::unexpected(std::move(result.error())));
        core::Json list = core::Json::array();
        for (const FileEntry& entry : *result) list.push_back(entry_json(entry));
        respond(std::move(list));
    });
}

}  // namespace

core::Json entry_json(const FileEntry& entry) {
    core::Json out = core::Json::object();
    out["name"] = entry.name;
    out["path"] = entry.path;
    out["dir"] = entry.dir;
    out["size"] = entry.size;
    out["modified"] = entry.modified;
    return out;
}

std::optional<FileEntry> read_entry(const fs::path& path) {
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileEntry entry;
    entry.name = core::http::decode_utf8_lossy(path.filename().string());
    entry.path = core::http::decode_utf8_lossy(path.string());
    entry.dir = S_ISDIR(st.st_mode);
    entry.size = entry.dir ? 0 : static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0)
        entry.modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
    return entry;
}

bool is_hidden_name(std::string_view name) {
    const std::string lower = lower_case(name);
    return lower.starts_with('.') || lower == "desktop.ini" || lower == "thumbs.db" ||
           lower.starts_with("ntuser");
}

std::expected<std::vector<FileEntry>, std::string> list_folder(std::string_view path,
                                                               const settings::TextList& extra) {
    auto dir = guard_path(path, extra);
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto entries = read_folder(*dir);
    if (!entries)
        return std::unexpected(dir->string() + ": " + files::os_error_text(entries.error()));
    struct Sorted {
        FileEntry entry;
        std::string key;
    };
    std::vector<Sorted> sorted;
    sorted.reserve(entries->size());
    for (const Listed& listed : *entries)
        if (!listed.hidden)
            if (auto entry = read_entry(listed.path))
                sorted.push_back({std::move(*entry), lower_case(listed.name)});
    std::sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) {
        if (a.entry.dir != b.entry.dir) return a.entry.dir;
        if (a.key != b.key) return a.key < b.key;
        return a.entry.name < b.entry.name;
    });
    std::vector<FileEntry> out;
    out.reserve(std::min(sorted.size(), kListLimit));
    for (std::size_t i = 0; i < sorted.size() && i < kListLimit; ++i)
        out.push_back(std::move(sorted[i].entry));
    return out;
}

std::expected<std::vector<FileEntry>, std::string> find_files(std::string_view root,
                                                              std::string_view pattern,
                                                              const settings::TextList& extra) {
    auto start = guard_path(root, extra);
    if (!start) return std::unexpected(std::move(start.error()));
    const std::string needle = lower_case(trim_blanks(pattern));
    if (needle.empty()) return std::unexpected(core::tr("Nothing to look for."));

    std::vector<FileEntry> found;
    std::vector<std::pair<fs::path, int>> stack{{*start, 0}};
    std::size_t examined = 0;
    while (!stack.empty()) {
        auto [dir, depth] = std::move(stack.back());
        stack.pop_back();
        auto entries = read_folder(dir);
        if (!entries) continue;
        for (const Listed& visible : *entries) {
            if (examined >= kExaminedLimit || found.size() >= kFindLimit) return found;
            ++examined;
            if (visible.hidden) continue;
            const std::string lower = lower_case(visible.name);
            if (lower.find(needle) != std::string::npos)
                if (auto entry = read_entry(visible.path)) found.push_back(std::move(*entry));
            if (depth >= kFindDepth ||
                std::find(kNeverEntered.begin(), kNeverEntered.end(), lower) != kNeverEntered.end())
                continue;
            std::error_code ec;
            const fs::file_status own = fs::symlink_status(visible.path, ec);
            if (ec || own.type() != fs::file_type::directory) continue;
            if (is_protected_path(comparable_path(visible.path.string()))) continue;
            stack.emplace_back(visible.path, depth + 1);
        }
    }
    return found;
}

std::vector<core::CommandSpec> file_command_rows(std::shared_ptr<const PcServices> services,
                                                 asio::thread_pool& blocking) {
    std::vector<core::CommandSpec> rows;
    rows.push_back(command_row(
        "pc_list", [services, &blocking](const core::Invocation& inv, core::Responder respond) {
            auto path = core::arg<std::string>(inv, "path");
            if (!path) return respond(std::unexpected(path.error()));
            auto folders = pass_gate(*services, inv.command);
            if (!folders) return respond(std::unexpected(std::move(folders.error())));
            post_files_work(blocking, inv.command, std::move(respond),
                            [path = std::move(*path), folders = std::move(*folders)] {
                                return list_folder(path, folders);
                            });
        }));
    rows.push_back(command_row(
        "pc_find", [services, &blocking](const core::Invocation& inv, core::Responder respond) {
            auto root = core::arg<std::string>(inv, "root");
            if (!root) return respond(std::unexpected(root.error()));
            auto pattern = core::arg<std::string>(inv, "pattern");
            if (!pattern) return respond(std::unexpected(pattern.error()));
            auto folders = pass_gate(*services, inv.command);
            if (!folders) return respond(std::unexpected(std::move(folders.error())));
            post_files_work(
                blocking, inv.command, std::move(respond),
                [root = std::move(*root), pattern = std::move(*pattern),
                 folders = std::move(*folders)] { return find_files(root, pattern, folders); });
        }));
    return rows;
}

}  // namespace tovel::pc
