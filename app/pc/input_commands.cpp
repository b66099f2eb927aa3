#include "pc/input_commands.h"

#include <asio/post.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "chat/common.h"
#include "core/dispatch.h"
#include "pc/input_watch.h"
#include "pc/keyboard.h"
#include "pc/mouse.h"

namespace tovel::pc {

namespace {

using core::Invocation;
using core::Json;
using core::Responder;
using Work = std::function<std::expected<void, std::string>()>;

// The work on the blocking pool, answered with null or its error; an escaped
// exception becomes the command's error as the dispatcher words a handler's.
void post_input_work(asio::thread_pool& blocking, std::string command, Responder respond,
                     Work work) {
    asio::post(blocking, [command = std::move(command), respond = std::move(respond),
                          work = std::move(work)] {
        std::expected<void, std::string> result;
        try {
            result = work();
        } catch (...) {
            return chat::answer_task_failure(command, std::current_exception(), respond);
        }
        if (!result) return respond(std::unexpected(std::move(result.error())));
        respond(Json(nullptr));
    });
}

std::expected<std::optional<WindowHandle>, std::string> window_arg(const Invocation& inv) {
    auto id = core::arg<std::optional<std::int64_t>>(inv, "id");
    if (!id) return std::unexpected(id.error());
    if (!*id) return std::nullopt;
    if (**id < 0)
        return std::unexpected(core::invalid_arg_error(inv.command, "id", "not a window"));
    return static_cast<WindowHandle>(**id);
}

std::expected<std::int32_t, std::string> int32_arg(const Invocation& inv, const char* key) {
    auto v = core::arg<std::optional<std::int64_t>>(inv, key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return 0;
    if (**v < std::numeric_limits<std::int32_t>::min() ||
        **v > std::numeric_limits<std::int32_t>::max())
        return std::unexpected(core::invalid_arg_error(inv.command, key, "out of range"));
    return static_cast<std::int32_t>(**v);
}

// The screenshot point with the shot's corner and scale, as a screen point.
std::expected<ScreenPoint, std::string> point_arg(const Invocation& inv) {
    auto x = core::arg<double>(inv, "x");
    if (!x) return std::unexpected(x.error());
    auto y = core::arg<double>(inv, "y");
    if (!y) return std::unexpected(y.error());
    auto sx = int32_arg(inv, "sx");
    if (!sx) return std::unexpected(sx.error());
    auto sy = int32_arg(inv, "sy");
    if (!sy) return std::unexpected(sy.error());
    auto scale = core::arg<std::optional<double>>(inv, "scale");
    if (!scale) return std::unexpected(scale.error());
    return screen_point(*x, *y, *sx, *sy, scale->value_or(1));
}

core::CommandSpec sync_row(std::string_view name, std::shared_ptr<InputDesk> desk,
                           std::function<core::Reply(InputDesk&, const Invocation&)> body) {
    return command_row(
        name, [desk = std::move(desk), body = std::move(body)](
                  const Invocation& inv, Responder respond) { respond(body(*desk, inv)); });
}

}  // namespace

std::vector<core::CommandSpec> input_command_rows(std::shared_ptr<InputDesk> desk,
                                                  std::shared_ptr<const PcServices> services,
                                                  asio::thread_pool& blocking) {
    std::vector<core::CommandSpec> rows;
    auto gated = [services](const Invocation& inv) -> std::expected<void, std::string> {
        if (auto gate = pass_gate(*services, inv.command); !gate)
            return std::unexpected(std::move(gate.error()));
        return {};
    };

    rows.push_back(
        command_row("pc_keys", [desk, gated, &blocking](const Invocation& inv, Responder respond) {
            auto combo = core::arg<std::string>(inv, "combo");
            if (!combo) return respond(std::unexpected(combo.error()));
            if (auto gate = gated(inv); !gate) return respond(std::unexpected(gate.error()));
            post_input_work(blocking, inv.command, std::move(respond),
                            [desk, combo = std::move(*combo)] { return pc_keys(*desk, combo); });
        }));
    rows.push_back(command_row("pc_type", [desk, gated, &blocking](const Invocation& inv,
                                                                   Responder respond) {
        auto text = core::arg<std::string>(inv, "text");
        if (!text) return respond(std::unexpected(text.error()));
        auto id = window_arg(inv);
        if (!id) return respond(std::unexpected(id.error()));
        auto name = core::arg<std::optional<std::string>>(inv, "name");
        if (!name) return respond(std::unexpected(name.error()));
        auto here = core::arg<std::optional<bool>>(inv, "here");
        if (!here) return respond(std::unexpected(here.error()));
        if (auto gate = gated(inv); !gate) return respond(std::unexpected(gate.error()));
        post_input_work(blocking, inv.command, std::move(respond),
                        [desk, text = std::move(*text), id = *id, name = std::move(*name),
                         here = here->value_or(false)] {
                            return pc_type(
                                *desk, text, id,
                                name ? std::optional<std::string_view>(*name) : std::nullopt, here);
                        });
    }));
    rows.push_back(
        command_row("pc_ctrl", [desk, gated, &blocking](const Invocation& inv, Responder respond) {
            auto letter = core::arg<std::string>(inv, "letter");
            if (!letter) return respond(std::unexpected(letter.error()));
            auto id = window_arg(inv);
            if (!id) return respond(std::unexpected(id.error()));
            auto name = core::arg<std::optional<std::string>>(inv, "name");
            if (!name) return respond(std::unexpected(name.error()));
            if (auto gate = gated(inv); !gate) return respond(std::unexpected(gate.error()));
            post_input_work(blocking, inv.command, std::move(respond),
                            [desk, letter = std::move(*letter), id = *id, name = std::move(*name)] {
                                return pc_ctrl(
                                    *desk, letter, id,
                                    name ? std::optional<std::string_view>(*name) : std::nullopt);
                            });
        }));
    rows.push_back(
        command_row("pc_click", [desk, gated, &blocking](const Invocation& inv, Responder respond) {
            auto at = point_arg(inv);
            if (!at) return respond(std::unexpected(at.error()));
            auto button = core::arg<std::optional<std::string>>(inv, "button");
            if (!button) return respond(std::unexpected(button.error()));
            auto twice = core::arg<std::optional<bool>>(inv, "double");
            if (!twice) return respond(std::unexpected(twice.error()));
            if (auto gate = gated(inv); !gate) return respond(std::unexpected(gate.error()));
            post_input_work(blocking, inv.command, std::move(respond),
                            [desk, at = *at, button = button->value_or(""),
                             twice = twice->value_or(false)]() -> std::expected<void, std::string> {
                                pc_click(*desk, at, button, twice);
                                return {};
                            });
        }));
    rows.push_back(command_row("pc_scroll", [desk, gated, &blocking](const Invocation& inv,
                                                                     Responder respond) {
        auto at = point_arg(inv);
        if (!at) return respond(std::unexpected(at.error()));
        auto notches = int32_arg(inv, "notches");
        if (!notches) return respond(std::unexpected(notches.error()));
        if (auto gate = gated(inv); !gate) return respond(std::unexpected(gate.error()));
        post_input_work(blocking, inv.command, std::move(respond),
                        [desk, at = *at, notches = *notches]() -> std::expected<void, std::string> {
                            pc_scroll(*desk, at, notches);
                            return {};
                        });
    }));

    rows.push_back(
        sync_row("pc_mark_front", desk, [](InputDesk& d, const Invocation&) -> core::Reply {
            pc_mark_front(d);
            return Json(nullptr);
        }));
    rows.push_back(
        sync_row("pc_input_mark", desk, [](InputDesk& d, const Invocation&) -> core::Reply {
            pc_input_mark(d);
            return Json(nullptr);
        }));
    rows.push_back(sync_row(
        "pc_user_input", desk,
        [](InputDesk& d, const Invocation&) -> core::Reply { return Json(pc_user_input(d)); }));
    rows.push_back(sync_row("pc_idle_ms", desk, [](InputDesk& d, const Invocation&) -> core::Reply {
        return Json(pc_idle_ms(d));
    }));
    rows.push_back(sync_row("pc_place", desk, [](InputDesk& d, const Invocation&) -> core::Reply {
        return place_json(pc_place(d));
    }));
    rows.push_back(
        sync_row("pc_restore_place", desk, [](InputDesk& d, const Invocation& inv) -> core::Reply {
            auto value = core::arg<Json>(inv, "place");
            if (!value) return std::unexpected(value.error());
            auto place = read_place(*value);
            if (!place)
                return std::unexpected(
                    core::invalid_arg_error(inv.command, "place", place.error()));
            pc_restore_place(d, *place);
            return Json(nullptr);
        }));
    return rows;
}

}  // namespace tovel::pc
