#include "core/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"

namespace tovel::core {

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

fs::path env_base(const char* name) {
    auto v = platform::env_var(name);
    if (!v) return fs::path(".");
    return fs::path(*v);
}

// Joins without doubling a separator; an empty base gives the bare component.
fs::path join(const fs::path& base, const char* component) {
    if (base.empty()) return fs::path(component);
    return base / component;
}

std::string stamp(const platform::LocalTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

// Control characters written visibly, so that no value can end the line
// and forge the next one: C0, DEL and the C1 range of UTF-8 (U+0085 is a
// line break to some readers).
void append_escaped(std::string& line, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            line += "\\x";
            line += kHex[c >> 4];
            line += kHex[c & 15];
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            const auto low = static_cast<unsigned char>(text[++i]);
            line += "\\u00";
            line += kHex[low >> 4];
            line += kHex[low & 15];
        } else {
            line += static_cast<char>(c);
        }
    }
}

// Rotation and append are one step within the process, so two threads cannot
// both rotate and lose the previous generation.
std::mutex g_log_mutex;

}  // namespace

fs::path local_app_data() { return env_base("LOCALAPPDATA"); }
fs::path local_dir() { return join(local_app_data(), "br.haldenvoss.tovel"); }
fs::path inbox_dir() { return local_dir() / "inbox"; }
fs::path data_dir() { return join(env_base("APPDATA"), "Tovel"); }
fs::path settings_path() { return data_dir() / "settings.json"; }

namespace {

fs::path xdg_base(const char* name, const char* fallback) {
    if (auto v = platform::env_var(name); v && !v->empty() && fs::path(*v).is_absolute()) return fs::path(*v);
    auto home = platform::env_var("HOME");
    return home ? fs::path(*home) / fallback : fs::path();
}

}  // namespace

fs::path web_data_dir() { return xdg_base("XDG_DATA_HOME", ".local/share") / "tovel"; }
fs::path web_cache_dir() { return xdg_base("XDG_CACHE_HOME", ".cache") / "tovel"; }

std::size_t make_data_private() {
    std::size_t changed = 0;
    const auto tighten = [&changed](const fs::path& entry) {
        struct ::stat st {};
        if (::lstat(entry.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return false;
        if ((st.st_mode & 077) != 0 && ::chmod(entry.c_str(), st.st_mode & 07700) == 0) ++changed;
        return S_ISDIR(st.st_mode);
    };
    for (const fs::path& root : {local_dir(), data_dir(), web_data_dir(), web_cache_dir()}) {
        if (root.empty() || !tighten(root)) continue;
        std::error_code ec;
        std::size_t seen = 0;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
             !ec && it != end && seen < 200'000; it.increment(ec), ++seen) {
            if (!tighten(it->path())) it.disable_recursion_pending();
        }
    }
    return changed;
}

namespace {

// The log a run's last line went to; later lines for it are dropped.
fs::path g_closed_log;

void append_line(std::string_view text, bool last) {
    try {
        std::string line = stamp(platform::local_now());
        append_escaped(line, text);
        line.push_back('\n');
        const fs::path dir = local_dir();
        const fs::path log = dir / "tovel.log";
        std::lock_guard lock(g_log_mutex);
        if (log == g_closed_log) return;
        if (last) g_closed_log = log;
        if (files::create_dirs(dir)) return;
        std::error_code ec;
        if (auto n = files::size(log, ec); n && *n > kLogRotateBytes) {
            (void)files::rename_replace(log, dir / "tovel.log.1");
        }
        (void)files::append(log, line);
    } catch (...) {
        // The log is the last resort: nothing may escape it.
    }
}

}  // namespace

void write_log(std::string_view text) { append_line(text, false); }

void write_last_log_line(std::string_view text) { append_line(text, true); }

}  // namespace tovel::core
