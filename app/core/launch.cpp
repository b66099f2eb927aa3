#include "core/launch.h"

#include <unistd.h>

#include <array>
#include <fstream>
#include <system_error>

#include "core/dispatch.h"
#include "core/text.h"
#include "platform/env.h"

namespace tovel::launch {

namespace fs = std::filesystem;

namespace {

// The usual terminal programs, by the file name of what runs their windows.
constexpr std::array<std::string_view, 18> kTerminals = {
    "gnome-terminal-server",
    "kgx",
    "ptyxis",
    "konsole",
    "xfce4-terminal",
    "mate-terminal",
    "lxterminal",
    "qterminal",
    "tilix",
    "alacritty",
    "kitty",
    "wezterm-gui",
    "foot",
    "ghostty",
    "terminology",
    "xterm",
    "urxvt",
    "rxvt",
};

constexpr std::string_view kDefaultPathExt = ".COM;.EXE;.BAT;.CMD";

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    while (true) {
        const size_t at = text.find(separator);
        if (auto piece = text.substr(0, at); !piece.empty()) out.emplace_back(piece);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return out;
}

bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80                   ? 1
                   : (c >= 0xC2 && c <= 0xDF) ? 2
                   : (c >= 0xE0 && c <= 0xEF) ? 3
                   : (c >= 0xF0 && c <= 0xF4) ? 4
                                              : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

core::CommandSpec row(std::string name, core::Handler handler) {
    return {std::move(name), core::Runs::main, std::move(handler)};
}

}  // namespace

bool open_in_browser(platform::Launcher& launcher, std::string_view url) {
    return launcher.open_in_browser(url);
}

std::expected<void, std::string> open_web_url(platform::Launcher& launcher, std::string_view url) {
    // Something must follow the scheme: a bare "http://" opens nothing.
    const bool web = (url.starts_with("http://") && url.size() > 7) ||
                     (url.starts_with("https://") && url.size() > 8);
    if (!web)
        return std::unexpected(core::tr("Only http and https addresses open in the browser."));
    if (!open_in_browser(launcher, url))
        return std::unexpected(core::tr("The browser could not be started."));
    return {};
}

void open_with_explorer(platform::Launcher& launcher, const fs::path& path) {
    launcher.open_with_explorer(path);
}

std::optional<platform::WindowHandle> find_top_window(
    platform::TopWindows& windows, const std::function<bool(std::uint32_t pid)>& test) {
    for (const auto& w : windows.list()) {
        if (!w.visible || !w.titled || w.owned || w.pid == 0) continue;
        if (test(w.pid)) return w.handle;
    }
    return std::nullopt;
}

bool image_name_is(platform::TopWindows& windows, std::uint32_t pid, std::string_view file_name) {
    auto image = windows.process_image_name(pid);
    if (!image) return false;
    const size_t slash = image->find_last_of("\\/");
    return std::string_view(*image).substr(slash == std::string::npos ? 0 : slash + 1) == file_name;
}

std::vector<std::string> local_program_names(std::string_view exe_name) {
    if (exe_name == "windowsterminal.exe") return {kTerminals.begin(), kTerminals.end()};
    if (exe_name.ends_with(".exe")) exe_name.remove_suffix(4);
    return {std::string(exe_name)};
}

bool bring_app_to_front(platform::TopWindows& windows, std::string_view exe_name) {
    const auto names = local_program_names(exe_name);
    auto window = find_top_window(windows, [&](std::uint32_t pid) {
        for (const auto& name : names)
            if (image_name_is(windows, pid, name)) return true;
        return false;
    });
    if (!window) return false;
    if (windows.minimized(*window)) windows.restore(*window);
    return windows.set_foreground(*window);
}

std::optional<fs::path> find_on_path(std::string_view name) {
    auto path = platform::env_var("PATH");
    if (!path) return std::nullopt;
    auto pathext = platform::env_var("PATHEXT");
    if (!pathext || !valid_utf8(*pathext)) pathext = std::string(kDefaultPathExt);
    const auto extensions = split(*pathext, ';');
    const auto runnable = [](const fs::path& file) { return is_file(file) && ::access(file.c_str(), X_OK) == 0; };
    for (const auto& folder : split(*path, ':')) {
        // An empty or relative entry names a folder of whatever the working
        // folder happens to be: never searched.
        if (!fs::path(folder).is_absolute()) continue;
        const fs::path bare = fs::path(folder) / name;
        if (runnable(bare)) return bare;
        for (const auto& ext : extensions) {
            fs::path candidate = fs::path(folder) / (std::string(name) + ext);
            if (runnable(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> file_line_count(const std::string& path) {
    if (!is_absolute(path) || !is_file(path)) return std::nullopt;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > kLineCountLimit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // No decoding: line feeds are counted as bytes. A file that grew past the
    // limit since its size was read is refused as well.
    std::uint64_t lines = 0, total = 0;
    char last = '\n';
    std::array<char, 64 * 1024> piece;
    while (in) {
        in.read(piece.data(), piece.size());
        const auto n = static_cast<size_t>(in.gcount());
        if (n == 0) break;
        total += n;
        if (total > kLineCountLimit) return std::nullopt;
        for (size_t i = 0; i < n; ++i) lines += piece[i] == '\n';
        last = piece[n - 1];
    }
    if (in.bad()) return std::nullopt;
    if (total > 0 && last != '\n') ++lines;
    return lines;
}

std::vector<std::string_view> agent_executables(std::string_view agent) {
    if (agent == "codex") return {"codex.exe", "windowsterminal.exe"};
    if (agent == "copilot") return {"code.exe", "windowsterminal.exe"};
    if (agent == "claude-desktop") return {"claude.exe"};
    if (agent == "cursor") return {"cursor.exe"};
    if (agent == "windsurf") return {"windsurf.exe"};
    if (agent == "antigravity") return {"antigravity.exe"};
    return {"windowsterminal.exe"};
}

std::vector<core::CommandSpec> command_rows(platform::Launcher& launcher,
                                            platform::TopWindows& windows,
                                            const core::PagePaths& paths) {
    // A page names only what a hook showed it, never a path of its own choosing.
    auto unreported_file = [](const std::string& path) {
        return std::unexpected(
            core::tr("{path} is not a file a coding agent changed.", {{"path", path}}));
    };
    std::vector<core::CommandSpec> rows;
    rows.push_back(
        row("open_url", [&launcher](const core::Invocation& inv, core::Responder respond) {
            auto url = core::arg<std::string>(inv, "url");
            if (!url) return respond(std::unexpected(url.error()));
            if (auto opened = open_web_url(launcher, *url); !opened)
                return respond(std::unexpected(opened.error()));
            respond(core::Json(nullptr));
        }));
    rows.push_back(row("open_in_vscode", [&launcher, &paths](const core::Invocation& inv,
                                                             core::Responder respond) {
        auto given = core::arg<std::optional<std::string>>(inv, "path");
        if (!given) return respond(std::unexpected(given.error()));
        const std::string path = given->value_or("");
        if (!path.empty() && !paths.reported_folder(path))
            return respond(std::unexpected(core::tr(
                "{path} is not the folder of a coding agent's session.", {{"path", path}})));
        if (!path.empty() && (!is_absolute(path) || !is_folder(path)))
            return respond(core::Json(false));
        if (auto code = find_on_path("code")) {
            std::vector<std::string> args;
            if (!path.empty()) args.push_back(path);
            if (launcher.start(*code, args)) return respond(core::Json(true));
        }
        if (!path.empty()) open_with_explorer(launcher, path);
        respond(core::Json(false));
    }));
    rows.push_back(row("file_line_count", [&paths, unreported_file](const core::Invocation& inv,
                                                                    core::Responder respond) {
        auto path = core::arg<std::string>(inv, "path");
        if (!path) return respond(std::unexpected(path.error()));
        if (!paths.reported_file(*path)) return respond(unreported_file(*path));
        auto lines = file_line_count(*path);
        respond(lines ? core::Json(*lines) : core::Json(nullptr));
    }));
    rows.push_back(row(
        "open_file_in_editor",
        [&launcher, &paths, unreported_file](const core::Invocation& inv, core::Responder respond) {
            auto path = core::arg<std::string>(inv, "path");
            if (!path) return respond(std::unexpected(path.error()));
            if (!paths.reported_file(*path)) return respond(unreported_file(*path));
            if (!is_absolute(*path) || !is_file(*path)) return respond(core::Json(false));
            if (auto code = find_on_path("code");
                code && launcher.start(*code, {"--reuse-window", *path}))
                return respond(core::Json(true));
            if (const fs::path parent = fs::path(*path).parent_path(); !parent.empty())
                open_with_explorer(launcher, parent);
            respond(core::Json(false));
        }));
    rows.push_back(row("open_claude_app",
                       [&launcher, &windows](const core::Invocation&, core::Responder respond) {
                           if (bring_app_to_front(windows, "claude.exe"))
                               return respond(core::Json(true));
                           auto local = platform::env_var("LOCALAPPDATA");
                           if (!local) return respond(core::Json(false));
                           const fs::path user_install = fs::path(*local) / kClaudeUserInstall;
                           if (is_file(user_install) && launcher.start(user_install, {}))
                               return respond(core::Json(true));
                           if (is_folder(fs::path(*local) / "Packages" / kClaudePackage))
                               return respond(core::Json(launcher.start_app(kClaudeAppId)));
                           respond(core::Json(false));
                       }));
    rows.push_back(
        row("open_agent_app", [&windows](const core::Invocation& inv, core::Responder respond) {
            auto agent = core::arg<std::string>(inv, "agent");
            if (!agent) return respond(std::unexpected(agent.error()));
            for (auto exe : agent_executables(*agent))
                if (bring_app_to_front(windows, exe)) return respond(core::Json(true));
            respond(core::Json(false));
        }));
    return rows;
}

}  // namespace tovel::launch
