#pragma once
// The integration pollers: one task per service on the asynchronous runtime,
// each fetching at its own pace while its integration is active and nothing
// is paused; and the two commands the island's cards call.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ai/local_ai.h"
#include "core/command.h"
#include "feeds/fetchers.h"

namespace tovel::platform {
class Launcher;
}
namespace tovel::settings {
class SettingsStore;
}

namespace tovel::feeds {

struct PollerRow {
    std::string_view id;
    std::chrono::seconds first_delay;
    std::chrono::seconds period;
};

// In the order the set-up step starts them.
inline constexpr PollerRow kPollers[] = {
    {kN8nId, std::chrono::seconds{3}, std::chrono::seconds{15}},
    {kVercelId, std::chrono::seconds{5}, std::chrono::seconds{30}},
    {kStripeId, std::chrono::seconds{6}, std::chrono::seconds{30}},
    {kResendId, std::chrono::seconds{6}, std::chrono::seconds{60}},
    {kGithubId, std::chrono::seconds{7}, std::chrono::seconds{300}},
    {kCalcomId, std::chrono::seconds{8}, std::chrono::seconds{300}},
    {kNotionId, std::chrono::seconds{9}, std::chrono::seconds{300}},
};

struct PollerServices {
    FetchServices fetch;
    // Read at every tick.
    std::function<bool()> paused;
    std::function<bool(std::string_view id)> is_active;
    // The steady clock, which does not run while the computer sleeps: no
    // burst of ticks on waking.
    std::shared_ptr<local_ai::Clock> clock = local_ai::steady_clock();
};

// True when the settings' activeIntegrations hold exactly that id.
bool integration_is_active(const settings::SettingsStore& settings, std::string_view id);

// Sleeps the first delay, then ticks every period from there; ticks missed
// while a fetch ran follow at once. Ends only when the runtime does.
asio::awaitable<void> integration_poller(std::shared_ptr<const PollerServices> services,
                                         std::string id, std::chrono::seconds first_delay,
                                         std::chrono::seconds period, Fetch fetch);

// Starts the pollers of every row that has a fetcher, in table order, and
// GitHub's pulse and activity tasks right after GitHub's poller.
void start_integration_pollers(std::shared_ptr<const PollerServices> services,
                               asio::any_io_executor io);

// refresh_integration, github_refresh and open_n8n.
std::vector<core::CommandSpec> command_rows(std::shared_ptr<const PollerServices> services,
                                            platform::Launcher& launcher, asio::any_io_executor io);

}  // namespace tovel::feeds
