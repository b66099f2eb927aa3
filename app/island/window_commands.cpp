#include "island/window_commands.h"

#include "core/dispatch.h"
#include "island/placement.h"
#include "island/topmost.h"
#include "island/watchers.h"
#include "shell/shell.h"

namespace tovel::island {

namespace {

std::expected<core::IslandRect, std::string> read_rect(const core::Invocation& inv) {
    core::IslandRect r;
    const std::pair<const char*, double*> fields[] = {
        {"x", &r.x}, {"y", &r.y}, {"width", &r.width}, {"height", &r.height}};
    for (auto [key, out] : fields) {
        auto v = core::arg<double>(inv, key);
        if (!v) return std::unexpected(v.error());
        *out = *v;
    }
    return r;
}

}  // namespace

std::vector<core::CommandSpec> island_window_commands(const WindowApp& app,
                                                      std::shared_ptr<core::IslandState> state,
                                                      IslandDrags& drags) {
    using core::Invocation, core::Responder, core::Runs, core::arg;
    std::vector<core::CommandSpec> rows;
    rows.push_back(
        {"set_island_rect", Runs::main, [state](const Invocation& inv, Responder answer) {
             auto r = read_rect(inv);
             if (!r) return answer(std::unexpected(r.error()));
             set_island_rect(*state, *r);
             answer(nullptr);
         }});
    rows.push_back(
        {"set_island_window", Runs::main, [app, state](const Invocation& inv, Responder answer) {
             auto r = read_rect(inv);
             if (!r) return answer(std::unexpected(r.error()));
             auto shown = fit_island_window(app, *state, *r);
             if (!shown) return answer(nullptr);
             answer(core::Json{{"x", shown->x},
                               {"y", shown->y},
                               {"width", shown->width},
                               {"height", shown->height}});
         }});
    // The page has drawn the island: its window, shown unseen until now, is seen.
    rows.push_back({"island_drawn", Runs::main, [app](const Invocation&, Responder answer) {
                        (void)app.shell.unveil(kIslandLabel);
                        answer(nullptr);
                    }});
    rows.push_back(
        {"set_collapsed", Runs::main, [app, state](const Invocation& inv, Responder answer) {
             auto collapsed = arg<bool>(inv, "collapsed");
             if (!collapsed) return answer(std::unexpected(collapsed.error()));
             set_collapsed(app, *state, *collapsed);
             answer(nullptr);
         }});
    rows.push_back({"reposition", Runs::main, [app, state](const Invocation&, Responder answer) {
                        answer(to_json(reposition(app, *state)));
                    }});
    rows.push_back({"list_monitors", Runs::main, [app](const Invocation&, Responder answer) {
                        answer(list_monitors(app.desktop));
                    }});
    rows.push_back({"focus_window", Runs::main, [app](const Invocation& inv, Responder answer) {
                        auto focused = arg<bool>(inv, "focused");
                        if (!focused) return answer(std::unexpected(focused.error()));
                        focus_window(app.shell, app.desktop, *focused, app.top_windows);
                        answer(nullptr);
                    }});
    rows.push_back(
        {"drag_island", Runs::main, [app, state, &drags](const Invocation&, Responder answer) {
             drags.start(app, state);
             answer(nullptr);
         }});
    rows.push_back({"fullscreen_now", Runs::main, [](const Invocation&, Responder answer) {
                        answer(fullscreen_active().load());
                    }});
    return rows;
}

}  // namespace tovel::island
