#include "platform/identity.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <mutex>

namespace tovel::platform {

namespace {

std::mutex g_mutex;
std::function<std::optional<std::string>()> g_source;

// The 128-bit machine id as 32 lower-case hex digits, or nothing.
std::optional<std::string> machine_id() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(path);
        std::string id;
        if (!(in >> id) || id.size() != 32) continue;
        bool hex = true;
        for (char c : id) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (hex) return id;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> user_sid_for_uid(unsigned uid) {
    auto id = machine_id();
    if (!id) return std::nullopt;
    // Three 32-bit sub-authorities from the machine id play the domain's part,
    // the user's number the relative id.
    std::string sid = "S-1-5-21";
    for (int i = 0; i < 3; ++i) {
        sid += '-' +
               std::to_string(std::stoul(id->substr(static_cast<size_t>(i) * 8, 8), nullptr, 16));
    }
    sid += '-' + std::to_string(uid);
    return sid;
}

std::optional<std::string> current_user_sid() {
    {
        std::lock_guard lock(g_mutex);
        if (g_source) return g_source();
    }
    return user_sid_for_uid(static_cast<unsigned>(::geteuid()));
}

void set_current_user_sid_for_test(std::function<std::optional<std::string>()> source) {
    std::lock_guard lock(g_mutex);
    g_source = std::move(source);
}

}  // namespace tovel::platform
