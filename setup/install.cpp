#include "setup/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <system_error>

#include "core/json.h"
#include "core/store.h"
#include "platform/files.h"
#include "platform/process.h"
#include "setup/paths.h"
#include "setup/state.h"

namespace tovel::setup {

namespace fs = std::filesystem;

namespace {

std::string io_error(const std::error_code& ec) { return platform::files::os_error_text(ec); }

// Runs a program with its one argument and waits for it (within the bound):
// its exit code, or the I/O error of starting or waiting.
std::expected<int, std::string> run_and_wait(const fs::path& program, std::string argument) {
    platform::process::Spec spec;
    spec.program = program;
    spec.args = {std::move(argument)};
    auto ran = platform::process::run_captured(spec, kPackageBound);
    if (!ran) return std::unexpected(ran.error().text);
    return ran->exit_code;
}

// The "nsis" error of a failed run, or nothing for exit code 0.
std::optional<std::string> exit_error(int code) {
    if (code == 0) return std::nullopt;
    return "nsis " + std::to_string(static_cast<std::int32_t>(code));
}

bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto low = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (low(a[i]) != low(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string package_arguments(const fs::path& dir, bool update) {
    std::string line = "/S";
    if (update) line += " /UPDATE";
    line += " /D=";
    line += dir.native();
    return line;
}

std::string uninstaller_arguments(const fs::path& dir) { return "/S _?=" + dir.native(); }

std::optional<std::string> install_worker(const InstallEnv& env, const InstallRequest& request) {
    fs::path dir = request.update ? install_dir(env.registry) : fs::path(request.dir);
    if (!dir.is_absolute()) return "badDir";

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return "noAccess";
    const fs::path probe = dir / ".tovel-write-test";
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return "noAccess";
    ::close(fd);
    ::unlink(probe.c_str());

    if (!request.update) {
        const fs::path roaming = join(env_dir("APPDATA"), kFolderName);
        fs::create_directories(roaming, ec);
        if (ec) return io_error(ec);
        core::Json choices = core::Json::object();
        choices["autostart"] = request.autostart;
        choices["theme"] = request.theme;
        const std::string text = choices.dump(-1, ' ', false, core::Json::error_handler_t::replace);
        if (auto failed = core::write_atomic(roaming / "installer.json", text))
            return io_error(failed);
    }

    if (auto failed = make_private_dir(env.temp)) return io_error(failed);
    const fs::path package =
        env.temp / ("tovel-" + std::string(kVersion) + "-" + std::to_string(env.pid));
    if (auto failed = write_new_file(package, env.package, 0700)) return io_error(failed);
    auto ran = run_and_wait(package, package_arguments(dir, request.update));
    ::unlink(package.c_str());
    if (!ran) return ran.error();
    if (auto failed = exit_error(*ran)) return failed;

    // The package has just recorded where it installed.
    dir = install_dir(env.registry);
    if (env.own_exe.empty()) return std::nullopt;
    const fs::path copy = join(dir, "tovel-setup");
    if (copy_to_new_file(env.own_exe, copy, 0755)) return std::nullopt;
    reg_set_uninstall_value(env.registry, "UninstallString",
                            "\"" + copy.native() + "\" --uninstall");
    reg_set_uninstall_value(env.registry, "QuietUninstallString",
                            "\"" + join(dir, "uninstall").native() + "\" /S");
    return std::nullopt;
}

std::optional<std::string> uninstall_worker(const InstallEnv& env) {
    const fs::path dir = install_dir(env.registry);
    const fs::path uninstaller = join(dir, "uninstall");
    std::error_code ec;
    // A relative folder would run whatever "uninstall" the working folder holds.
    if (!dir.is_absolute() || !fs::is_regular_file(uninstaller, ec)) return "missing";
    auto ran = run_and_wait(uninstaller, uninstaller_arguments(dir));
    if (!ran) return ran.error();
    if (auto failed = exit_error(*ran)) return failed;
    ::unlink(uninstaller.c_str());
    ::unlink(join(dir, "tovel-setup").c_str());
    ::rmdir(dir.c_str());  // only when it is empty now
    return std::nullopt;
}

fs::path pick_dir_start(std::string_view current) {
    const fs::path path(current);
    const fs::path parent = path.parent_path();
    if (parent.empty() || parent == path) return path;
    return parent;
}

std::string pick_dir_answer(const fs::path& chosen) {
    fs::path last = chosen.filename();
    if (last.empty() && chosen.has_relative_path()) last = chosen.parent_path().filename();
    if (same_ascii_case_insensitive(last.native(), kFolderName)) return path_text(chosen);
    return path_text(chosen / kFolderName);
}

}  // namespace tovel::setup
