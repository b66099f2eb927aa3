#include "organizer/notes.h"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <exception>
#include <utility>

#include "core/dispatch.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/store.h"
#include "organizer/bridge.h"
#include "organizer/manual_finance.h"

namespace tovel::organizer {
namespace {

std::mutex& notes_save_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

core::Json notes_load(const std::filesystem::path& file) {
    return core::read_json_file(file).value_or(core::Json());
}

std::optional<std::string> notes_save(const std::filesystem::path& file, const core::Json& store) {
    std::lock_guard guard(notes_save_lock());
    return core::write_json_file(file, core::json_text(store));
}

asio::awaitable<std::expected<core::Json, std::string>> notes_script(
    core::http::Client& http, const secrets::Secrets& secrets, std::string action,
    core::Json body) {
    if (action != "notes_pull" && action != "notes_push")
        co_return std::unexpected(std::string("badAction"));
    if (body.is_null()) body = core::Json::object();
    if (!body.is_object()) co_return std::unexpected(std::string("api: bad body"));
    auto reply = co_await bridge_request(http, secrets, std::move(action), std::move(body));
    if (!reply) co_return std::unexpected(script_feature_error(std::move(reply.error())));
    co_return std::move(*reply);
}

std::vector<core::CommandSpec> notes_command_rows(std::shared_ptr<NotesServices> services) {
    using core::Runs;
    std::vector<core::CommandSpec> rows;
    rows.push_back(
        {"notes_load", Runs::main, [services](const core::Invocation&, core::Responder respond) {
             respond(notes_load(services->file));
         }});
    rows.push_back({"notes_save", Runs::main,
                    [services](const core::Invocation& inv, core::Responder respond) {
                        auto store = core::arg<core::Json>(inv, "store");
                        if (!store) return respond(std::unexpected(store.error()));
                        if (auto error = notes_save(services->file, *store))
                            return respond(std::unexpected(std::move(*error)));
                        respond(core::Json());
                    }});
    rows.push_back(
        {"notes_script", Runs::task,
         [services](const core::Invocation& inv, core::Responder respond) {
             auto action = core::arg<std::string>(inv, "action");
             if (!action) return respond(std::unexpected(action.error()));
             auto body = core::arg<core::Json>(inv, "body");
             if (!body) return respond(std::unexpected(body.error()));
             asio::co_spawn(
                 asio::make_strand(services->io),
                 notes_script(*services->http, *services->secrets, std::move(*action),
                              std::move(*body)),
                 [command = inv.command, services, respond = std::move(respond)](
                     std::exception_ptr error, std::expected<core::Json, std::string> result) {
                     if (error) {
                         const std::string why = core::exception_text(error);
                         core::write_log("command " + command + " failed: " + why);
                         return respond(std::unexpected("api: " + why));
                     }
                     respond(std::move(result));
                 });
         }});
    return rows;
}

}  // namespace tovel::organizer
