#include "platform/env.h"

#include <cstdlib>

namespace tovel::platform {

std::optional<std::string> raw_env_var(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

namespace {

std::optional<std::string> home_based(const char* xdg, const char* under_home) {
    if (auto v = raw_env_var(xdg); v && !v->empty()) return v;
    if (auto home = raw_env_var("HOME"); home && !home->empty()) return *home + "/" + under_home;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> env_var(const std::string& name) {
    if (auto v = raw_env_var(name)) return v;
    if (name == "APPDATA") return home_based("XDG_CONFIG_HOME", ".config");
    if (name == "LOCALAPPDATA") return home_based("XDG_DATA_HOME", ".local/share");
    if (name == "USERPROFILE") return raw_env_var("HOME");
    if (name == "USERNAME") return raw_env_var("USER");
    return std::nullopt;
}

}  // namespace tovel::platform
