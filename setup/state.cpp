#include "setup/state.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/top_windows.h"
#include "setup/paths.h"

namespace tovel::setup {

namespace fs = std::filesystem;

namespace {

// The typed read's buffer: 1,024 UTF-16 units, the terminating NUL among them.
constexpr std::size_t kValueUnits = 1024;

std::size_t utf16_units(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++n;
        if (c >= 0xF0) ++n;
    }
    return n;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The file's bytes; nothing when it cannot be opened or read.
std::optional<std::string> read_file(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

}  // namespace

std::optional<std::string> reg_get_uninstall_value(platform::Registry& registry,
                                                   std::string_view name) {
    auto value = registry.value(kUninstallKey, name);
    if (!value) return std::nullopt;
    const auto* text = std::get_if<std::string>(&*value);
    if (!text || utf16_units(*text) + 1 > kValueUnits) return std::nullopt;
    return valid_text(*text);
}

void reg_set_uninstall_value(platform::Registry& registry, std::string_view name,
                             std::string_view text) {
    (void)registry.set_string(kUninstallKey, name, text);
}

fs::path install_dir(platform::Registry& registry) {
    if (auto location = reg_get_uninstall_value(registry, "InstallLocation")) {
        std::string_view rest = *location;
        while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
        while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
        if (!rest.empty()) return fs::path(rest);
    }
    return join(env_dir("LOCALAPPDATA"), kFolderName);
}

fs::path app_exe_path(platform::Registry& registry) { return join(install_dir(registry), kAppExe); }

std::vector<std::string> system_running_images() {
    std::vector<std::string> images;
    DIR* proc = ::opendir("/proc");
    if (!proc) return images;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == 0 || pid > 0xFFFFFFFFu) continue;
        if (auto image = platform::process_image_name(static_cast<std::uint32_t>(pid)))
            images.push_back(std::move(*image));
    }
    ::closedir(proc);
    return images;
}

bool is_process_running(std::string_view path, const RunningImages& running) {
    const std::string wanted = ascii_lower(path);
    for (const std::string& image : running())
        if (ascii_lower(image) == wanted) return true;
    return false;
}

std::string setup_theme(platform::Registry& registry, const fs::path& appdata) {
    for (std::string_view folder : {std::string_view("Tovel"), std::string_view("Bramel")}) {
        auto bytes = read_file(join(join(appdata, folder), "settings.json"));
        if (!bytes) continue;
        // A file that was read decides alone: a look this program has, or the system's.
        const core::Json settings = core::Json::parse(*bytes, nullptr, false);
        if (!settings.is_discarded() && settings.is_object()) {
            auto theme = settings.find("theme");
            if (theme != settings.end() && theme->is_string()) {
                const auto& word = theme->get_ref<const std::string&>();
                if (word == "light" || word == "dark") return word;
            }
        }
        break;
    }
    auto light = registry.value(kPersonalizeKey, "AppsUseLightTheme");
    const auto* dword = light ? std::get_if<std::uint32_t>(&*light) : nullptr;
    return dword && *dword == 1 ? "light" : "dark";
}

core::Json setup_info(std::string_view mode, platform::Registry& registry,
                      const RunningImages& running) {
    core::Json info = core::Json::object();
    info["mode"] = std::string(mode);
    info["version"] = std::string(kVersion);
    if (auto installed = reg_get_uninstall_value(registry, "DisplayVersion"))
        info["installed"] = *installed;
    else
        info["installed"] = nullptr;
    const fs::path dir = install_dir(registry);
    info["running"] = is_process_running(path_text(join(dir, kAppExe)), running) ||
                      is_process_running(path_text(join(dir, kFormerExe)), running);
    info["ready"] = true;
    info["theme"] = setup_theme(registry, env_dir("APPDATA"));
    info["dir"] = path_text(dir);
    return info;
}

}  // namespace tovel::setup
