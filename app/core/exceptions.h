#pragma once
// What an exception that ended a task says, for the log and the page.
#include <exception>
#include <string>

namespace tovel::core {

inline std::string exception_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace tovel::core
