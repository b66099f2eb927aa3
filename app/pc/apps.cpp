#include "pc/apps.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/dispatch.h"
#include "core/text.h"
#include "core/url.h"
#include "pc/names.h"
#include "pc/paths.h"
#include "pc/pool_work.h"

namespace tovel::pc {

namespace {

using core::Invocation;
using core::Json;
using core::Responder;
using std::chrono::milliseconds;

constexpr milliseconds kWindowLookStep{150};
constexpr std::uint32_t kWindowWaitSeconds = 7;  // given up once more whole seconds have passed
constexpr milliseconds kBehindStep{100};
constexpr std::uint32_t kBehindMs = 2700;
constexpr milliseconds kBeforeFront{1200};

bool holds_any(std::string_view text, std::span<const std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [text](std::string_view w) {
        return text.find(w) != std::string_view::npos;
    });
}

// The app whose name passes the test and is shortest, the first on a tie.
template <class Test>
std::optional<StartApp> shortest(const std::vector<StartApp>& apps, Test test) {
    const StartApp* best = nullptr;
    for (const StartApp& app : apps)
        if (test(normalize_name(app.name)) && (!best || app.name.size() < best->name.size()))
            best = &app;
    return best ? std::optional<StartApp>(*best) : std::nullopt;
}

FrontHold take_front_hold(InputDesk& desk) {
    auto [other, front] = foreground_other_window(desk);
    FrontHold hold{other, front, {}, 0};
    for (const WindowInfo& w : list_top_windows(desk)) hold.windows_before.push_back(w.handle);
    hold.since = desk.clock.tick_count();
    return hold;
}

// Opened behind: the user's window held in front for `hold_ms`.
std::expected<void, std::string> open_behind(AppDesk& desk, const std::string& target,
                                             std::uint32_t hold_ms) {
    const FrontHold hold = take_front_hold(desk.input);
    if (auto opened = desk.launcher.shell_open_quiet(target); !opened) return opened;
    hold_front(desk.input, hold, hold_ms);
    return {};
}

// Waits for the started app's window: looked for at once and every 150 ms
// until more than 7 whole seconds have passed.
std::optional<WindowInfo> wait_for_app_window(InputDesk& desk, std::string_view name) {
    const std::uint32_t start = desk.clock.tick_count();
    // The looks bound the wait should the tick stop.
    const int looks =
        static_cast<int>((kWindowWaitSeconds + 1) * 1000 / kWindowLookStep.count()) + 2;
    for (int look = 0; look < looks; ++look) {
        if (auto w = find_app_window(desk, name)) return w;
        if ((desk.clock.tick_count() - start) / 1000 > kWindowWaitSeconds) return std::nullopt;
        desk.sleep(kWindowLookStep);
    }
    return std::nullopt;
}

Json apps_json(const std::vector<StartApp>& apps) {
    Json list = Json::array();
    for (const StartApp& app : apps) {
        Json entry = Json::object();
        entry["name"] = app.name;
        entry["id"] = app.id;
        list.push_back(std::move(entry));
    }
    return list;
}

core::Reply null_reply(std::expected<void, std::string> done) {
    if (!done) return std::unexpected(std::move(done.error()));
    return Json(nullptr);
}

}  // namespace

std::optional<std::vector<StartApp>> AppCache::fresh() const {
    std::lock_guard lock(mutex_);
    if (!apps_ || now_() - read_at_ >= kAppListLife) return std::nullopt;
    return apps_;
}

void AppCache::store(std::vector<StartApp> apps) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    apps_ = std::move(apps);
    read_at_ = now;
}

std::expected<std::vector<StartApp>, std::string> installed_apps(platform::AppIcons& apps,
                                                                 AppCache& cache) {
    if (auto cached = cache.fresh()) return std::move(*cached);
    auto listed = apps.apps();
    if (!listed) return std::unexpected(std::string("api: the installed apps couldn't be read"));
    std::vector<StartApp> out;
    for (platform::InstalledApp& app : *listed)
        if (app.name) out.push_back({std::move(*app.name), std::move(app.id)});
    cache.store(out);
    return out;
}

std::optional<StartApp> choose_app(const std::vector<StartApp>& apps, std::string_view folded) {
    if (folded.empty()) return std::nullopt;
    for (const StartApp& app : apps)
        if (normalize_name(app.name) == folded) return app;
    if (auto found =
            shortest(apps, [folded](const std::string& n) { return n.starts_with(folded); }))
        return found;
    return shortest(apps,
                    [folded](const std::string& n) { return n.find(folded) != std::string::npos; });
}

std::optional<WindowInfo> find_app_window(InputDesk& desk, std::string_view app_name) {
    const std::string folded = normalize_name(app_name);
    if (folded.empty()) return std::nullopt;
    for (WindowInfo& w : list_top_windows(desk)) {
        std::string program = normalize_name(w.app);
        while (program.ends_with(".exe")) program.resize(program.size() - 4);
        if (normalize_name(w.title).find(folded) != std::string::npos ||
            program.find(folded) != std::string::npos)
            return std::move(w);
    }
    return std::nullopt;
}

std::expected<std::string, std::string> pc_open_app(AppDesk& desk, std::string_view name,
                                                    bool front) {
    auto apps = installed_apps(desk.apps, *desk.cache);
    if (!apps) return std::unexpected(std::move(apps.error()));
    auto app = choose_app(*apps, normalize_name(name));
    if (!app)
        return std::unexpected(
            core::tr("No app called \"{name}\" was found.", {{"name", std::string(name)}}));
    if (holds_any(normalize_name(app->name), kSecurityAppWords) ||
        holds_any(lower_case(app->id), kSecurityAppIds))
        return std::unexpected(core::tr("Tovel doesn't open the system's security settings."));

    InputDesk& input = desk.input;
    if (auto running = find_app_window(input, app->name)) {
        if (front) bring_to_front(input, running->handle);
        input.state.mark_front_window(running->handle);
        return std::move(app->name);
    }

    auto [other, foreground] = foreground_other_window(input);
    const std::optional<WindowHandle> previous =
        other ? std::optional<WindowHandle>(foreground) : input.state.marked_front_window();
    if (auto started = desk.launcher.shell_launch(platform::ShellStart::app, app->id); !started)
        return std::unexpected(std::move(started.error()));
    auto opened = wait_for_app_window(input, app->name);
    if (!opened) return std::move(app->name);
    const WindowHandle window = opened->handle;

    if (!front && previous && *previous != window && input.windows.is_window(*previous)) {
        put_behind(input, window, *previous);
        const std::uint32_t start = input.clock.tick_count();
        const std::uint32_t steps = kBehindMs / kBehindStep.count() + 1;
        for (std::uint32_t step = 0; step < steps; ++step) {
            if (input.clock.tick_count() - start >= kBehindMs) break;
            input.sleep(kBehindStep);
            if (input.windows.is_window(*previous) && is_front_window(input, window))
                put_behind(input, window, *previous);
        }
    } else {
        input.sleep(kBeforeFront);
        bring_to_front(input, window);
    }
    input.state.mark_front_window(window);
    return std::move(app->name);
}

std::expected<void, std::string> pc_open_path(AppDesk& desk, std::string_view path, bool front,
                                              const settings::TextList& folders) {
    auto resolved = guard_path(path, folders);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    std::error_code ec;
    (void)std::filesystem::status(*resolved, ec);
    if (ec)
        return std::unexpected(core::tr("{path} doesn't exist.", {{"path", resolved->string()}}));
    if (front) return desk.launcher.shell_launch(platform::ShellStart::open, resolved->string());
    return open_behind(desk, resolved->string(), kPathHoldMs);
}

std::expected<std::string, std::string> web_address(std::string_view text) {
    auto url = core::url::parse(trim_blanks(text));
    if (!url || (url->scheme != "http" && url->scheme != "https"))
        return std::unexpected(core::tr("That isn't a web address."));
    return url->href();
}

std::expected<void, std::string> pc_open_web(AppDesk& desk, std::string_view url, bool front) {
    auto address = web_address(url);
    if (!address) return std::unexpected(std::move(address.error()));
    if (front) {
        if (!desk.launcher.open_in_browser(*address))
            return std::unexpected(std::string("api: the browser didn't start"));
        return {};
    }
    return open_behind(desk, *address, kWebHoldMs);
}

std::vector<core::CommandSpec> app_command_rows(std::shared_ptr<AppDesk> desk,
                                                std::shared_ptr<const PcServices> services,
                                                asio::thread_pool& blocking) {
    std::vector<core::CommandSpec> rows;
    rows.push_back(
        command_row("pc_apps", [desk, &blocking](const Invocation& inv, Responder respond) {
            post_reply_work(blocking, inv.command, std::move(respond), [desk]() -> core::Reply {
                auto apps = installed_apps(desk->apps, *desk->cache);
                if (!apps) return std::unexpected(std::move(apps.error()));
                return apps_json(*apps);
            });
        }));
    rows.push_back(command_row(
        "pc_open_app", [desk, services, &blocking](const Invocation& inv, Responder respond) {
            auto name = core::arg<std::string>(inv, "name");
            if (!name) return respond(std::unexpected(name.error()));
            auto front = core::arg<bool>(inv, "front");
            if (!front) return respond(std::unexpected(front.error()));
            if (auto gate = pass_gate(*services, inv.command); !gate)
                return respond(std::unexpected(std::move(gate.error())));
            post_reply_work(blocking, inv.command, std::move(respond),
                            [desk, name = std::move(*name), front = *front]() -> core::Reply {
                                auto opened = pc_open_app(*desk, name, front);
                                if (!opened) return std::unexpected(std::move(opened.error()));
                                return Json(std::move(*opened));
                            });
        }));
    rows.push_back(command_row(
        "pc_open_path", [desk, services, &blocking](const Invocation& inv, Responder respond) {
            auto path = core::arg<std::string>(inv, "path");
            if (!path) return respond(std::unexpected(path.error()));
            auto front = core::arg<bool>(inv, "front");
            if (!front) return respond(std::unexpected(front.error()));
            auto folders = pass_gate(*services, inv.command);
            if (!folders) return respond(std::unexpected(std::move(folders.error())));
            post_reply_work(blocking, inv.command, std::move(respond),
                            [desk, path = std::move(*path), front = *front,
                             folders = std::move(*folders)]() -> core::Reply {
                                return null_reply(pc_open_path(*desk, path, front, folders));
                            });
        }));
    rows.push_back(command_row(
        "pc_open_web", [desk, services, &blocking](const Invocation& inv, Responder respond) {
            auto url = core::arg<std::string>(inv, "url");
            if (!url) return respond(std::unexpected(url.error()));
            auto front = core::arg<bool>(inv, "front");
            if (!front) return respond(std::unexpected(front.error()));
            if (auto gate = pass_gate(*services, inv.command); !gate)
                return respond(std::unexpected(std::move(gate.error())));
            post_reply_work(blocking, inv.command, std::move(respond),
                            [desk, url = std::move(*url), front = *front]() -> core::Reply {
                                return null_reply(pc_open_web(*desk, url, front));
                            });
        }));
    return rows;
}

}  // namespace tovel::pc
