#include "setup/startup.h"

#include "setup/commands.h"
#include "setup/paths.h"

namespace tovel::setup {

namespace fs = std::filesystem;

bool uninstall_requested(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == "--uninstall") return true;
    return false;
}

namespace {

// The running program's path has its links resolved; the folder is compared
// the same way, or a copy in a folder reached through a link would copy itself
// again and again.
bool runs_from(const fs::path& exe, const fs::path& temp) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(temp, ec);
    return lies_inside(exe, temp) || (!ec && lies_inside(exe, real));
}

}  // namespace

bool hand_to_temp_copy(const fs::path& exe, const fs::path& temp, long pid) {
    if (exe.empty() || runs_from(exe, temp)) return false;
    if (make_private_dir(temp)) return false;
    const fs::path copy = temp / ("tovel-uninstall-" + std::to_string(pid));
    if (copy_to_new_file(exe, copy, 0700)) return false;
    return spawn_detached(copy, {"--uninstall"}, false);
}

bool delete_after_exit(const fs::path& exe, const fs::path& temp) {
    if (exe.empty() || !runs_from(exe, temp)) return false;
    return spawn_detached("/bin/sh", {"-c", "sleep 2; rm -f -- \"$1\"", "sh", exe.string()}, true);
}

shell::WindowSpec setup_window_spec(bool uninstall, const fs::path& data_dir) {
    shell::WindowSpec w;
    w.label = std::string(kWindowLabel);
    w.kind = shell::WindowKind::own;
    w.url = "setup.html";
    w.title = std::string(uninstall ? kUninstallTitle : kInstallTitle);
    w.width = 440;
    w.height = 540;
    w.resizable = false;
    w.decorations = false;
    w.shadow = true;
    w.center = true;
    w.visible = true;
    w.focus = true;
    w.data_dir = data_dir.string();
    return w;
}

bool allowed_plugin(std::string_view label, std::string_view ns, std::string_view command) {
    return label == kWindowLabel && ns == "window" &&
           (command == "minimize" || command == "start_dragging");
}

}  // namespace tovel::setup
