#include "feeds/fetchers.h"

#include <algorithm>
#include <expected>
#include <utility>

#include "core/base64.h"
#include "core/http.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "feeds/github.h"
#include "feeds/integrations.h"
#ifdef TOVEL_TEST_BUILD
#include "platform/env.h"
#endif

namespace tovel::feeds {

using core::Json;
namespace http = core::http;

namespace {

constexpr std::size_t kBodyLimit = 4u << 20;

struct Answer {
    int status = 0;
    Json body = Json::object();  // parsed only for a 2xx status; not JSON: {}
    bool json = false;           // the body was JSON
};

bool ok_status(int status) { return status >= 200 && status <= 299; }

// One exchange on the fetch's own client; the error is the client's text
// when no whole answer came.
asio::awaitable<std::expected<Answer, std::string>> call(http::Client& client,
                                                         http::Request request,
                                                         std::chrono::milliseconds limit) {
    request.timeout = limit;
    request.connect_timeout = std::min(request.connect_timeout, limit);
    request.idle_timeout = std::chrono::milliseconds{0};
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::unexpected(std::move(response.error().text));
    Answer answer;
    answer.status = response->status();
    auto body = co_await http::read_body_capped(std::move(*response), kBodyLimit);
    if (!body) co_return std::unexpected(std::move(body.error()));
    if (ok_status(answer.status))
        if (auto parsed = core::parse_json(*body)) {
            answer.body = std::move(*parsed);
            answer.json = true;
        }
    co_return answer;
}

http::Request keyed_get(std::string url, std::string_view key) {
    http::Request r = http::Request::get(std::move(url));
    r.bearer(key);
    return r;
}

void send_error(const FetchServices& services, std::string_view id, int status,
                std::string_view forbidden) {
    emit_integration(services.host,
                     {std::string(id), Json::object(), status_error_text(status, forbidden), {}});
}

// The steps every simple fetch shares: key, one request, the error entry or
// the data built from the answer.
template <class Build>
asio::awaitable<void> simple_fetch(const FetchServices& services, std::string_view id,
                                   std::string_view entry,
                                   http::Request (*request)(const FetchServices&,
                                                            std::string_view key),
                                   std::string (*forbidden)(), Build build) {
    auto key = services.read_secret(entry);
    if (!key) co_return;
    auto answer = co_await call(*services.http, request(services, *key), services.request_limit);
    if (!answer) co_return;
    if (!ok_status(answer->status)) co_return send_error(services, id, answer->status, forbidden());
    emit_integration(services.host, {std::string(id), build(answer->body), {}, {}});
}

std::string base_without_slashes(std::string url) {
    while (url.ends_with('/')) url.pop_back();
    return url;
}

http::Request n8n_get(std::string url, std::string_view key) {
    http::Request r = http::Request::get(std::move(url));
    r.header("X-N8N-API-KEY", std::string(key)).header("Accept", "application/json");
    return r;
}

// The newest execution of the list, when one of the two list addresses gives a list.
asio::awaitable<std::optional<Json>> n8n_newest(http::Client& client, const FetchServices& services,
                                                const std::string& base, const std::string& key) {
    for (std::string_view path : {"/api/v1/executions?limit=1&includeData=false",
                                  "/rest/executions?limit=1&includeData=false"}) {
        auto answer =
            co_await call(client, n8n_get(base + std::string(path), key), services.request_limit);
        if (!answer) continue;
        if (!ok_status(answer->status)) {
            core::write_log("n8n list HTTP " + std::to_string(answer->status));
            continue;
        }
        const Json* list = &answer->body;
        if (list->is_object()) {
            auto it = list->find("data");
            list = it != list->end() ? &*it : nullptr;
        }
        if (!list || !list->is_array()) continue;
        if (list->empty() || !(*list)[0].is_object()) co_return std::nullopt;
        co_return (*list)[0];
    }
    co_return std::nullopt;
}

}  // namespace

Hosts hosts_from_env() {
    Hosts hosts;
#ifdef TOVEL_TEST_BUILD
    // Tests send every service to one loopback server; their paths differ.
    if (auto base = platform::raw_env_var("TOVEL_TEST_INTEGRATIONS_URL"); base && !base->empty()) {
        const std::string b = base_without_slashes(*base);
        hosts = {b, b, b, b, b, b};
    }
#endif
    return hosts;
}

asio::awaitable<void> fetch_calcom(const FetchServices& services) {
    co_await simple_fetch(
        services, kCalcomId, "calcom-api-key",
        [](const FetchServices& s, std::string_view key) {
            http::Request r = keyed_get(s.hosts.calcom + "/v2/bookings?status=upcoming", key);
            r.header("cal-api-version", "2024-08-13");
            return r;
        },
        key_lacks_access, calcom_data);
}

asio::awaitable<void> fetch_notion(const FetchServices& services) {
    co_await simple_fetch(
        services, kNotionId, "notion-api-key",
        [](const FetchServices& s, std::string_view key) {
            Json body = Json::object();
            body["sort"] = Json{{"direction", "descending"}, {"timestamp", "last_edited_time"}};
            body["page_size"] = 3;
            http::Request r = http::Request::post_json(s.hosts.notion + "/v1/search", body);
            r.bearer(key);
            r.header("Notion-Version", "2022-06-28");
            return r;
        },
        integration_lacks_access, notion_data);
}

asio::awaitable<void> fetch_resend(const FetchServices& services) {
    co_await simple_fetch(
        services, kResendId, "resend-api-key",
        [](const FetchServices& s, std::string_view key) {
            http::Request r = keyed_get(s.hosts.resend + "/emails?limit=100", key);
            r.header("Accept", "application/json");
            return r;
        },
        key_lacks_access, resend_data);
}

asio::awaitable<void> fetch_vercel(const FetchServices& services) {
    auto token = services.read_secret("vercel-token");
    if (!token) co_return;
    http::Client& client = *services.http;
    http::Request request = keyed_get(services.hosts.vercel + "/v6/deployments?limit=5", *token);
    request.header("Accept", "application/json");
    auto answer = co_await call(client, std::move(request), services.request_limit);
    if (!answer) co_return;
    if (!ok_status(answer->status))
        co_return send_error(services, kVercelId, answer->status, token_lacks_access());
    IntegrationEntry entry{std::string(kVercelId), vercel_data(answer->body), {}, {}};
    const Json& list = entry.data["deployments"];
    if (!list.empty()) {
        const Json& first = list[0];
        if (services.seen.changed_since_last("vercel", first["id"].get<std::string>()))
            entry.event = IntegrationEvent{
                first["state"] == "READY", first["projectName"].get<std::string>(), {}};
    }
    emit_integration(services.host, std::move(entry));
}

asio::awaitable<void> fetch_stripe(const FetchServices& services) {
    auto key = services.read_secret("stripe-api-key");
    if (!key) co_return;
    const std::string authorization = "Basic " + core::encode_base64(*key + ":");
    auto request = [&](std::string_view path) {
        http::Request r = http::Request::get(services.hosts.stripe + std::string(path));
        r.header("Authorization", authorization);
        return r;
    };
    http::Client& client = *services.http;
    auto balance_answer = co_await call(client, request("/v1/balance"), services.request_limit);
    if (!balance_answer) {
        const std::string text =
            (core::english_ui() ? "No connection: " : "Sem conexão: ") + balance_answer.error();
        co_return emit_integration(services.host,
                                   {std::string(kStripeId), Json::object(), text, {}});
    }
    if (!ok_status(balance_answer->status))
        co_return send_error(services, kStripeId, balance_answer->status, secret_key_hint());
    const StripeBalance balance = stripe_balance(balance_answer->body);
    auto charges = co_await call(client, request("/v1/charges?limit=3"), services.request_limit);
    if (!charges || !ok_status(charges->status)) co_return;
    Json payments = Json::array();
    const Json& body = charges->body;
    if (body.is_object() && body.contains("data") && body["data"].is_array())
        for (const Json& c : body["data"])
            if (auto record = parse_payment(c)) payments.push_back(std::move(*record));
    IntegrationEntry entry{std::string(kStripeId), Json::object(), {}, {}};
    if (!payments.empty()) {
        const Json& first = payments[0];
        if (services.seen.changed_since_last("stripe", first["id"].get<std::string>())) {
            std::string label = first["description"].is_string()
                                    ? first["description"].get<std::string>()
                                    : stripe_amount_label(first["amount"].get<std::int64_t>());
            entry.event = IntegrationEvent{true, std::move(label), {}};
        }
    }
    entry.data["balance"] = balance.balance;
    entry.data["currency"] = balance.currency;
    entry.data["payments"] = std::move(payments);
    emit_integration(services.host, std::move(entry));
}

asio::awaitable<void> fetch_n8n(const FetchServices& services) {
    auto key = services.read_secret("n8n-api-key");
    auto url = services.read_secret("n8n-url");
    if (!key || !url) co_return;
    const std::string base = base_without_slashes(*url);
    http::Client& client = *services.http;
    auto newest = co_await n8n_newest(client, services, base, *key);
    if (!newest) co_return;
    std::string id;
    if (const Json& v = (*newest)["id"]; v.is_string())
        id = v.get<std::string>();
    else if (v.is_number())
        id = core::json_text(v);
    else
        co_return;
    const Json& s = (*newest)["status"];
    const std::string status = s.is_string() ? s.get<std::string>() : std::string();
    if (!n8n_finished(status)) {
        // A run already going at the first look is announced once it ends.
        services.seen.record_if_absent("n8n", "");
        co_return;
    }
    if (!services.seen.changed_since_last("n8n", id)) co_return;
    const bool success = status == "success";
    std::string name = "Workflow";
    std::optional<std::string> detail;
    for (const std::string& path :
         {"/api/v1/executions/" + id + "?includeData=true", "/api/v1/executions/" + id,
          "/rest/executions/" + id + "?includeData=true", "/rest/executions/" + id}) {
        auto answer = co_await call(client, n8n_get(base + path, *key), services.request_limit);
        if (!answer || !ok_status(answer->status) || !answer->json) continue;
        const Json body = std::move(answer->body);
        const Json workflow = body.is_object() ? body.value("workflowData", Json()) : Json();
        if (workflow.is_object() && workflow.contains("name") && workflow["name"].is_string())
            name = workflow["name"].get<std::string>();
        else if (body.is_object() && body.contains("name") && body["name"].is_string())
            name = body["name"].get<std::string>();
        detail = n8n_run_summary(body, success);
        break;
    }
    core::write_log("n8n execution " + id + " " + status + " · " + name);
    IntegrationEntry entry{
        std::string(kN8nId), Json::object(), {}, IntegrationEvent{success, name, detail}};
    entry.data["workflow"] = name;
    entry.data["status"] = status;
    emit_integration(services.host, std::move(entry));
}

Fetch fetcher_for(std::string_view id) {
    if (id == kN8nId) return fetch_n8n;
    if (id == kStripeId) return fetch_stripe;
    if (id == kVercelId) return fetch_vercel;
    if (id == kResendId) return fetch_resend;
    if (id == kNotionId) return fetch_notion;
    if (id == kCalcomId) return fetch_calcom;
    if (id == kGithubId)
        return
            [](const FetchServices& s) -> asio::awaitable<void> { co_await fetch_github_stats(s); };
    return nullptr;
}

}  // namespace tovel::feeds
