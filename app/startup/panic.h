#pragma once
// The process-wide panic hook. A panic of the program, an uncaught exception
// and a fatal signal are written to tovel.log as "panic: panicked at ..."
// before the process ends the way it would have ended anyway.
#include <cstddef>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace tovel::startup {

// "panic: panicked at <where>", followed by ":\n<message>" when there is a message.
std::string panic_line(std::string_view where, std::string_view message);
// "file:line:column".
std::string panic_location(const std::source_location& at);

// Installs panic_to_log for std::terminate and for SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT. Each keeps the handler installed before it and hands over
// to it after logging.
void install_panic_hook();

// Logs the panic, prints it on standard error as the standard hook does and
// ends the process with exit code 101.
[[noreturn]] void panic(std::string_view message,
                        std::source_location at = std::source_location::current());

// Runs `body` on a thread with a stack of `stack_bytes` and waits for it. A
// thread that cannot be created is a panic ("unable to create thread with
// 8MiB stack"); an exception escaping `body` is reported on standard error and
// ends the process with exit code 101.
inline constexpr std::size_t kContextStackBytes = 8'388'608;
void run_on_big_stack(const std::function<void()>& body, std::size_t stack_bytes = kContextStackBytes);

}  // namespace tovel::startup
