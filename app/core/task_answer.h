#pragma once
// Runs a command's task on a strand of its own and answers the page with its
// value or its error; an exception that ends the task is logged and answered
// as "api: <what it says>", so no task can end the process.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "core/command.h"
#include "core/exceptions.h"
#include "core/json.h"
#include "core/log.h"

namespace tovel::core {

// `keep` lives until the answer is given (the services the task uses).
template <class T, class Executor>
void answer_on_strand(const Executor& io, std::string command,
                      asio::awaitable<std::expected<T, std::string>> task, Responder respond,
                      std::shared_ptr<const void> keep = nullptr) {
    asio::co_spawn(
        asio::make_strand(io), std::move(task),
        [keep = std::move(keep), command = std::move(command), respond = std::move(respond)](
            std::exception_ptr error, std::expected<T, std::string> result) {
            if (error) {
                const std::string why = exception_text(error);
                write_log("command " + command + " failed: " + why);
                return respond(std::unexpected("api: " + why));
            }
            if (!result) return respond(std::unexpected(std::move(result.error())));
            respond(Json(std::move(*result)));
        });
}

}  // namespace tovel::core
