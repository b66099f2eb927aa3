#include "pc/window_commands.h"

#include <cstdint>
#include <utility>

#include "core/dispatch.h"
#include "core/text.h"
#include "pc/pool_work.h"
#include "pc/windows.h"

namespace tovel::pc {

namespace {

using core::Invocation;
using core::Json;
using core::Responder;

std::expected<std::optional<WindowHandle>, std::string> handle_arg(const Invocation& inv) {
    auto id = core::arg<std::optional<std::int64_t>>(inv, "id");
    if (!id) return std::unexpected(id.error());
    if (!*id) return std::nullopt;
    if (**id < 0)
        return std::unexpected(core::invalid_arg_error(inv.command, "id", "not a window"));
    return static_cast<WindowHandle>(**id);
}

}  // namespace

Json windows_json(InputDesk& desk) {
    Json list = Json::array();
    for (const WindowInfo& w : list_top_windows(desk)) {
        Json entry = Json::object();
        entry["id"] = static_cast<std::int64_t>(w.handle);
        entry["title"] = w.title;
        entry["app"] = w.app;
        entry["minimized"] = w.minimized;
        list.push_back(std::move(entry));
    }
    return list;
}

std::expected<std::string, std::string> pc_window(InputDesk& desk, std::optional<WindowHandle> id,
                                                  std::optional<std::string_view> name,
                                                  std::string_view action) {
    auto found =
        id ? find_window(desk, true, *id, std::nullopt) : find_window(desk, false, 0, name);
    if (!found) return std::unexpected(window_not_found_text());
    const WindowHandle w = found->handle;
    if (!desk.windows.is_window(w)) return std::unexpected(core::tr("That window is gone."));
    if (action == "focus")
        bring_to_front(desk, w);
    else if (action == "minimize")
        desk.windows.minimize(w);
    else if (action == "maximize")
        desk.windows.maximize(w);
    else if (action == "restore")
        desk.windows.show_normal(w);
    else if (action == "close") {
        if (auto sent = desk.windows.request_close(w); !sent)
            return std::unexpected(std::move(sent.error()));
    } else
        return std::unexpected("unknown window action " + std::string(action));
    return std::move(found->title);
}

std::vector<core::CommandSpec> window_command_rows(std::shared_ptr<InputDesk> desk,
                                                   std::shared_ptr<const PcServices> services,
                                                   asio::thread_pool& blocking) {
    std::vector<core::CommandSpec> rows;
    rows.push_back(command_row("pc_windows", [desk](const Invocation&, Responder respond) {
        respond(windows_json(*desk));
    }));
    rows.push_back(command_row(
        "pc_window", [desk, services, &blocking](const Invocation& inv, Responder respond) {
            auto id = handle_arg(inv);
            if (!id) return respond(std::unexpected(id.error()));
            auto name = core::arg<std::optional<std::string>>(inv, "name");
            if (!name) return respond(std::unexpected(name.error()));
            auto action = core::arg<std::string>(inv, "action");
            if (!action) return respond(std::unexpected(action.error()));
            if (auto gate = pass_gate(*services, inv.command); !gate)
                return respond(std::unexpected(std::move(gate.error())));
            post_reply_work(blocking, inv.command, std::move(respond),
                            [desk, id = *id, name = std::move(*name),
                             action = std::move(*action)]() -> core::Reply {
                                auto title = pc_window(
                                    *desk, id,
                                    name ? std::optional<std::string_view>(*name) : std::nullopt,
                                    action);
                                if (!title) return std::unexpected(std::move(title.error()));
                                return Json(std::move(*title));
                            });
        }));
    return rows;
}

}  // namespace tovel::pc
