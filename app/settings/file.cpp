#include "settings/file.h"

#include <map>
#include <mutex>
#include <string>

#include "core/log.h"
#include "core/store.h"
#include "platform/files.h"

namespace tovel::settings {

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

// Held by every write of settings.json and by every repair, so that two
// writers never share the temporary file and a repair never sets aside or
// overwrites a file that another thread has just written.
std::mutex g_file_mutex;
// Settings files that exist but could not be read in this run, with the
// error; they are left as they are. Guarded by g_file_mutex.
std::map<std::string, std::error_code> g_unreadable;

bool is_absence(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

std::error_code write_locked(const fs::path& path, const std::string& text) {
    if (auto it = g_unreadable.find(path.string()); it != g_unreadable.end()) return it->second;
    return core::write_atomic(path, text);
}

// Carries over every top-level entry with which the defaults still read as a record.
Salvaged repair(std::string_view bytes) {
    auto damaged = core::parse_json(bytes);
    if (!damaged || !damaged->is_object()) return {default_settings(), 0};
    return salvage_settings(*damaged);
}

}  // namespace

Settings load_settings_with_recovery() {
    const fs::path path = core::settings_path();
    core::remove_stale_temporaries(path);
    {
        std::error_code ec;
        if (auto bytes = files::read_all(path, ec)) {
            if (auto record = settings_from_text(*bytes)) return std::move(*record);
        }
    }
    // Missing, unreadable or damaged: look again under the lock, which no
    // write or repair holds halfway through.
    std::lock_guard lock(g_file_mutex);
    if (g_unreadable.contains(path.string())) return default_settings();
    std::error_code ec;
    auto bytes = files::read_all(path, ec);
    if (!bytes) {
        if (!is_absence(ec)) {
            g_unreadable.emplace(path.string(), ec);
            core::write_log("settings.json could not be read (" + files::os_error_text(ec) +
                            "): the defaults are used for this run and the file is left as it is");
        }
        return default_settings();
    }
    auto strict = settings_from_text(*bytes);
    if (strict) return std::move(*strict);

    Salvaged result = repair(*bytes);
    const auto aside = core::set_aside_corrupt_file(path);
    core::write_log("settings.json could not be read (" + strict.error() + "): kept " +
                    std::to_string(result.kept) + " setting(s), the file set aside as " +
                    (aside ? aside->string() : std::string("nothing")));
    if (auto werr = write_locked(path, settings_file_text(result.record))) {
        core::write_log("could not save the recovered settings: " + files::os_error_text(werr));
    }
    return std::move(result.record);
}

std::error_code write_settings_file(const Settings& settings) {
    const std::string text = settings_file_text(settings);
    const fs::path path = core::settings_path();
    std::lock_guard lock(g_file_mutex);
    return write_locked(path, text);
}

}  // namespace tovel::settings
