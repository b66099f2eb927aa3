#include "agent/deploy.h"

#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include "agent/hook_install.h"
#include "agent/pipe_protocol.h"
#include "core/log.h"
#include "platform/files.h"

namespace tovel::deploy {

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

std::string text_of(const fs::path& path) { return pipe_protocol::utf8_lossy(path.string()); }

std::optional<fs::file_status> readable(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return std::nullopt;
    return status;
}

bool same_file_content(const fs::path& source, const fs::path& target) {
    std::error_code a, b, c, d;
    const auto source_size = fs::file_size(source, a);
    const auto target_size = fs::file_size(target, b);
    const auto source_time = fs::last_write_time(source, c);
    const auto target_time = fs::last_write_time(target, d);
    return !a && !b && !c && !d && source_size == target_size && source_time == target_time;
}

// A whole copy with the source's run bits and last-write time, put in place by
// a rename: a hook the agent starts meanwhile runs the old or the new program,
// never a half-written one, and a running copy does not block the update.
std::error_code copy_into_place(const fs::path& source, const fs::path& target) {
    const fs::path temp = target.parent_path() / (target.filename().string() + ".tovel-" +
                                                  std::to_string(::getpid()) + ".tmp");
    std::error_code ec = files::copy_replace(source, temp);
    fs::perms mode = fs::perms::unknown;
    fs::file_time_type written;
    if (!ec) mode = fs::status(source, ec).permissions();
    if (!ec) fs::permissions(temp, mode, ec);
    if (!ec) written = fs::last_write_time(source, ec);
    if (!ec) fs::last_write_time(temp, written, ec);
    if (!ec) ec = files::rename_replace(temp, target);
    if (ec) (void)files::remove(temp);
    return ec;
}

}  // namespace

HookSources installed_hook_sources() {
    HookSources sources;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && self.has_parent_path()) sources.exe_dir = self.parent_path();
    return sources;
}

void deploy_hook_program(const HookSources& sources) {
    const fs::path target = hook_install::hook_exe_path();
    if (!target.has_parent_path()) return;
    if (files::create_dirs(core::local_dir())) return;
    if (files::create_dirs(target.parent_path())) return;

    // Only the installed program's own copy: a build lying elsewhere never
    // becomes what the agent runs.
    std::vector<fs::path> candidates;
    if (sources.resource_dir) candidates.push_back(*sources.resource_dir / kHookFileName);
    if (sources.exe_dir) candidates.push_back(*sources.exe_dir / kHookFileName);
    const fs::path* source = nullptr;
    for (const fs::path& c : candidates) {
        if (readable(c)) {
            source = &c;
            break;
        }
    }
    if (source == nullptr) {
        std::string looked;
        for (const fs::path& c : candidates) looked += (looked.empty() ? "" : ", ") + text_of(c);
        core::write_log(std::string(kHookFileName) +
                        " not found \u2014 Claude Code hooks cannot work. Looked in: " + looked);
        return;
    }
    if (same_file_content(*source, target)) return;
    if (auto ec = copy_into_place(*source, target); ec && !readable(target)) {
        core::write_log(std::string("could not install ") + kHookFileName + ": " +
                        files::os_error_text(ec));
    }
}

}  // namespace tovel::deploy
