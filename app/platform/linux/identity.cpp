#include "platform/identity.h"

#include <unistd.h>

#include <mutex>

namespace tovel::platform {

namespace {

std::mutex g_mutex;
std::function<std::optional<std::string>()> g_source;

// The domain's part of every identifier. Fixed rather than read from the machine
// id: a process in a container, a chroot or a first boot may not read that file,
// and both ends of the hook pipe must still name the same pipe.
constexpr std::string_view kMachinePart = "S-1-5-21-2071196416-3460935561-1730178592";

}  // namespace

std::optional<std::string> user_sid_for_uid(unsigned uid) {
    return std::string(kMachinePart) + '-' + std::to_string(uid);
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
