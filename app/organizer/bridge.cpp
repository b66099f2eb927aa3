#include "organizer/bridge.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "core/secrets.h"
#include "core/signin.h"
#include "core/url.h"
#include "platform/random.h"

namespace tovel::organizer {
namespace {

constexpr std::string_view kKeyEntry = "calendar-key";
constexpr std::string_view kUrlEntry = "calendar-url";

std::string_view trim_blanks(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

bool followed_host(const core::url::Url& u) {
    if (u.scheme != "https") return false;
    const std::string host = u.hostname();
    return host == kScriptHost || host == kContentHost;
}

// The redirect's target when the rule follows it.
std::optional<std::string> redirect_target(const core::http::Response& response,
                                           const std::string& from) {
    auto location = response.header("location");
    if (!location) return std::nullopt;
    auto base = core::url::parse(from);
    if (!base) return std::nullopt;
    auto next = core::url::parse(*location, &*base);
    if (!next || !followed_host(*next)) return std::nullopt;
    return next->href();
}

// The first key given twice in an object of `value`, with where it stands.
std::optional<std::string> duplicated_key(const core::Json& value,
                                          const core::DuplicateKeySet& duplicates,
                                          const std::string& at) {
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            if (duplicates.contains(value, name))
                return "duplicate field `" + name + "`" + (at.empty() ? "" : " in " + at);
            if (auto found =
                    duplicated_key(member, duplicates, at.empty() ? name : at + "." + name))
                return found;
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto found =
                    duplicated_key(value[i], duplicates, at + "[" + std::to_string(i) + "]"))
                return found;
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> check_bridge_url(std::string_view text) {
    auto parsed = core::url::parse(trim_blanks(text));
    if (!parsed || parsed->scheme != "https" || parsed->hostname() != kScriptHost)
        return std::unexpected(std::string("badUrl"));
    const std::string path = parsed->pathname();
    if (path.size() < 8 || !path.starts_with("/macros/") || !path.ends_with("/exec"))
        return std::unexpected(std::string("badUrl"));
    if (!parsed->username.empty() || !parsed->password.empty())
        return std::unexpected(std::string("badUrl"));
    return parsed->href();
}

std::expected<std::string, std::string> bridge_key(const secrets::Secrets& secrets) {
    // A copy on the main thread and a connect task at once would otherwise
    // each make a key: one reaches the clipboard, the other the store.
    static std::mutex making;
    std::lock_guard lock(making);
    if (auto stored = secrets.read_secret(kKeyEntry)) return *stored;
    std::array<std::byte, 24> bytes{};
    if (!platform::fill_random(bytes)) return std::unexpected(std::string("api: no random"));
    std::string key = signin::base64url(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (auto written = secrets.write_secret(kKeyEntry, key); !written)
        return std::unexpected(written.error());
    return key;
}

asio::awaitable<std::expected<core::Json, std::string>> bridge_post(
    core::http::Client& http, std::string url, std::string key, std::string action,
    core::Json fields, BridgeData read) {
    core::Json body = fields.is_object() ? std::move(fields) : core::Json::object();
    body["key"] = std::move(key);
    body["action"] = std::move(action);

    const auto deadline = std::chrono::steady_clock::now() + kBridgeTimeout;
    core::http::Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"content-type", "application/json"}};
    request.body = core::json_text(body);
    request.follow_redirects = false;  // the rule below is the bridge's own
    request.idle_timeout = std::chrono::milliseconds(0);

    std::optional<core::http::Response> reply;
    for (int requested = 0;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) co_return std::unexpected(std::string("offline"));
        request.timeout = left;
        request.connect_timeout = std::min(left, std::chrono::milliseconds(10'000));
        const std::string at = request.url;
        auto sent = co_await http.send(request);
        if (!sent)
            co_return std::unexpected(core::http::request_error_text(std::move(sent.error())));
        ++requested;
        const int status = sent->status();
        if (status == 301 || status == 302 || status == 303) {
            auto next = redirect_target(*sent, at);
            if (next && requested <= kBridgeMaxAddresses) {
                request.method = "GET";
                request.url = std::move(*next);
                request.body.clear();
                request.headers.clear();
                continue;
            }
        }
        reply.emplace(std::move(*sent));
        break;
    }

    const int status = reply->status();
    auto text = co_await core::http::read_body_capped(std::move(*reply), kBridgeBodyLimit);
    if (!text) co_return std::unexpected(std::move(text.error()));
    core::DuplicateKeySet duplicates;
    auto parsed = core::parse_json(*text, duplicates);
    if (!parsed) {
        if (status >= 500 && status <= 599)
            co_return std::unexpected("api: HTTP " + std::to_string(status));
        co_return std::unexpected(std::string("access"));
    }
    if (parsed->is_object()) {
        auto ok = parsed->find("ok");
        if (ok != parsed->end() && ok->is_boolean() && ok->get<bool>()) {
            auto data = parsed->find("data");
            if (data == parsed->end()) co_return core::Json();
            if (read == BridgeData::strict)
                if (auto twice = duplicated_key(*data, duplicates, ""))
                    co_return std::unexpected("api: " + *twice);
            co_return std::move(*data);
        }
    }
    std::string error = "unknown";
    if (parsed->is_object()) {
        auto e = parsed->find("error");
        if (e != parsed->end() && e->is_string()) error = e->get<std::string>();
    }
    if (error == "notFound" || error == "badKey") co_return std::unexpected(std::move(error));
    co_return std::unexpected("api: " + error);
}

asio::awaitable<std::expected<core::Json, std::string>> bridge_request(
    core::http::Client& http, const secrets::Secrets& secrets, std::string action,
    core::Json fields, BridgeData read) {
    auto saved = secrets.read_secret(kUrlEntry);
    if (!saved) co_return std::unexpected(std::string("none"));
    auto url = check_bridge_url(*saved);
    if (!url) co_return std::unexpected(std::move(url.error()));
    auto key = secrets.read_secret(kKeyEntry);
    if (!key) co_return std::unexpected(std::string("none"));
    co_return co_await bridge_post(http, std::move(*url), std::move(*key), std::move(action),
                                   std::move(fields), read);
}

}  // namespace tovel::organizer
