#include "core/store.h"

#include <unistd.h>

#include <cstdio>

#include "core/log.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace tovel::core {

namespace fs = std::filesystem;
namespace files = platform::files;

fs::path atomic_temp_path(const fs::path& target) {
    std::string name = target.filename().string();
    name += ".tovel-" + std::to_string(::getpid()) + ".tmp";
    return target.parent_path() / name;
}

std::error_code write_atomic(const fs::path& target, std::string_view bytes) {
    const fs::path parent = target.parent_path();
    if (!parent.empty()) {
        if (auto ec = files::create_dirs(parent)) return ec;
    }
    const fs::path tmp = atomic_temp_path(target);
    std::error_code ec = files::write_flushed(tmp, bytes);
    if (!ec) ec = files::rename_replace(tmp, target);
    if (ec) (void)files::remove(tmp);
    return ec;
}

std::optional<std::string> write_json_file(const fs::path& target, std::string_view json_text) {
    if (auto ec = write_atomic(target, json_text)) return files::os_error_text(ec);
    return std::nullopt;
}

std::optional<fs::path> set_aside_corrupt_file(const fs::path& path) {
    const platform::LocalTime t = platform::local_now();
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, ".corrupt-%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    const std::string base = name.string() + stamp;
    fs::path target = path.parent_path() / base;
    std::error_code probe;
    for (int n = 2; fs::exists(target, probe) && n <= 1000; ++n) {
        target = path.parent_path() / (base + "-" + std::to_string(n));
    }
    std::error_code ec = files::rename_replace(path, target);
    if (!ec) return target;
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
        return std::nullopt;
    }
    if (files::copy_replace(path, target)) return std::nullopt;
    return target;
}

std::optional<Json> read_json_file(const fs::path& path) {
    std::error_code ec;
    auto bytes = files::read_all(path, ec);
    if (!bytes) return std::nullopt;
    auto value = parse_json(*bytes);
    if (value) return std::move(*value);
    auto kept = set_aside_corrupt_file(path);
    write_log(path.string() + " could not be read (" + value.error() + "); kept as " +
              (kept ? kept->string() : std::string("nothing (could not move it)")));
    return std::nullopt;
}

}  // namespace tovel::core
