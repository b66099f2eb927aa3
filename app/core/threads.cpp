#include "core/threads.h"

#include <pthread.h>

#include <exception>
#include <mutex>

#include "core/log.h"
#include "platform/files.h"

namespace tovel::core {

namespace {
std::mutex g_fault_mutex;
std::error_code g_fault;
}  // namespace

std::expected<std::thread, std::string> start_named_thread(std::string_view role,
                                                           std::function<void()> body) {
    std::string name = "tovel-" + std::string(role);
    std::error_code ec;
    {
        std::lock_guard lock(g_fault_mutex);
        ec = g_fault;
    }
    if (!ec) {
        try {
            return std::thread([name, body = std::move(body)] {
                pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
                try {
                    body();
                } catch (const std::exception& e) {
                    write_log("thread " + name + " failed: " + e.what());
                } catch (...) {
                    write_log("thread " + name + " failed");
                }
            });
        } catch (const std::system_error& e) {
            ec = e.code();
        }
    }
    std::string error = platform::files::os_error_text(ec);
    write_log("could not start the " + std::string(role) + " thread: " + error);
    return std::unexpected(std::move(error));
}

void fail_thread_starts_for_test(std::error_code error) {
    std::lock_guard lock(g_fault_mutex);
    g_fault = error;
}

}  // namespace tovel::core
