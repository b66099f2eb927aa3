#include "platform/autostart.h"

#include <string>

#include "platform/env.h"
#include "platform/files.h"

namespace tovel::platform {

namespace fs = std::filesystem;

namespace {

// One Exec argument: quoted when it holds a reserved character, with the
// characters that stay special inside quotes escaped.
std::string exec_arg(std::string_view arg) {
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    if (!arg.empty() && arg.find_first_of(reserved) == std::string_view::npos) {
        out = arg;
    } else {
        out.push_back('"');
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('"');
    }
    // "%" starts a field code.
    std::string escaped;
    for (char c : out) {
        escaped.push_back(c);
        if (c == '%') escaped.push_back('%');
    }
    return escaped;
}

// A desktop-entry string value: backslashes and control characters escaped.
std::string entry_value(std::string_view v) {
    std::string out;
    for (char c : v) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::optional<fs::path> config_home() {
    if (auto v = raw_env_var("XDG_CONFIG_HOME"); v && !v->empty() && fs::path(*v).is_absolute()) {
        return fs::path(*v);
    }
    if (auto home = raw_env_var("HOME"); home && !home->empty()) return fs::path(*home) / ".config";
    return std::nullopt;
}

class XdgAutostart : public Autostart {
  public:
    XdgAutostart(AutostartEntry entry, WriteFile write)
        : entry_(std::move(entry)), write_(std::move(write)) {}

    std::expected<void, std::string> enable() override {
        auto path = entry_path();
        if (!path) return std::unexpected(path.error());
        std::string exec = exec_arg(entry_.program.string());
        for (const auto& a : entry_.args) {
            exec.push_back(' ');
            exec += exec_arg(a);
        }
        const std::string text =
            "[Desktop Entry]\nType=Application\nName=" + entry_value(entry_.name) +
            "\nExec=" + entry_value(exec) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
        if (auto ec = write_(*path, text)) {
            return std::unexpected("could not write " + path->string() + ": " +
                                   files::os_error_text(ec));
        }
        return {};
    }

    std::expected<void, std::string> disable() override {
        auto path = entry_path();
        if (!path) return std::unexpected(path.error());
        auto ec = files::remove(*path);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            return std::unexpected("could not remove " + path->string() + ": " +
                                   files::os_error_text(ec));
        }
        return {};
    }

    std::expected<bool, std::string> is_enabled() override {
        auto path = entry_path();
        if (!path) return std::unexpected(path.error());
        std::error_code ec;
        auto text = files::read_all(*path, ec);
        if (!text) {
            if (ec == std::errc::no_such_file_or_directory) return false;
            return std::unexpected("could not read " + path->string() + ": " +
                                   files::os_error_text(ec));
        }
        // The desktop's own switch for an entry: hidden or turned off.
        const std::string body = "\n" + *text;
        return body.find("\nHidden=true") == std::string::npos &&
               body.find("\nX-GNOME-Autostart-enabled=false") == std::string::npos;
    }

  private:
    std::expected<fs::path, std::string> entry_path() const {
        auto path = autostart_entry_path(entry_.name);
        if (!path)
            return std::unexpected(std::string("no home folder to hold the autostart entry"));
        return *path;
    }

    AutostartEntry entry_;
    WriteFile write_;
};

}  // namespace

std::unique_ptr<Autostart> login_autostart(AutostartEntry entry, WriteFile write) {
    return std::make_unique<XdgAutostart>(std::move(entry), std::move(write));
}

std::optional<fs::path> autostart_entry_path(std::string_view name) {
    auto base = config_home();
    if (!base) return std::nullopt;
    return *base / "autostart" / (std::string(name) + ".desktop");
}

fs::path current_executable() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

}  // namespace tovel::platform
