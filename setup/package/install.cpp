#include "install.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <vector>

#include "core/log.h"
#include "core/store.h"
#include "entries.h"
#include "package.h"
#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "processes.h"

extern char** environ;

namespace tovel::package {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long a running tovel has to end by itself before it is killed.
constexpr auto kEndGrace = 5s;
// The former product's processes, killed outright, get this long to go.
constexpr auto kFormerGrace = 400ms;
// Entries larger than this are not ours and are not read.
constexpr std::uintmax_t kEntryLimit = 64 * 1024;

constexpr std::string_view kWebEngine = "libwebkit2gtk-4.1.so.0";

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string quoted(const fs::path& p) {
    // Piece by piece: GCC 12 warns falsely about a chained sum here at -O3.
    std::string out = "\"";
    out += p.string();
    out += '"';
    return out;
}

// The folder as given, without trailing separators (the root keeps its own).
fs::path folder_path(std::string_view text) {
    std::string s(text);
    while (s.size() > 1 && s.ends_with('/')) s.pop_back();
    return fs::path(s);
}

std::unique_ptr<platform::Registry> open_registry(const Places& places) {
    return platform::file_registry(places.registry_file,
                                   [](const fs::path& p, std::string_view bytes) {
                                       std::error_code ec;
                                       fs::create_directories(p.parent_path(), ec);
                                       return core::write_atomic(p, bytes);
                                   });
}

std::optional<std::string> string_value(platform::Registry& reg, std::string_view key,
                                        std::string_view name) {
    auto v = reg.value(key, name);
    if (!v) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&*v)) return *s;
    return std::nullopt;
}

std::string strip_quotes(std::string s) {
    while (s.starts_with('"')) s.erase(0, 1);
    while (s.ends_with('"')) s.pop_back();
    return s;
}

// The folder the per-user key records, when it records one.
std::optional<fs::path> recorded_folder(platform::Registry& reg) {
    auto v = string_value(reg, kProductKey, "");
    if (!v || v->empty()) return std::nullopt;
    return fs::path(*v);
}

// The main program the last install recorded: its folder and file name.
std::optional<fs::path> recorded_program(platform::Registry& reg) {
    auto folder = string_value(reg, kUninstallKey, "InstallLocation");
    auto name = string_value(reg, kUninstallKey, "MainBinaryName");
    if (!folder || !name) return std::nullopt;
    const std::string dir = strip_quotes(*folder);
    if (dir.empty() || name->empty()) return std::nullopt;
    return fs::path(dir) / *name;
}

std::optional<std::string> read_small(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    if (ec || size > kEntryLimit) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool entry_starts(const fs::path& entry, const fs::path& program) {
    auto text = read_small(entry);
    if (!text) return false;
    auto target = entry_program(*text);
    return target && fs::path(*target).lexically_normal() == program.lexically_normal();
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// The Start-menu entries: in the subfolder "Tovel" and directly in the
// applications folder.
std::vector<fs::path> menu_entries(const fs::path& applications) {
    return {applications / "Tovel" / "Tovel.desktop", applications / "Tovel.desktop"};
}

// An entry that starts the recorded program is pointed at `program`; when
// none was, one is made at `create_at` if allowed.
void place_entry(const std::vector<fs::path>& existing, const fs::path& create_at,
                 const std::optional<fs::path>& recorded, const fs::path& program, bool may_create,
                 unsigned mode, std::ostream& err) {
    const std::string text = desktop_entry(program);
    bool updated = false;
    if (recorded) {
        for (const auto& entry : existing) {
            if (!entry_starts(entry, *recorded)) continue;
            if (auto w = write_file(entry, text, mode); !w)
                err << "tovel package: " << w.error() << "\n";
            updated = true;
        }
    }
    if (updated || !may_create) return;
    std::error_code ec;
    fs::create_directories(create_at.parent_path(), ec);
    if (auto w = write_file(create_at, text, mode); !w)
        err << "tovel package: " << w.error() << "\n";
}

bool web_engine_loads() {
    std::string library(kWebEngine);
#ifdef TOVEL_TEST_BUILD
    if (auto other = platform::raw_env_var("TOVEL_TEST_PACKAGE_WEB_ENGINE")) library = *other;
#endif
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    // Left loaded: unloading a toolkit's libraries is not safe, and the
    // package ends soon.
    return handle != nullptr;
}

// Starts the installed program on its own, not waited for.
void start_program(const fs::path& program, const fs::path& folder,
                   const std::vector<std::string>& args, std::ostream& err) {
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: it outlives the package and whoever started it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    pid_t pid = -1;
    const int r = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0)
        err << "tovel package: cannot start " << program.string() << ": " << std::strerror(r)
            << "\n";
}

std::uintmax_t size_or_zero(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// Where a payload file goes: the two programs into the install folder, the
// icons into the user's icon theme folder.
Placement placement(const fs::path& folder, const Places& places) {
    return [folder, places](std::string_view name) -> std::optional<fs::path> {
        if (name == kProgram || name == kHook) return folder / name;
        if (!name.starts_with("icons/hicolor/") || !places.data_home) return std::nullopt;
        const fs::path rel(name);
        for (const auto& part : rel)
            if (part == ".." || part == "." || part.empty()) return std::nullopt;
        return *places.data_home / rel;
    };
}

// Registry writes do not stop the install, as the installer's own do not.
void report(std::string_view what, const std::expected<void, std::string>& done,
            std::ostream& err) {
    if (!done) err << "tovel package: " << what << ": " << done.error() << "\n";
}

}  // namespace

Places Places::from_environment() {
    Places p;
    auto local = platform::env_var("LOCALAPPDATA");
    if (local) {
        p.default_folder = fs::path(*local) / "Tovel";
    } else {
        // The Windows fallback: the temporary folder.
        auto tmp = platform::raw_env_var("TMPDIR");
        p.default_folder = fs::path(tmp && !tmp->empty() ? *tmp : "/tmp") / "Tovel";
    }
    p.local_data = core::local_dir();
    // The same file the program's registry stand-in keeps.
    p.registry_file = core::local_app_data() / "windows-registry" / "hkcu.json";
    if (auto v = platform::raw_env_var("XDG_DATA_HOME"); v && fs::path(*v).is_absolute()) {
        p.data_home = fs::path(*v);
    } else if (auto home = platform::raw_env_var("HOME"); home && !home->empty()) {
        p.data_home = fs::path(*home) / ".local" / "share";
    }
    p.desktop = platform::known_folder(platform::UserFolder::desktop);
    p.autostart_tovel = platform::autostart_entry_path("Tovel");
    p.autostart_former = platform::autostart_entry_path("Bramel");
    return p;
}

std::optional<fs::path> Places::applications() const {
    if (!data_home) return std::nullopt;
    return *data_home / "applications";
}

int run_installer(const Image& image, const Options& options, const Places& places,
                  std::ostream& err) {
    auto fail = [&err](const std::string& text) {
        err << "tovel package: " << text << "\n";
        return kAborted;
    };
    auto reg = open_registry(places);

    fs::path folder;
    if (options.folder) {
        folder = folder_path(*options.folder);
    } else if (auto recorded = recorded_folder(*reg)) {
        folder = *recorded;
    } else {
        folder = places.default_folder;
    }
    if (!folder.is_absolute())
        return fail("the install folder is not an absolute path: " + folder.string());

    // Nothing is downloaded: the web engine is the system's package.
    if (!options.update && !web_engine_loads())
        return fail(
            "the web engine (WebKitGTK 4.1) cannot be loaded; install it with the system's package "
            "manager");

    // 1. The folder, which becomes the working folder.
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder))
        return fail("cannot create the install folder " + folder.string() + ": " + ec.message());
    if (::chdir(folder.c_str()) != 0)
        return fail("cannot enter the install folder " + folder.string());
    const fs::path real_folder = fs::canonical(folder, ec);
    const fs::path program = folder / kProgram;
    const std::optional<fs::path> before = recorded_program(*reg);

    // 2. The former product's processes, wherever they run from.
    const auto former = signal_programs(
        [](const fs::path& p) { return ascii_lower(p.filename().string()) == kFormerProgram; },
        SIGKILL);
    if (!former.empty()) (void)wait_ended(former, kFormerGrace);

    // 3. Its files, its start at login and its two entries; what is missing is skipped.
    remove_quietly(folder / kFormerProgram);
    remove_quietly(folder / kFormerHook);
    if (places.autostart_former) remove_quietly(*places.autostart_former);
    if (auto apps = places.applications()) remove_quietly(*apps / "Bramel.desktop");
    if (places.desktop) remove_quietly(*places.desktop / "Bramel.desktop");

    // 4. A tovel running from the folder is ended.
    if (!end_program((ec ? folder : real_folder) / kProgram, kEndGrace))
        return fail(program.string() + " is running and could not be ended");

    // 5. The files, under temporary names until all are written.
    auto unpacked = unpack(image.payload(), placement(folder, places));
    if (!unpacked) return fail(unpacked.error());
    const fs::path uninstaller = folder / kUninstaller;
    {
        const std::string bytes = uninstaller_bytes(image.program());
        const fs::path temp = uninstaller.string() + ".tovel-new-" + std::to_string(::getpid());
        if (auto w = write_file(temp, bytes, 0755); !w) {
            discard(unpacked->files);
            return fail(w.error());
        }
        unpacked->files.push_back({temp, uninstaller});
    }
    if (auto done = commit(unpacked->files); !done) return fail(done.error());
    auto parsed = nlohmann::json::parse(unpacked->manifest, nullptr, false);
    const std::string version = parsed.is_object() && parsed["version"].is_string()
                                    ? parsed["version"].get<std::string>()
                                    : "";

    // 6. The per-user key and the uninstall entry.
    report("the per-user key", reg->set_string(kProductKey, "", folder.string()), err);
    // A main program of another name goes; only a plain file name counts.
    if (auto main = string_value(*reg, kUninstallKey, "MainBinaryName");
        main && !main->empty() && *main != kProgram && *main != "." && *main != ".." &&
        main->find('/') == std::string::npos)
        remove_quietly(folder / *main);
    const std::pair<std::string_view, std::string> values[] = {
        {"MainBinaryName", std::string(kProgram)},
        {"DisplayName", "Tovel"},
        {"DisplayIcon", quoted(program)},
        {"DisplayVersion", version},
        {"Publisher", "Halden Voss"},
        {"InstallLocation", quoted(folder)},
        {"UninstallString", quoted(uninstaller)},
    };
    for (const auto& [name, data] : values)
        report("the uninstall entry", reg->set_string(kUninstallKey, name, data), err);
    report("the uninstall entry", reg->set_dword(kUninstallKey, "NoModify", 1), err);
    report("the uninstall entry", reg->set_dword(kUninstallKey, "NoRepair", 1), err);
    const std::uintmax_t kib = size_or_zero(uninstaller) / 1024 +
                               (size_or_zero(program) + size_or_zero(folder / kHook)) / 1024;
    report("the uninstall entry",
           reg->set_dword(kUninstallKey, "EstimatedSize",
                          static_cast<std::uint32_t>(std::min<std::uintmax_t>(kib, 0xFFFFFFFFu))),
           err);

    // 7, 8. The menu entry and the desktop entry.
    const bool may_create = !options.update && !options.no_shortcuts;
    if (auto apps = places.applications())
        place_entry(menu_entries(*apps), *apps / "Tovel.desktop", before, program, may_create, 0644,
                    err);
    if (places.desktop)
        place_entry({*places.desktop / "Tovel.desktop"}, *places.desktop / "Tovel.desktop", before,
                    program, may_create, 0755, err);

    // 9. Uninstalling from the system's list opens the setup program when it is here.
    if (fs::is_regular_file(folder / kSetupCopy, ec)) {
        report("the uninstall entry",
               reg->set_string(kUninstallKey, "UninstallString",
                               quoted(folder / kSetupCopy) + " --uninstall"),
               err);
        report("the uninstall entry",
               reg->set_string(kUninstallKey, "QuietUninstallString", quoted(uninstaller) + " /S"),
               err);
    }

    // 10. "/R": the new program starts.
    if (options.run) start_program(program, folder, options.run_args, err);
    return 0;
}

int run_uninstaller(const Options& options, const fs::path& own_folder, const Places& places,
                    std::ostream& err) {
    auto fail = [&err](const std::string& text) {
        err << "tovel uninstaller: " << text << "\n";
        return kAborted;
    };
    const fs::path folder = options.folder ? folder_path(*options.folder) : own_folder;
    if (!folder.is_absolute())
        return fail("the install folder is not an absolute path: " + folder.string());
    const fs::path program = folder / kProgram;

    // 2. What the program keeps of its own in the local data folder; the
    // settings and the rest stay.
    std::error_code ec;
    fs::remove_all(places.local_data / "bin", ec);
    fs::remove_all(places.local_data / "inbox", ec);
    remove_quietly(places.local_data / "tovel.log");

    // 3. A running tovel is ended.
    const fs::path real_folder = fs::canonical(folder, ec);
    if (!end_program((ec ? folder : real_folder) / kProgram, kEndGrace))
        return fail(program.string() + " is running and could not be ended");

    // 4. The three files, and the folder when nothing else is left in it.
    remove_quietly(program);
    remove_quietly(folder / kHook);
    remove_quietly(folder / kUninstaller);
    if (fs::is_empty(folder, ec) && !ec) fs::remove(folder, ec);

    // 5. The entries that start this program, and the icon.
    if (!options.update) {
        if (auto apps = places.applications()) {
            for (const auto& entry : menu_entries(*apps))
                if (entry_starts(entry, program)) remove_quietly(entry);
            const fs::path sub = *apps / "Tovel";
            if (fs::is_directory(sub, ec) && fs::is_empty(sub, ec) && !ec) fs::remove(sub, ec);
        }
        if (places.desktop && entry_starts(*places.desktop / "Tovel.desktop", program))
            remove_quietly(*places.desktop / "Tovel.desktop");
        if (places.data_home) remove_quietly(*places.data_home / kIconFile);
    }

    // 6. The uninstall entry.
    auto reg = open_registry(places);
    if (auto done = reg->delete_key(kUninstallKey); !done)
        err << "tovel uninstaller: the uninstall entry: " << done.error() << "\n";

    // 7. Start at login.
    if (!options.update && places.autostart_tovel) remove_quietly(*places.autostart_tovel);
    return 0;
}

}  // namespace tovel::package
