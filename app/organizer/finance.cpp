#include "organizer/finance.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "core/base64.h"
#include "core/dispatch.h"
#include "core/log.h"
#include "core/secrets.h"
#include "core/store.h"
#include "core/task_answer.h"
#include "core/url.h"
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

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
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
    if (!query.empty()) r.url += "?" + core::url::form_encode(query);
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

namespace {

core::Json opt_text(const core::Json& value, std::string_view key) {
    auto text = json_opt_str(value, key);
    return text ? core::Json(std::move(*text)) : core::Json();
}

core::Json opt_num(const core::Json& value, std::string_view key) {
    auto n = json_num(value, key);
    return n ? core::Json(*n) : core::Json();
}

double num_or_zero(const core::Json& value, std::string_view key) {
    return json_num(value, key).value_or(0.0);
}

const core::Json& object_field(const core::Json& value, std::string_view key) {
    static const core::Json none;
    if (!value.is_object()) return none;
    auto it = value.find(key);
    return it != value.end() && it->is_object() ? *it : none;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

core::Json failed_bank(const std::string& id, std::string error) {
    core::Json bank;
    bank["itemId"] = id;
    bank["name"] = "";
    bank["color"] = "";
    bank["logo"] = nullptr;
    bank["status"] = "";
    bank["syncedAt"] = nullptr;
    bank["error"] = std::move(error);
    bank["accounts"] = core::Json::array();
    bank["investments"] = core::Json::array();
    return bank;
}

asio::awaitable<core::Json> account_transactions(FinanceServices& services, const std::string& key,
                                                 const std::string& account_id,
                                                 const std::string& from) {
    core::Json collected = core::Json::array();
    std::optional<std::string> cursor;
    for (int page = 0; page < kTransactionPages; ++page) {
        QueryPairs query;
        query.emplace_back("accountId", account_id);
        query.emplace_back("dateFrom", from);
        if (cursor) query.emplace_back("after", *cursor);
        auto answer = co_await finance_get(*services.http, services.keys, key, "v2/transactions",
                                           std::move(query));
        if (!answer) {
            core::write_log("finance: transactions failed (" + answer.error() + ")");
            co_return core::Json::array();
        }
        for (const core::Json& t : json_results(*answer)) collected.push_back(read_transaction(t));
        cursor = next_cursor(*answer);
        if (!cursor) break;
    }
    co_return collected;
}

}  // namespace

std::optional<std::string> next_cursor(const core::Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto next = answer.find("next");
    if (next == answer.end() || !next->is_string()) return std::nullopt;
    const std::string& text = next->get_ref<const std::string&>();
    const auto mark = text.find('?');
    if (mark == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(text).substr(mark + 1);
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        if (pair.starts_with("after=")) {
            const std::string_view raw = pair.substr(6);
            std::string decoded;
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
                    hex_value(raw[i + 2]) >= 0) {
                    decoded +=
                        static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
                    i += 2;
                } else {
                    decoded += raw[i];
                }
            }
            if (decoded.empty() || !core::valid_utf8(decoded)) return std::nullopt;
            return decoded;
        }
        if (amp == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(amp + 1);
    }
}

namespace {

// How one record field is read from the provider's field of another name.
enum class Read { text, opt_text, number, opt_number };
struct FieldRule {
    std::string_view out;
    Read read;
    std::string_view from;
};

// Adds the fields of the rules to `out`, in their order, with their defaults.
void read_fields(core::Json& out, const core::Json& value, std::initializer_list<FieldRule> rules) {
    for (const FieldRule& rule : rules) {
        core::Json& field = out[std::string(rule.out)];
        switch (rule.read) {
            case Read::text:
                field = json_str(value, rule.from);
                break;
            case Read::opt_text:
                field = opt_text(value, rule.from);
                break;
            case Read::number:
                field = num_or_zero(value, rule.from);
                break;
            case Read::opt_number:
                field = opt_num(value, rule.from);
                break;
        }
    }
}

}  // namespace

core::Json read_account(const core::Json& a) {
    core::Json out;
    read_fields(out, a,
                {{"id", Read::text, "id"},
                 {"kind", Read::text, "type"},
                 {"subtype", Read::text, "subtype"}});
    out["name"] = json_opt_str(a, "marketingName").value_or(json_str(a, "name"));
    read_fields(out, a, {{"number", Read::text, "number"}, {"balance", Read::number, "balance"}});
    out["currency"] = json_opt_str(a, "currencyCode").value_or("BRL");
    const core::Json& credit = object_field(a, "creditData");
    out["credit"] = nullptr;
    if (credit.is_object()) {
        read_fields(out["credit"], credit,
                    {{"limit", Read::opt_number, "creditLimit"},
                     {"available", Read::opt_number, "availableCreditLimit"},
                     {"dueDate", Read::opt_text, "balanceDueDate"},
                     {"closeDate", Read::opt_text, "balanceCloseDate"},
                     {"minimum", Read::opt_number, "minimumPayment"},
                     {"brand", Read::opt_text, "brand"}});
    }
    out["bills"] = core::Json::array();
    out["transactions"] = core::Json::array();
    return out;
}

core::Json read_bill(const core::Json& b) {
    core::Json out;
    read_fields(out, b,
                {{"id", Read::text, "id"},
                 {"dueDate", Read::text, "dueDate"},
                 {"closeDate", Read::opt_text, "billClosingDate"},
                 {"total", Read::number, "totalAmount"},
                 {"minimum", Read::opt_number, "minimumPaymentAmount"}});
    return out;
}

core::Json read_transaction(const core::Json& t) {
    const core::Json& card = object_field(t, "creditCardMetadata");
    core::Json instalment;
    const auto n = json_int(card, "installmentNumber");
    const auto total = json_int(card, "totalInstallments");
    if (n && total && *n >= 0 && *total > 1)
        instalment = std::to_string(*n) + "/" + std::to_string(*total);
    core::Json out;
    read_fields(out, t,
                {{"id", Read::text, "id"},
                 {"date", Read::text, "date"},
                 {"description", Read::text, "description"},
                 {"amount", Read::number, "amount"},
                 {"kind", Read::text, "type"},
                 {"status", Read::opt_text, "status"},
                 {"category", Read::opt_text, "category"}});
    out["instalment"] = std::move(instalment);
    out["bill"] = opt_text(card, "billId");
    out["operation"] = opt_text(t, "operationType");
    return out;
}

core::Json read_investment(const core::Json& i) {
    core::Json out;
    read_fields(out, i,
                {{"id", Read::text, "id"},
                 {"name", Read::text, "name"},
                 {"kind", Read::text, "type"},
                 {"balance", Read::number, "balance"}});
    return out;
}

asio::awaitable<std::expected<core::Json, std::string>> finance_snapshot(FinanceServices& services,
                                                                         std::string from) {
    using Result = std::expected<core::Json, std::string>;
    const std::vector<std::string> ids = stored_item_ids(*services.secrets);
    if (ids.empty()) co_return Result(std::unexpect, "none");
    if (from.size() != 10) co_return Result(std::unexpect, "api: bad date");
    core::http::Client& http = *services.http;
    auto key = co_await finance_api_key(http, services.keys, *services.secrets);
    if (!key) co_return Result(std::unexpect, std::move(key.error()));

    core::Json banks = core::Json::array();
    for (const std::string& id : ids) {
        auto item = co_await finance_get(http, services.keys, *key, "items/" + id);
        std::expected<core::Json, std::string> accounts_answer = std::unexpected(std::string());
        if (item) {
            QueryPairs query;
            query.emplace_back("itemId", id);
            accounts_answer =
                co_await finance_get(http, services.keys, *key, "accounts", std::move(query));
        }
        if (!item || !accounts_answer) {
            std::string e = !item ? item.error() : accounts_answer.error();
            // Without the network or the key no bank can be read.
            if (e == "offline" || e == "auth") co_return Result(std::unexpect, std::move(e));
            banks.push_back(failed_bank(id, std::move(e)));
            continue;
        }
        core::Json accounts = core::Json::array();
        std::vector<std::string> names;
        for (const core::Json& a : json_results(*accounts_answer)) {
            core::Json account = read_account(a);
            const std::string account_id = account["id"].get<std::string>();
            if (account["kind"] == "CREDIT") {
                QueryPairs query;
                query.emplace_back("accountId", account_id);
                auto bills =
                    co_await finance_get(http, services.keys, *key, "bills", std::move(query));
                if (bills) {
                    for (const core::Json& b : json_results(*bills))
                        account["bills"].push_back(read_bill(b));
                }
            }
            account["transactions"] =
                co_await account_transactions(services, *key, account_id, from);
            names.push_back(account["name"].get<std::string>());
            accounts.push_back(std::move(account));
        }
        core::Json investments = core::Json::array();
        QueryPairs query;
        query.emplace_back("itemId", id);
        auto invested =
            co_await finance_get(http, services.keys, *key, "investments", std::move(query));
        if (invested) {
            for (const core::Json& i : json_results(*invested))
                investments.push_back(read_investment(i));
        }
        const core::Json& connector = object_field(*item, "connector");
        BankLabel label =
            bank_label(json_str(connector, "name"), json_str(connector, "primaryColor"), names);
        core::Json bank;
        bank["itemId"] = id;
        bank["name"] = std::move(label.name);
        bank["color"] = std::move(label.colour);
        bank["logo"] = nullptr;
        bank["status"] = json_str(*item, "status");
        bank["syncedAt"] = opt_text(*item, "lastUpdatedAt");
        bank["error"] = nullptr;
        bank["accounts"] = std::move(accounts);
        bank["investments"] = std::move(investments);
        banks.push_back(std::move(bank));
    }
    co_await attach_logos(services, *key, banks);
    co_return core::Json{{"banks", std::move(banks)}};
}

InstitutionCache::InstitutionCache(std::shared_ptr<local_ai::Clock> clock)
    : clock_(std::move(clock)) {}

std::optional<std::vector<Institution>> InstitutionCache::fresh() {
    std::lock_guard lock(m_);
    if (!list_) return std::nullopt;
    const std::uint64_t now = clock_->now_ms();
    const std::uint64_t seconds = now > at_ms_ ? (now - at_ms_) / 1000 : 0;
    if (seconds >= static_cast<std::uint64_t>(kInstitutionsLife.count())) return std::nullopt;
    return list_;
}

void InstitutionCache::store(std::vector<Institution> list) {
    std::lock_guard lock(m_);
    list_ = std::move(list);
    at_ms_ = clock_->now_ms();
}

InstitutionCache& institution_cache() {
    static InstitutionCache cache(local_ai::steady_clock());
    return cache;
}

namespace {

constexpr std::string_view kBusinessWords[] = {"empresa",  "empresas",  "pj",
                                               "business", "corporate", "negocios"};

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The Content-Type as the logo rules read it: visible ASCII and tabs only,
// lower-cased, else nothing.
std::string content_type_of(const core::http::Response& response) {
    const auto given = response.header("Content-Type");
    if (!given) return {};
    std::string out;
    for (char c : *given) {
        const auto u = static_cast<unsigned char>(c);
        if (u != '\t' && (u < 32 || u > 126)) return {};
        out += static_cast<char>(u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u);
    }
    return out;
}

// The logo of one matched bank: the file kept for it, else the institution's
// image downloaded and kept.
asio::awaitable<std::optional<std::string>> bank_logo(FinanceServices& services,
                                                      const std::string& slug,
                                                      const std::string& image_url) {
    const std::filesystem::path folder = core::local_dir() / "banks";
    for (const LogoType& type : kLogoTypes) {
        const auto file = folder / (slug + "." + std::string(type.extension));
        if (auto bytes = read_whole_file(file))
            co_return logo_data_address(type.media_type, *bytes);
    }
    if (!logo_address_allowed(image_url)) co_return std::nullopt;
    core::http::Request request;
    request.url = core::url::parse(image_url)->href();
    request.timeout = kFinanceTimeout;
    request.follow_redirects = false;
    auto response = co_await services.http->send(std::move(request));
    if (!response || response->status() < 200 || response->status() > 299) co_return std::nullopt;
    const std::string content_type = content_type_of(*response);
    const LogoType* type = nullptr;
    for (const LogoType& t : kLogoTypes) {
        if (content_type.starts_with(t.media_type)) {
            type = &t;
            break;
        }
    }
    if (!type) co_return std::nullopt;
    auto bytes = co_await core::http::read_body_capped(std::move(*response), kLogoLimit);
    if (!bytes || bytes->empty()) co_return std::nullopt;
    const auto file = folder / (slug + "." + std::string(type->extension));
    if (const std::error_code ec = core::write_atomic(file, *bytes))
        core::write_log("finance: could not keep a logo (" + ec.message() + ")");
    co_return logo_data_address(type->media_type, *bytes);
}

}  // namespace

std::vector<InstitutionKeys> institution_keys(const std::vector<Institution>& list) {
    std::vector<InstitutionKeys> keys;
    keys.reserve(list.size());
    for (const Institution& institution : list) {
        InstitutionKeys k;
        if (auto row = bank_alias(institution.name)) k.alias = row->name;
        k.words = name_words(institution.name);
        const bool business = std::any_of(k.words.begin(), k.words.end(), [](const std::string& w) {
            return std::find(std::begin(kBusinessWords), std::end(kBusinessWords), w) !=
                   std::end(kBusinessWords);
        });
        k.score = (institution.type == "PERSONAL_BANK" ? 4 : 0) + (business ? 0 : 2);
        keys.push_back(std::move(k));
    }
    return keys;
}

std::optional<std::size_t> matching_institution(std::string_view bank_name,
                                                const std::vector<Institution>& list,
                                                const std::vector<InstitutionKeys>& keys) {
    const auto alias = bank_alias(bank_name);
    const auto words = name_words(bank_name);
    std::optional<std::size_t> best;
    std::pair<int, long long> best_key;
    for (std::size_t i = 0; i < list.size() && i < keys.size(); ++i) {
        if (list[i].image_url.empty()) continue;
        if (alias ? keys[i].alias != alias->name : words.empty() || keys[i].words != words)
            continue;
        const std::pair<int, long long> key{keys[i].score,
                                            -static_cast<long long>(list[i].name.size())};
        if (!best || key >= best_key) {
            best = i;
            best_key = key;
        }
    }
    return best;
}

std::optional<std::size_t> matching_institution(std::string_view bank_name,
                                                const std::vector<Institution>& list) {
    return matching_institution(bank_name, list, institution_keys(list));
}

bool logo_address_allowed(std::string_view address) {
    const auto parsed = core::url::parse(address);
    if (!parsed || parsed->scheme != "https" || !parsed->host ||
        parsed->host->kind != core::url::Host::Kind::domain)
        return false;
    const std::string& host = parsed->host->name;
    return host == kLogoDomain ||
           (host.size() > kLogoDomain.size() + 1 && host.ends_with(kLogoDomain) &&
            host[host.size() - kLogoDomain.size() - 1] == '.');
}

std::string bank_slug(std::string_view name) {
    std::string slug;
    for (const std::string& word : name_words(name)) slug += (slug.empty() ? "" : "-") + word;
    return slug;
}

std::string logo_data_address(std::string_view media_type, std::string_view bytes) {
    return "data:" + std::string(media_type) + ";base64," + core::encode_base64(bytes);
}

asio::awaitable<std::vector<Institution>> institutions(FinanceServices& services,
                                                       const std::string& key) {
    if (auto cached = services.institutions.fresh()) co_return std::move(*cached);
    std::vector<Institution> list;
    for (int page = 1; page <= kInstitutionPages; ++page) {
        QueryPairs query;
        query.emplace_back("countries", "BR");
        query.emplace_back("page", std::to_string(page));
        auto answer = co_await finance_get(*services.http, services.keys, key, "connectors",
                                           std::move(query));
        if (!answer) {
            core::write_log("finance: institutions failed (" + answer.error() + ")");
            break;
        }
        for (const core::Json& c : json_results(*answer))
            list.push_back({json_str(c, "name"), json_str(c, "type"), json_str(c, "imageUrl"),
                            bank_colour(json_str(c, "primaryColor"))});
        const auto total = json_int(*answer, "totalPages");
        if (page >= (total && *total >= 0 ? *total : 1)) break;
    }
    if (!list.empty()) services.institutions.store(list);
    co_return list;
}

asio::awaitable<void> attach_logos(FinanceServices& services, const std::string& key,
                                   core::Json& banks) {
    const auto named = [](const core::Json& bank) {
        return bank.is_object() && !json_str(bank, "name").empty();
    };
    if (!banks.is_array() || std::none_of(banks.begin(), banks.end(), named)) co_return;
    const std::vector<Institution> list = co_await institutions(services, key);
    const std::vector<InstitutionKeys> keys = institution_keys(list);
    for (core::Json& bank : banks) {
        if (!named(bank)) continue;
        const std::string name = json_str(bank, "name");
        const auto found = matching_institution(name, list, keys);
        if (!found) continue;
        const Institution& institution = list[*found];
        if (json_str(bank, "color").empty()) bank["color"] = institution.colour;
        const std::string slug = bank_slug(name);
        if (slug.empty()) continue;
        if (auto logo = co_await bank_logo(services, slug, institution.image_url))
            bank["logo"] = std::move(*logo);
    }
}

bool SyncSkipList::contains(const std::string& id) {
    std::lock_guard lock(m_);
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

void SyncSkipList::add(std::string id) {
    std::lock_guard lock(m_);
    if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) ids_.push_back(std::move(id));
}

SyncSkipList& sync_skip_list() {
    static SyncSkipList list;
    return list;
}

asio::awaitable<std::expected<core::Json, std::string>> finance_sync(FinanceServices& services,
                                                                     SyncSkipList& skip) {
    using Result = std::expected<core::Json, std::string>;
    const std::vector<std::string> ids = stored_item_ids(*services.secrets);
    if (ids.empty()) co_return Result(std::unexpect, "none");
    core::http::Client& http = *services.http;
    auto key = co_await finance_api_key(http, services.keys, *services.secrets);
    if (!key) co_return Result(std::unexpect, std::move(key.error()));

    std::vector<std::string> pending;
    for (const std::string& id : ids) {
        if (skip.contains(id)) continue;
        core::http::Request request = finance_request("PATCH", "items/" + id);
        request.header("X-API-KEY", *key);
        request.json(core::Json::object());
        auto response = co_await http.send(std::move(request));
        std::string error;
        if (!response) {
            error = core::http::request_error_text(std::move(response.error()));
        } else if (response->status() >= 200 && response->status() <= 299) {
            pending.push_back(id);
            continue;
        } else if (response->status() == 401) {
            services.keys.clear();
            co_return Result(std::unexpect, "auth");
        } else {
            const int status = response->status();
            auto body =
                co_await core::http::read_body_capped(std::move(*response), kFinanceBodyLimit);
            error = status_error(status, body ? *body : std::string());
        }
        if (error == "offline" || error == "auth")
            co_return Result(std::unexpect, std::move(error));
        if (error.find("HTTP 400") != std::string::npos &&
            lower_ascii(error).find("meupluggy") != std::string::npos)
            skip.add(id);
        core::write_log("finance: sync not started (" + error + ")");
    }

    const std::uint64_t t0 = services.clock->now_ms();
    const auto limit = static_cast<std::uint64_t>(kSyncLimit.count());
    while (!pending.empty() && (services.clock->now_ms() - t0) / 1000 < limit) {
        if (!co_await services.clock->sleep(kSyncPoll)) break;
        std::vector<std::string> still;
        for (const std::string& id : pending) {
            auto item = co_await finance_get(http, services.keys, *key, "items/" + id);
            if (!item) {
                if (item.error() == "offline" || item.error() == "auth")
                    co_return Result(std::unexpect, std::move(item.error()));
                continue;
            }
            if (json_str(*item, "status") == "UPDATING") still.push_back(id);
        }
        pending = std::move(still);
    }
    co_return core::Json();
}

std::vector<core::CommandSpec> finance_command_rows(std::shared_ptr<FinanceServices> services) {
    using core::Runs;
    std::vector<core::CommandSpec> rows;
    rows.push_back({"finance_connect", Runs::task,
                    [services](const core::Invocation& inv, core::Responder respond) {
                        auto id = core::arg<std::string>(inv, "clientId");
                        if (!id) return respond(std::unexpected(id.error()));
                        auto secret = core::arg<std::string>(inv, "clientSecret");
                        if (!secret) return respond(std::unexpected(secret.error()));
                        auto items = core::arg<std::string>(inv, "items");
                        if (!items) return respond(std::unexpected(items.error()));
                        core::answer_on_strand(services->io, "finance_connect",
                                    finance_connect(*services, std::move(*id), std::move(*secret),
                                                    std::move(*items)),
                                    std::move(respond));
                    }});
    rows.push_back({"finance_snapshot", Runs::task,
                    [services](const core::Invocation& inv, core::Responder respond) {
                        auto from = core::arg<std::string>(inv, "from");
                        if (!from) return respond(std::unexpected(from.error()));
                        core::answer_on_strand(services->io, "finance_snapshot",
                                    finance_snapshot(*services, std::move(*from)),
                                    std::move(respond));
                    }});
    rows.push_back(
        {"finance_sync", Runs::task, [services](const core::Invocation&, core::Responder respond) {
             core::answer_on_strand(services->io, "finance_sync", finance_sync(*services, sync_skip_list()),
                         std::move(respond));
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
