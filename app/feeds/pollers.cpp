#include "feeds/pollers.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>
#include <utility>

#include "core/dispatch.h"
#include "core/exceptions.h"
#include "core/launch.h"
#include "core/log.h"
#include "feeds/github.h"
#include "feeds/integrations.h"
#include "settings/store.h"

namespace tovel::feeds {

namespace {

// A fetch handles its own failures; anything that still escapes is logged
// and the poller goes on.
asio::awaitable<void> run_fetch(const PollerServices& services, std::string_view id, Fetch fetch) {
    std::exception_ptr failed;
    try {
        co_await fetch(services.fetch);
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed)
        core::write_log("integration " + std::string(id) +
                        " failed: " + core::exception_text(failed));
}

}  // namespace

bool integration_is_active(const settings::SettingsStore& settings, std::string_view id) {
    return settings.read([id](const settings::Settings& s) {
        return std::ranges::find(s.activeIntegrations, id) != s.activeIntegrations.end();
    });
}

asio::awaitable<void> integration_poller(std::shared_ptr<const PollerServices> services,
                                         std::string id, std::chrono::seconds first_delay,
                                         std::chrono::seconds period, Fetch fetch) {
    local_ai::Clock& clock = *services->clock;
    const auto period_ms = static_cast<std::uint64_t>(std::chrono::milliseconds(period).count());
    if (!co_await clock.sleep(first_delay)) co_return;
    std::uint64_t next = clock.now_ms();
    for (;;) {
        const std::uint64_t now = clock.now_ms();
        if (next > now && !co_await clock.sleep(std::chrono::milliseconds(next - now))) co_return;
        if (!services->paused() && services->is_active(id))
            co_await run_fetch(*services, id, fetch);
        next += period_ms;
    }
}

void start_integration_pollers(std::shared_ptr<const PollerServices> services,
                               asio::any_io_executor io) {
    for (const PollerRow& row : kPollers) {
        const Fetch fetch = fetcher_for(row.id);
        if (!fetch) continue;
        asio::co_spawn(
            io,
            integration_poller(services, std::string(row.id), row.first_delay, row.period, fetch),
            asio::detached);
        if (row.id != kGithubId) continue;
        auto log_end = [](std::string_view task) {
            return [task](std::exception_ptr e) {
                if (e)
                    core::write_log("github " + std::string(task) +
                                    " ended: " + core::exception_text(e));
            };
        };
        asio::co_spawn(io, github_pulse_task(services), log_end("pulse"));
        asio::co_spawn(io, github_activity_task(services), log_end("activity"));
    }
}

std::vector<core::CommandSpec> command_rows(std::shared_ptr<const PollerServices> services,
                                            platform::Launcher& launcher,
                                            asio::any_io_executor io) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"refresh_integration", core::Runs::task,
                    [services, io](const core::Invocation& inv, core::Responder respond) {
                        auto id = core::arg<std::string>(inv, "id");
                        if (!id) return respond(std::unexpected(std::move(id.error())));
                        // Also while paused and for an inactive id: the user asked.
                        const Fetch fetch = fetcher_for(*id);
                        if (!fetch) return respond(core::Json());
                        if (*id == kGithubId) {
                            // The pulse at once whatever its age; the activity when stale.
                            GithubState& state = github_state();
                            if (!state.pulse_in_flight.load()) state.pulse_wake.raise();
                            request_github_refresh("activity", now_ms(), state);
                        }
                        asio::co_spawn(io, run_fetch(*services, *id, fetch),
                                       [services, respond = std::move(respond)](
                                           std::exception_ptr) { respond(core::Json()); });
                    }});
    rows.push_back({"github_refresh", core::Runs::main,
                    [](const core::Invocation& inv, core::Responder respond) {
                        auto section = core::arg<std::string>(inv, "section");
                        if (!section) return respond(std::unexpected(std::move(section.error())));
                        request_github_refresh(*section, now_ms());
                        respond(core::Json());
                    }});
    rows.push_back({"open_n8n", core::Runs::main,
                    [services, &launcher](const core::Invocation&, core::Responder respond) {
                        // Only an http or https address opens.
                        if (auto url = services->fetch.read_secret("n8n-url"))
                            (void)launch::open_web_url(launcher, *url);
                        respond(core::Json());
                    }});
    return rows;
}

}  // namespace tovel::feeds
