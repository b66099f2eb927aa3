#pragma once
// The program's named threads: "tovel-" and the role.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace tovel::core {

// Starts the thread "tovel-<role>" (the OS keeps 15 characters of the name).
// When it cannot be created, logs "could not start the <role> thread: <error>"
// and answers that error.
std::expected<std::thread, std::string> start_named_thread(std::string_view role,
                                                           std::function<void()> body);

// Makes the next thread creations fail with this error (none: they work again).
void fail_thread_starts_for_test(std::error_code error);

}  // namespace tovel::core
