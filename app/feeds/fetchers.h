#pragma once
// The six service fetchers: each reads its keys, asks its service once (two
// calls for Stripe, a list and details for n8n) and sends at most one
// integration entry to the island.
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "feeds/integrations.h"

namespace tovel::core {
class Host;
namespace http {
class Client;
}
}  // namespace tovel::core

namespace tovel::feeds {

// A request may take this long in all, so that a server that never answers
// cannot hold its poller.
inline constexpr std::chrono::milliseconds kRequestLimit{20'000};

// The services' public API hosts, without a trailing "/".
struct Hosts {
    std::string calcom = "https://api.cal.com";
    std::string notion = "https://api.notion.com";
    std::string resend = "https://api.resend.com";
    std::string vercel = "https://api.vercel.com";
    std::string stripe = "https://api.stripe.com";
    // GitHub's REST and GraphQL endpoint.
    std::string github = "https://api.github.com";
};
// The public hosts; a test build can send them all to one loopback address.
Hosts hosts_from_env();

using ReadSecret = std::function<std::optional<std::string>(std::string_view)>;

struct FetchServices {
    core::Host& host;
    ReadSecret read_secret;
    // Stopped by its owner before the runtime ends, so that no answer of a
    // fetch still on its way reaches a runtime that is gone.
    std::shared_ptr<core::http::Client> http;
    Hosts hosts = hosts_from_env();
    std::chrono::milliseconds request_limit = kRequestLimit;
    LastSeen& seen = last_seen();
};

asio::awaitable<void> fetch_calcom(const FetchServices& services);
asio::awaitable<void> fetch_notion(const FetchServices& services);
asio::awaitable<void> fetch_resend(const FetchServices& services);
asio::awaitable<void> fetch_n8n(const FetchServices& services);
asio::awaitable<void> fetch_vercel(const FetchServices& services);
asio::awaitable<void> fetch_stripe(const FetchServices& services);

using Fetch = asio::awaitable<void> (*)(const FetchServices&);
// The fetcher of an integration id; nothing for any other id.
Fetch fetcher_for(std::string_view id);

}  // namespace tovel::feeds
