#include "core/store.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "core/log.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace tovel::core {

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

constexpr std::string_view kTempMark = ".tovel-";

// One lock per target that some write holds or waits for; the entry goes
// when the last of them is done.
struct TargetLock {
    explicit TargetLock(std::string key) : key_(std::move(key)) {
        {
            std::lock_guard lock(mutex());
            slot_ = &slots()[key_];
            ++slot_->users;
        }
        slot_->mutex.lock();
    }
    ~TargetLock() {
        slot_->mutex.unlock();
        std::lock_guard lock(mutex());
        if (--slot_->users == 0) slots().erase(key_);
    }
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

private:
    struct Slot {
        std::mutex mutex;
        int users = 0;
    };
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<std::string, Slot>& slots() {
        static std::map<std::string, Slot> s;
        return s;
    }

    std::string key_;
    Slot* slot_ = nullptr;
};

// The process id in a temporary name of `target`, or nothing for another name.
std::optional<long> temp_owner(std::string_view name, std::string_view base,
                               std::string_view suffix) {
    if (!name.starts_with(base) || !name.substr(base.size()).starts_with(kTempMark)) {
        return std::nullopt;
    }
    name.remove_prefix(base.size() + kTempMark.size());
    if (!name.ends_with(suffix)) return std::nullopt;
    name.remove_suffix(suffix.size());
    if (name.empty() || name.size() > 10) return std::nullopt;
    long pid = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

void sweep(const fs::path& resolved, std::string_view suffix) {
    const std::string base = resolved.filename().string();
    if (base.empty()) return;
    std::error_code ec;
    auto entries = files::list_dir(resolved.parent_path().empty() ? fs::path(".")
                                                                  : resolved.parent_path(),
                                   ec);
    if (!entries) return;
    const long self = files::process_id();
    for (const auto& entry : *entries) {
        const std::string name = entry.path().filename().string();
        const auto pid = temp_owner(name, base, suffix);
        if (pid && *pid != self && !files::process_running(*pid)) {
            (void)files::remove(entry.path());
        }
    }
}

}  // namespace

fs::path atomic_temp_path(const fs::path& target, std::string_view temp_suffix) {
    std::string name = target.filename().string();
    name += kTempMark;
    name += std::to_string(files::process_id());
    name += temp_suffix;
    return target.parent_path() / name;
}

void remove_stale_temporaries(const fs::path& target, std::string_view temp_suffix) {
    std::error_code ec;
    if (auto resolved = files::follow_links(target, ec)) sweep(*resolved, temp_suffix);
}

std::error_code write_atomic(const fs::path& target, std::string_view bytes) {
    return write_atomic_with_suffix(target, bytes, ".tmp");
}

std::error_code write_atomic_with_suffix(const fs::path& target, std::string_view bytes,
                                         std::string_view temp_suffix) {
    std::error_code ec;
    fs::path untrusted;
    const auto resolved = files::follow_own_links(target, ec, &untrusted);
    if (!resolved) {
        if (!untrusted.empty())
            write_log(target.string() + " was not written: " + untrusted.string() +
                      " is a link another user could have made or changed");
        return ec;
    }
    const fs::path parent = resolved->parent_path();
    if (!parent.empty()) {
        if (auto failed = files::create_dirs(parent)) return failed;
    }
    // The temporary name is the same for every write of this target here.
    TargetLock turn(fs::absolute(*resolved, ec).lexically_normal().string());
    sweep(*resolved, temp_suffix);
    std::optional<files::Ownership> like = files::ownership(*resolved, ec);
    if (!like && ec != std::errc::no_such_file_or_directory) return ec;
    const fs::path tmp = atomic_temp_path(*resolved, temp_suffix);
    ec = files::write_flushed(tmp, bytes, like);
    if (!ec) ec = files::rename_replace(tmp, *resolved);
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
    // A link the user made (a dotfiles folder) stays, so that the repaired
    // file is written through it: a copy of what it leads to is set aside.
    if (files::is_link(path)) {
        std::error_code link_ec;
        if (auto resolved = files::follow_own_links(path, link_ec); resolved && *resolved != path) {
            if (files::copy_replace(*resolved, target)) return std::nullopt;
            return target;
        }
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
    remove_stale_temporaries(path);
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
