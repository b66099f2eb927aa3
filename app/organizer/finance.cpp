#include "organizer/finance.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <utility>

#include "core/dispatch.h"
#include "core/log.h"
#include "core/secrets.h"
#include "core/utf8.h"
#include "organizer/banks.h"
#include "settings/store.h"

namespace tovel::organizer {
namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const core::Json* field(const core::Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

void append_form(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

std::string status_error(int status, std::string_view body) {
    return "api: HTTP " + std::to_string(status) + " " + core::http::api_error_text(body);
}

}  // namespace

bool is_item_id(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

std::vector<std::string> parse_item_ids(std::string_view text) {
    std::vector<std::string> ids;
    auto take = [&](std::string_view piece) {
        piece = core::trim_white_space(piece);
        const auto quote = [](char c) { return c == '\'' || c == '"'; };
        while (!piece.empty() && quote(piece.front())) piece.remove_prefix(1);
        while (!piece.empty() && quote(piece.back())) piece.remove_suffix(1);
        if (is_item_id(piece) && std::find(ids.begin(), ids.end(), piece) == ids.end())
            ids.emplace_back(piece);
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        const core::Utf8Char c = core::utf8_char_at(text, i);
        if (c.value == U',' || c.value == U';' || core::is_white_space(c.value)) {
            if (i > start) take(text.substr(start, i - start));
            start = i + c.length;
        }
        i += c.length;
    }
    if (start < text.size()) take(text.substr(start));
    return ids;
}

ApiKeyCache::ApiKeyCache(std::shared_ptr<local_ai::Clock> clock) : clock_(std::move(clock)) {}

std::optional<std::string> ApiKeyCache::fresh() {
    std::lock_guard lock(m_);
    if (!key_) return std::nullopt;
    const std::uint64_t now = clock_->now_ms();
    const std::uint64_t seconds = now > at_ms_ ? (now - at_ms_) / 1000 : 0;
    if (seconds >= static_cast<std::uint64_t>(kApiKeyLife.count())) return std::nullopt;
    return key_;
}

void ApiKeyCache::store(std::string key) {
    std::lock_guard lock(m_);
    key_ = std::move(key);
    at_ms_ = clock_->now_ms();
}

void ApiKeyCache::clear() {
    std::lock_guard lock(m_);
    key_.reset();
}

ApiKeyCache& api_key_cache() {
    static ApiKeyCache cache(local_ai::steady_clock());
    return cache;
}

std::string json_str(const core::Json& value, std::string_view key) {
    const core::Json* f = field(value, key);
    return f && f->is_string() ? f->get<std::string>() : std::string();
}

std::optional<std::string> json_opt_str(const core::Json& value, std::string_view key) {
    std::string text = json_str(value, key);
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<double> json_num(const core::Json& value, std::string_view key) {
    const core::Json* f = field(value, key);
    if (!f || !f->is_number()) return std::nullopt;
    return f->get<double>();
}

std::optional<std::int64_t> json_int(const core::Json& value, std::string_view key) {
    const core::Json* f = field(value, key);
    if (!f) return std::nullopt;
    if (f->is_number_integer() && !f->is_number_unsigned()) return f->get<std::int64_t>();
    if (f->is_number_unsigned() && f->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(f->get<std::uint64_t>());
    return std::nullopt;
}

std::vector<core::Json> json_results(const core::Json& value) {
    const core::Json* f = field(value, "results");
    if (!f || !f->is_array()) return {};
    return std::vector<core::Json>(f->begin(), f->end());
}

core::http::Request finance_request(std::string method, std::string_view path,
                                    const QueryPairs& query) {
    core::http::Request r;
    r.method = std::move(method);
    r.url = std::string(kFinanceBase) + "/" + std::string(path);
    for (std::size_t i = 0; i < query.size(); ++i) {
        r.url += i == 0 ? '?' : '&';
        append_form(r.url, query[i].first);
        r.url += '=';
        append_form(r.url, query[i].second);
    }
    r.timeout = kFinanceTimeout;
    r.follow_redirects = false;
    return r;
}

asio::awaitable<std::expected<std::string, std::string>> finance_auth(core::http::Client& http,
                                                                      std::string client_id,
                                                                      std::string client_secret) {
    using Result = std::expected<std::string, std::string>;
    core::http::Request request = finance_request("POST", "auth");
    request.json(
        core::Json{{"clientId", std::move(client_id)}, {"clientSecret", std::move(client_secret)}});
    auto response = co_await http.send(std::move(request));
    if (!response)
        co_return Result(std::unexpect,
                         core::http::request_error_text(std::move(response.error())));
    const int status = response->status();
    if (status == 400 || status == 401 || status == 403) co_return Result(std::unexpect, "auth");
    auto body = co_await core::http::read_body_capped(std::move(*response), kFinanceBodyLimit);
    if (!body) co_return Result(std::unexpect, std::move(body.error()));
    if (status < 200 || status > 299) co_return Result(std::unexpect, status_error(status, *body));
    auto parsed = core::parse_json(*body);
    if (!parsed) co_return Result(std::unexpect, "api: " + parsed.error());
    auto key = json_opt_str(*parsed, "apiKey");
    if (!key) co_return Result(std::unexpect, "api: no apiKey");
    co_return std::move(*key);
}

asio::awaitable<std::expected<core::Json, std::string>> finance_get(core::http::Client& http,
                                                                    ApiKeyCache& cache,
                                                                    std::string key,
                                                                    std::string path,
                                                                    QueryPairs query) {
    using Result = std::expected<core::Json, std::string>;
    core::http::Request request = finance_request("GET", path, query);
    request.header("X-API-KEY", std::move(key));
    auto response = co_await http.send(std::move(request));
    if (!response)
        co_return Result(std::unexpect,
                         core::http::request_error_text(std::move(response.error())));
    const int status = response->status();
    if (status == 404) co_return Result(std::unexpect, "notFound");
    if (status == 401) {
        cache.clear();
        co_return Result(std::unexpect, "auth");
    }
    auto body = co_await core::http::read_body_capped(std::move(*response), kFinanceBodyLimit);
    if (!body) co_return Result(std::unexpect, std::move(body.error()));
    if (status < 200 || status > 299) co_return Result(std::unexpect, status_error(status, *body));
    auto parsed = core::parse_json(*body);
    if (!parsed) co_return Result(std::unexpect, "api: " + parsed.error());
    co_return std::move(*parsed);
}

asio::awaitable<std::expected<std::string, std::string>> finance_api_key(
    core::http::Client& http, ApiKeyCache& cache, const secrets::Secrets& secrets) {
    using Result = std::expected<std::string, std::string>;
    if (auto key = cache.fresh()) co_return std::move(*key);
    auto id = secrets.read_secret(kClientIdEntry);
    auto secret = secrets.read_secret(kClientSecretEntry);
    if (!id || id->empty() || !secret || secret->empty()) co_return Result(std::unexpect, "none");
    auto key = co_await finance_auth(http, std::move(*id), std::move(*secret));
    if (!key) co_return key;
    cache.store(*key);
    co_return key;
}

std::vector<std::string> stored_item_ids(const secrets::Secrets& secrets) {
    auto stored = secrets.read_secret(kItemsEntry);
    return stored ? parse_item_ids(*stored) : std::vector<std::string>{};
}

void set_finance_banks(FinanceServices& services, std::string banks) {
    auto change = services.settings->change(
        [&](settings::Settings& record) { record.financeBanks = std::move(banks); });
    (void)services.settings->save(change, &services.host);
}

namespace {

asio::awaitable<std::expected<std::string, std::string>> connect_steps(FinanceServices& services,
                                                                       std::string client_id,
                                                                       std::string client_secret,
                                                                       std::string items) {
    using Result = std::expected<std::string, std::string>;
    const std::string id(core::trim_white_space(client_id));
    const std::string secret(core::trim_white_space(client_secret));
    if (id.empty() || secret.empty()) co_return Result(std::unexpect, "auth");
    const std::vector<std::string> ids = parse_item_ids(items);
    if (ids.empty()) co_return Result(std::unexpect, "badItems");
    core::http::Client& http = *services.http;
    auto key = co_await finance_auth(http, id, secret);
    if (!key) co_return Result(std::unexpect, std::move(key.error()));

    std::vector<std::string> names;
    for (const std::string& item_id : ids) {
        auto item = co_await finance_get(http, services.keys, *key, "items/" + item_id);
        if (!item) {
            if (item.error() == "notFound") co_return Result(std::unexpect, "item: " + item_id);
            co_return Result(std::unexpect, std::move(item.error()));
        }
        // An item whose accounts cannot be read is named after its connector.
        QueryPairs query;
        query.emplace_back("itemId", item_id);
        auto accounts =
            co_await finance_get(http, services.keys, *key, "accounts", std::move(query));
        std::vector<std::string> account_names;
        if (accounts) {
            for (const core::Json& account : json_results(*accounts))
                account_names.push_back(
                    json_opt_str(account, "marketingName").value_or(json_str(account, "name")));
        }
        const core::Json connector =
            item->is_object() && item->contains("connector") ? (*item)["connector"] : core::Json();
        BankLabel label = bank_label(json_str(connector, "name"),
                                     json_str(connector, "primaryColor"), account_names);
        if (!label.name.empty()) names.push_back(std::move(label.name));
    }

    std::string joined_ids;
    for (const std::string& item_id : ids) joined_ids += (joined_ids.empty() ? "" : ",") + item_id;
    const std::vector<std::pair<std::string_view, std::string_view>> entries = {
        {kClientIdEntry, id}, {kClientSecretEntry, secret}, {kItemsEntry, joined_ids}};
    for (const auto& [entry, value] : entries) {
        if (auto written = services.secrets->write_secret(entry, value); !written)
            co_return Result(std::unexpect, std::move(written.error()));
    }
    services.keys.store(*key);

    std::string banks;
    for (const std::string& name : names) banks += (banks.empty() ? "" : ", ") + name;
    if (banks.empty()) banks = "Pluggy";
    set_finance_banks(services, banks);
    core::write_log("finance: connected (" + std::to_string(ids.size()) + " item(s))");
    co_return banks;
}

}  // namespace

asio::awaitable<std::expected<std::string, std::string>> finance_connect(FinanceServices& services,
                                                                         std::string client_id,
                                                                         std::string client_secret,
                                                                         std::string items) {
    auto result = co_await connect_steps(services, std::move(client_id), std::move(client_secret),
                                         std::move(items));
    if (!result) core::write_log("finance: connect failed (" + result.error() + ")");
    co_return result;
}

std::expected<void, std::string> finance_disconnect(FinanceServices& services) {
    for (std::string_view entry : {kClientIdEntry, kClientSecretEntry, kItemsEntry}) {
        if (auto deleted = services.secrets->delete_secret(entry); !deleted) return deleted;
    }
    services.keys.clear();
    set_finance_banks(services, "");
    core::write_log("finance: disconnected");
    return {};
}

std::vector<core::CommandSpec> finance_command_rows(std::shared_ptr<FinanceServices> services) {
    using core::Runs;
    std::vector<core::CommandSpec> rows;
    rows.push_back(
        {"finance_connect", Runs::task,
         [services](const core::Invocation& inv, core::Responder respond) {
             auto id = core::arg<std::string>(inv, "clientId");
             if (!id) return respond(std::unexpected(id.error()));
             auto secret = core::arg<std::string>(inv, "clientSecret");
             if (!secret) return respond(std::unexpected(secret.error()));
             auto items = core::arg<std::string>(inv, "items");
             if (!items) return respond(std::unexpected(items.error()));
             asio::co_spawn(
                 asio::make_strand(services->io),
                 finance_connect(*services, std::move(*id), std::move(*secret), std::move(*items)),
                 [services, respond = std::move(respond)](
                     std::exception_ptr error, std::expected<std::string, std::string> result) {
                     if (error) {
                         std::string why = "unknown error";
                         try {
                             std::rethrow_exception(error);
                         } catch (const std::exception& e) {
                             why = e.what();
                         } catch (...) {
                         }
                         core::write_log("command finance_connect failed: " + why);
                         return respond(std::unexpected("api: " + why));
                     }
                     if (!result) return respond(std::unexpected(std::move(result.error())));
                     respond(core::Json(std::move(*result)));
                 });
         }});
    rows.push_back({"finance_disconnect", Runs::main,
                    [services](const core::Invocation&, core::Responder respond) {
                        auto done = finance_disconnect(*services);
                        if (!done) return respond(std::unexpected(std::move(done.error())));
                        respond(core::Json());
                    }});
    return rows;
}

}  // namespace tovel::organizer
