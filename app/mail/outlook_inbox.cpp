#include "mail/outlook_inbox.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include "core/log.h"
#include "mail/gmail_connect.h"
#include "mail/text.h"

namespace tovel::mail {

namespace {

using Failed = std::unexpected<std::string>;

constexpr std::chrono::milliseconds kGraphTimeout{60'000};
// A message's MIME source, attachments and all.
constexpr std::size_t kGraphBodyLimit = 64u << 20;
constexpr std::size_t kBatchSize = 20;

// The batch of PATCH requests that mark ids[from, to) read, numbered from "1".
core::Json batch_body(const std::vector<std::string>& ids, std::size_t from, std::size_t to) {
    core::Json requests = core::Json::array();
    for (std::size_t k = from; k < to; ++k) {
        requests.push_back({{"id", std::to_string(k - from + 1)},
                            {"method", "PATCH"},
                            {"url", "/me/messages/" + ids[k]},
                            {"headers", {{"Content-Type", "application/json"}}},
                            {"body", {{"isRead", true}}}});
    }
    return {{"requests", std::move(requests)}};
}

std::vector<std::string> one_id(std::string id) {
    std::vector<std::string> ids;
    ids.push_back(std::move(id));
    return ids;
}

}  // namespace

std::string graph_error_text(int status, std::string_view body) {
    if (status == 401) return "reconnect";
    if (status == 413) return "tooBig";
    std::string message;
    if (auto parsed = core::parse_json(body)) {
        const auto pointer = core::Json::json_pointer("/error/message");
        if (parsed->contains(pointer) && (*parsed)[pointer].is_string()) {
            const auto& text = (*parsed)[pointer].get_ref<const std::string&>();
            message = text.substr(0, text.find('\n'));
        }
    }
    return std::string(trim("api: " + std::to_string(status) + " " + message));
}

asio::awaitable<std::expected<std::string, std::string>> graph_request(
    MailServices& services, std::string account, core::http::Request request) {
    if (!services.http) co_return Failed("api: no HTTP client");
    request.timeout = kGraphTimeout;
    request.idle_timeout = kGraphTimeout;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto token = co_await outlook_access_token(services, account);
        if (!token) co_return Failed(std::move(token.error()));
        core::http::Request sent = request;
        sent.bearer(*token);
        auto response = co_await services.http->send(std::move(sent));
        if (!response) co_return Failed("offline");
        const int status = response->status();
        if (status == 401 && attempt == 1) {
            forget_outlook_token(account);
            continue;
        }
        auto body = co_await core::http::read_body_capped(std::move(*response), kGraphBodyLimit);
        if (status >= 200 && status <= 299) {
            if (!body) co_return Failed("offline");
            co_return std::move(*body);
        }
        co_return Failed(graph_error_text(status, body ? std::string_view(*body) : ""));
    }
    co_return Failed("reconnect");
}

asio::awaitable<std::expected<core::Json, std::string>> graph_get_json(MailServices& services,
                                                                       std::string account,
                                                                       std::string url,
                                                                       FormPairs query) {
    if (!query.empty()) url += "?" + form_encode(query);
    auto body = co_await graph_request(services, std::move(account),
                                       core::http::Request::get(std::move(url)));
    if (!body) co_return Failed(std::move(body.error()));
    auto parsed = core::parse_json(*body);
    if (!parsed) co_return Failed("api: " + parsed.error());
    co_return std::move(*parsed);
}

asio::awaitable<std::expected<std::string, std::string>> graph_get_bytes(MailServices& services,
                                                                         std::string account,
                                                                         std::string url) {
    co_return co_await graph_request(services, std::move(account),
                                     core::http::Request::get(std::move(url)));
}

asio::awaitable<std::expected<void, std::string>> outlook_mark_read_batch(
    MailServices& services, std::string account, std::vector<std::string> ids) {
    for (std::size_t from = 0; from < ids.size(); from += kBatchSize) {
        const std::size_t to = std::min(ids.size(), from + kBatchSize);
        auto done = co_await graph_request(
            services, account,
            core::http::Request::post_json(graph_base() + "/$batch", batch_body(ids, from, to)));
        if (!done) co_return Failed(std::move(done.error()));
    }
    co_return std::expected<void, std::string>{};
}

void mark_outlook_read_later(std::shared_ptr<MailServices> services, std::string account,
                             std::string graph_id) {
    auto task = [](std::shared_ptr<MailServices> services, std::string account,
                   std::string graph_id) -> asio::awaitable<void> {
        auto done = co_await outlook_mark_read_batch(*services, std::move(account),
                                                     one_id(std::move(graph_id)));
        if (!done) core::write_log("mail: Outlook marking read failed (" + done.error() + ")");
    };
    asio::co_spawn(asio::make_strand(services->io), task(services, account, graph_id),
                   asio::detached);
}

}  // namespace tovel::mail
