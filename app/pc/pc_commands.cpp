#include "pc/pc_commands.h"

#include <asio/co_spawn.hpp>
#include <exception>
#include <utility>

#include "core/dispatch.h"
#include "pc/pc_ai.h"
#include "pc/pc_web.h"

namespace tovel::pc {

namespace {

using core::Json;

// Runs the task on `io` and answers with what it gives; an escaped exception
// becomes the command's error, as the dispatcher words a handler's.
template <class T, class Make>
void spawn_answer(asio::io_context::executor_type io, std::string command,
                  std::shared_ptr<const PcServices> keep, asio::awaitable<T> task,
                  core::Responder respond, Make make_reply) {
    asio::co_spawn(
        io, std::move(task),
        [command = std::move(command), keep = std::move(keep), respond = std::move(respond),
         make_reply = std::move(make_reply)](std::exception_ptr error, T result) {
            if (error) return chat::answer_task_failure(command, error, respond);
            respond(make_reply(std::move(result)));
        });
}

core::Reply text_reply(std::expected<std::string, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return Json(std::move(*result));
}

// The task's frame holds its own share of the services.
asio::awaitable<std::expected<std::string, std::string>> ask_task(
    std::shared_ptr<const PcServices> services, std::string system, std::vector<Msg> messages,
    bool tovel_only) {
    co_return co_await pc_ask(*services, std::move(system), std::move(messages), tovel_only);
}

asio::awaitable<std::expected<std::string, std::string>> read_page_task(
    std::shared_ptr<const PcServices> services, std::string url) {
    co_return co_await read_page(*services->chat->http, std::move(url));
}

asio::awaitable<std::expected<FoundVideo, std::string>> youtube_task(
    std::shared_ptr<const PcServices> services, std::string query, std::string mode) {
    co_return co_await find_on_youtube(*services->chat->http, services->youtube, std::move(query),
                                       std::move(mode));
}

}  // namespace

std::vector<core::CommandSpec> command_rows(std::shared_ptr<const PcServices> services,
                                            asio::io_context::executor_type io) {
    std::vector<core::CommandSpec> rows;
    rows.push_back(
        command_row("pc_ask", [services, io](const core::Invocation& inv, core::Responder respond) {
            auto system = core::arg<std::string>(inv, "system");
            if (!system) return respond(std::unexpected(system.error()));
            auto messages = read_messages(inv, "messages");
            if (!messages) return respond(std::unexpected(messages.error()));
            auto tovel_only = core::arg<std::optional<bool>>(inv, "tovelOnly");
            if (!tovel_only) return respond(std::unexpected(tovel_only.error()));
            spawn_answer(io, inv.command, services,
                         ask_task(services, std::move(*system), std::move(*messages),
                                  tovel_only->value_or(false)),
                         std::move(respond), text_reply);
        }));
    rows.push_back(command_row(
        "pc_read_page", [services, io](const core::Invocation& inv, core::Responder respond) {
            auto url = core::arg<std::string>(inv, "url");
            if (!url) return respond(std::unexpected(url.error()));
            if (auto gate = pass_gate(*services, inv.command); !gate)
                return respond(std::unexpected(std::move(gate.error())));
            spawn_answer(io, inv.command, services, read_page_task(services, std::move(*url)),
                         std::move(respond), text_reply);
        }));
    rows.push_back(command_row("pc_youtube", [services, io](const core::Invocation& inv,
                                                            core::Responder respond) {
        auto query = core::arg<std::string>(inv, "query");
        if (!query) return respond(std::unexpected(query.error()));
        auto mode = core::arg<std::string>(inv, "mode");
        if (!mode) return respond(std::unexpected(mode.error()));
        spawn_answer(
            io, inv.command, services, youtube_task(services, std::move(*query), std::move(*mode)),
            std::move(respond), [](std::expected<FoundVideo, std::string> found) -> core::Reply {
                if (!found) return std::unexpected(std::move(found.error()));
                Json reply = Json::object();
                reply["url"] = std::move(found->url);
                reply["title"] = std::move(found->title);
                return reply;
            });
    }));
    return rows;
}

}  // namespace tovel::pc
