#include "core/migrate.h"

#include <string_view>
#include <system_error>

#include "core/log.h"
#include "platform/files.h"

namespace tovel::core {

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

// The names are compared as bytes; a name that is not valid text cannot equal
// or start with these ASCII names, so no conversion is needed first.
constexpr std::string_view kFormerHook = "bramel-hook";
constexpr std::string_view kFormerWebView = "EBWebView";
constexpr std::string_view kFormerLog = "bramel.log";
constexpr std::string_view kOldLog = "tovel-old.log";

std::unexpected<std::string> failure(const std::error_code& ec) {
    return std::unexpected(files::os_error_text(ec));
}

// The OS copy carries the permissions; the last-write time is set after it.
std::error_code copy_file_with_time(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const auto when = fs::last_write_time(from, ec);
    if (ec) return ec;
    if ((ec = files::copy_replace(from, to))) return ec;
    fs::last_write_time(to, when, ec);
    return ec;
}

}  // namespace

std::vector<FolderPair> former_folder_pairs() {
    std::vector<FolderPair> pairs;
    const fs::path data = data_dir();
    if (data.has_parent_path()) pairs.push_back({data.parent_path() / "Bramel", data});
    pairs.push_back({local_app_data() / "Bramel", local_dir()});
    return pairs;
}

std::expected<std::uint64_t, std::string> copy_folder_tree(const fs::path& source,
                                                           const fs::path& target) {
    // The source is listed before the target exists, so an unreadable source
    // leaves no empty target behind.
    std::error_code ec;
    auto entries = files::list_dir(source, ec);
    if (!entries) return failure(ec);
    if ((ec = files::create_dirs(target))) return failure(ec);

    std::uint64_t copied = 0;
    for (const auto& entry : *entries) {
        const fs::path name = entry.path().filename();
        const std::string_view text = name.native();
        if (text.starts_with(kFormerHook) || text == kFormerWebView) continue;
        const fs::path to = target / (text == kFormerLog ? fs::path(kOldLog) : name);

        const fs::file_status st = entry.symlink_status(ec);
        if (ec) return failure(ec);
        if (fs::is_symlink(st)) continue;
        if (fs::is_directory(st)) {
            auto sub = copy_folder_tree(entry.path(), to);
            if (!sub) return sub;
            copied += *sub;
        } else if (fs::is_regular_file(st)) {
            if ((ec = copy_file_with_time(entry.path(), to))) return failure(ec);
            ++copied;
        }
        // Sockets, pipes and devices are no data to carry over.
    }
    return copied;
}

void copy_former_folders(std::ostream& err) {
    for (const auto& [source, target] : former_folder_pairs()) {
        std::error_code ec;
        // Only a target that is not there is created; one that cannot be
        // reached is left alone.
        if (fs::status(target, ec).type() != fs::file_type::not_found) continue;
        const fs::file_status st = fs::symlink_status(source, ec);
        if (st.type() == fs::file_type::not_found) continue;
        if (ec) {
            err << "[tovel] could not copy " << source.string() << ": " << files::os_error_text(ec)
                << "\n";
            continue;
        }
        if (!fs::is_directory(st)) continue;
        if (auto n = copy_folder_tree(source, target)) {
            err << "[tovel] moved " << *n << " files over from the old " << source.string()
                << " folder\n";
        } else {
            err << "[tovel] could not copy " << source.string() << ": " << n.error() << "\n";
        }
    }
}

}  // namespace tovel::core
