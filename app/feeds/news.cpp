#include "feeds/news.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "ai/local_ai.h"
#include "chat/common.h"
#include "chat/gemini.h"
#include "chat/openai_compat.h"
#include "core/base64.h"
#include "core/dispatch.h"
#include "core/http.h"
#include "core/log.h"
#include "core/store.h"
#include "core/task_answer.h"
#include "core/text.h"
#include "core/utf8.h"
#include "settings/settings.h"
#ifdef TOVEL_TEST_BUILD
#include "platform/env.h"
#endif

namespace tovel::feeds::news {

using core::Json;
namespace http = core::http;
namespace url = core::url;

namespace {

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/130.0 Safari/537.36";
constexpr std::string_view kFixedQuery = "hl=pt-BR&gl=BR&ceid=BR:pt-419";
constexpr std::string_view kSections[] = {"NATION",        "WORLD",  "BUSINESS", "TECHNOLOGY",
                                          "ENTERTAINMENT", "SPORTS", "SCIENCE",  "HEALTH"};
constexpr std::size_t kFeedLimit = 3'145'728;
constexpr std::size_t kArticlePageLimit = 3'145'728;
constexpr std::size_t kResolveLimit = 65'536;
constexpr std::size_t kHeadLimit = 409'600;
constexpr std::size_t kPageLimit = 3'145'728;
constexpr std::size_t kIconLimit = 262'144;
constexpr int kMaxVisited = 6;  // so at most five redirects

bool ok_status(int status) { return status >= 200 && status <= 299; }

std::string http_status_text(int status) { return "api: HTTP " + std::to_string(status); }

bool ends_with(std::string_view s, std::string_view tail) { return s.ends_with(tail); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool in_v4(std::uint32_t a, std::uint32_t net, int bits) {
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (a & mask) == (net & mask);
}

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

bool public_v4(std::uint32_t a) {
    struct Net {
        std::uint32_t net;
        int bits;
    };
    static constexpr Net kRefused[] = {
        {v4(0, 0, 0, 0), 8},    {v4(10, 0, 0, 0), 8},     {v4(100, 64, 0, 0), 10},
        {v4(127, 0, 0, 0), 8},  {v4(169, 254, 0, 0), 16}, {v4(172, 16, 0, 0), 12},
        {v4(192, 0, 0, 0), 24}, {v4(192, 168, 0, 0), 16}, {v4(198, 18, 0, 0), 15},
        {v4(224, 0, 0, 0), 4},  {v4(240, 0, 0, 0), 4},  // reserved, broadcast included
    };
    return std::ranges::none_of(kRefused, [a](const Net& n) { return in_v4(a, n.net, n.bits); });
}

// Test builds send the hosts the tests name to a loopback server; those
// count as public and keep curl's own routing.
bool routed_test_host([[maybe_unused]] std::string_view host) {
#ifdef TOVEL_TEST_BUILD
    auto given = platform::raw_env_var("TOVEL_TEST_HOST_ROUTES");
    if (!given) return false;
    std::string_view rest = *given;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view one = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (one.substr(0, one.find('=')) == host) return true;
    }
#endif
    return false;
}

// The address as the checks and curl both see it: no trailing dot on a name.
url::Url without_trailing_dot(url::Url u) {
    if (u.host && u.host->kind == url::Host::Kind::domain) {
        while (u.host->name.size() > 1 && u.host->name.back() == '.') u.host->name.pop_back();
    }
    return u;
}

enum class Rule { news_hosts, public_web };

bool rule_allows(const NewsServices& s, Rule rule, const url::Url& target) {
    if (rule == Rule::public_web) return is_public_web_url(target);
    if (target.scheme != "https" || !target.host) return false;
    const std::string host = target.hostname();
    return host == s.hosts.aggregator || host == s.hosts.trends;
}

struct FetchError {
    bool refused = false;  // the first address failed the checks
    std::string text;
};

struct Pins {
    std::vector<std::string> resolve;  // for curl
    std::vector<std::string> allowed;  // numeric texts
    bool routed = false;
};

// The checked addresses of the URL's host; refused when any is not public,
// and "offline" when the name cannot be looked up.
std::expected<Pins, FetchError> pin(const NewsServices& s, const url::Url& u) {
    const FetchError refused{true, {}};
    const std::string host = u.hostname();
    Pins pins;
    if (routed_test_host(host)) {
        pins.routed = true;
        return pins;
    }
    std::vector<std::string> addresses;
    if (u.host->kind == url::Host::Kind::ipv4) {
        addresses = {host};
    } else if (u.host->kind == url::Host::Kind::domain) {
        auto found = s.resolve(host);
        if (!found) return std::unexpected(FetchError{false, "offline"});
        if (found->empty()) return std::unexpected(refused);
        addresses = std::move(*found);
    } else {
        return std::unexpected(refused);
    }
    if (!std::ranges::all_of(addresses, [](const std::string& a) { return is_public_address(a); }))
        return std::unexpected(refused);
    if (u.host->kind == url::Host::Kind::domain) {
        const auto port = u.port ? *u.port : url::default_port(u.scheme).value_or(0);
        std::string entry = host + ":" + std::to_string(port) + ":";
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            if (i) entry += ",";
            const bool six = addresses[i].find(':') != std::string::npos;
            entry += six ? "[" + addresses[i] + "]" : addresses[i];
        }
        pins.resolve = {std::move(entry)};
    }
    pins.allowed = std::move(addresses);
    return pins;
}

struct Fetched {
    std::unique_ptr<http::Client> client;  // outlives the response
    std::optional<http::Response> response;
};

struct Outgoing {
    std::string method = "GET";
    std::string body;
    std::string content_type;
};

// One request on a client of its own, with every redirect checked and
// followed by hand, one hop at a time. A redirect the rule refuses is the answer.
asio::awaitable<std::expected<Fetched, FetchError>> fetch(const NewsServices& s, Rule rule,
                                                          url::Url first, Outgoing out) {
    Fetched f;
    f.client = std::make_unique<http::Client>();
    const auto deadline = std::chrono::steady_clock::now() + s.timeout;
    url::Url current = without_trailing_dot(std::move(first));
    auto pins = pin(s, current);
    if (!pins) co_return std::unexpected(std::move(pins.error()));
    int visited = 0;
    while (true) {
        ++visited;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) co_return std::unexpected(FetchError{false, "offline"});
        http::Request r;
        r.method = out.method;
        r.url = current.href();
        r.body = out.body;
        r.header("User-Agent", std::string(kUserAgent));
        if (!out.content_type.empty()) r.header("Content-Type", out.content_type);
        r.follow_redirects = false;
        r.timeout = left;
        r.connect_timeout = std::min(r.connect_timeout, left);
        r.idle_timeout = std::chrono::milliseconds{0};
        if (!pins->routed) {
            r.resolve = pins->resolve;
            r.allow_address = [allowed = pins->allowed](std::string_view a) {
                return std::ranges::find(allowed, a) != allowed.end();
            };
        }
        auto sent = co_await f.client->send(std::move(r));
        if (!sent)
            co_return std::unexpected(
                FetchError{false, http::request_error_text(std::move(sent.error()))});
        const int status = sent->status();
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        auto location = redirect ? sent->header("Location") : std::nullopt;
        if (!location || visited >= kMaxVisited) {
            f.response.emplace(std::move(*sent));
            co_return f;
        }
        auto target = url::parse(*location, &current);
        if (!target || !target->host) {
            f.response.emplace(std::move(*sent));
            co_return f;
        }
        url::Url next = without_trailing_dot(std::move(*target));
        if (!rule_allows(s, rule, next)) {
            f.response.emplace(std::move(*sent));
            co_return f;
        }
        auto next_pins = pin(s, next);
        if (!next_pins && !next_pins.error().refused)
            co_return std::unexpected(std::move(next_pins.error()));
        if (!next_pins) {
            f.response.emplace(std::move(*sent));
            co_return f;
        }
        // As browsers do: a 303, and a 301 or 302 after a POST, go on as a GET.
        if (status == 303 || ((status == 301 || status == 302) && out.method == "POST"))
            out = Outgoing{};
        current = std::move(next);
        pins = std::move(next_pins);
    }
}

std::string error_of(const FetchError& e, std::string_view refused) {
    return e.refused ? std::string(refused) : e.text;
}

bool valid_id(std::string_view id) {
    if (id.empty()) return false;
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

std::optional<std::int64_t> strict_int(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Parsed with its sign so that the most negative value fits.
    std::string whole = (negative ? "-" : "") + std::string(text);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), v);
    if (ec != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
    return v;
}

bool has_head_end(std::string_view buffer) {
    constexpr std::string_view kEnd = "</head>";
    if (buffer.size() < kEnd.size()) return false;
    for (std::size_t i = 0; i + kEnd.size() <= buffer.size(); ++i) {
        bool match = true;
        for (std::size_t j = 0; j < kEnd.size() && match; ++j) {
            char c = buffer[i + j];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            match = c == kEnd[j];
        }
        if (match) return true;
    }
    return false;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> system_resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0)
        return std::unexpected(gai_strerror(rc));
    std::vector<std::string> out;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (a->ai_family == AF_INET)
            raw = &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        if (a->ai_family == AF_INET6)
            raw = &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr;
        if (raw && inet_ntop(a->ai_family, raw, text, sizeof text)) {
            std::string t(text);
            if (std::ranges::find(out, t) == out.end()) out.push_back(std::move(t));
        }
    }
    ::freeaddrinfo(found);
    return out;
}

bool is_public_web_url(const url::Url& given) {
    if (given.scheme != "http" && given.scheme != "https") return false;
    if (!given.username.empty() || !given.password.empty()) return false;
    if (!given.host) return false;
    const url::Url u = without_trailing_dot(given);
    switch (u.host->kind) {
        case url::Host::Kind::ipv6:
            return false;
        case url::Host::Kind::ipv4:
            // Every spelling the address rules accept ("127.1", "0x7f.1") is the number here.
            return public_v4(u.host->v4.address);
        case url::Host::Kind::domain:
            break;
        default:
            return false;
    }
    const std::string host = ascii_lower(u.host->name);
    if (host.empty() || host.starts_with("[")) return false;
    if (host.find('.') == std::string::npos) return false;
    return !(ends_with(host, ".localhost") || ends_with(host, ".local") ||
             ends_with(host, ".internal"));
}

bool is_public_address(std::string_view address) {
    if (auto a = url::parse_dotted_ipv4(address)) return public_v4(a->address);
    auto six = url::parse_ipv6(address);
    if (!six) return false;
    const auto& p = six->pieces;
    const bool upper_zero =
        std::all_of(p.begin(), p.begin() + 5, [](std::uint16_t x) { return x == 0; });
    const std::uint32_t low = (std::uint32_t{p[6]} << 16) | p[7];
    if (upper_zero && (p[5] == 0xffff || p[5] == 0)) {
        // ::, ::1, the IPv4-compatible and the IPv4-mapped forms
        if (p[5] == 0 && low <= 1) return false;
        return public_v4(low);
    }
    if ((p[0] & 0xffc0) == 0xfe80 || (p[0] & 0xffc0) == 0xfec0)
        return false;                             // link- and site-local
    if ((p[0] & 0xfe00) == 0xfc00) return false;  // unique local
    if ((p[0] & 0xff00) == 0xff00) return false;  // multicast
    if (p[0] == 0x0064 && p[1] == 0xff9b && p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0)
        return public_v4(low);  // NAT64 carries an IPv4 address
    return true;
}

std::expected<std::string, std::string> feed_url(const Hosts& hosts, std::string_view kind,
                                                 std::string_view value) {
    const std::string fixed(kFixedQuery);
    if (kind == "top") return "https://" + hosts.aggregator + "/rss?" + fixed;
    if (kind == "topic") {
        if (std::ranges::find(kSections, value) == std::end(kSections))
            return std::unexpected("badFeed");
        return "https://" + hosts.aggregator + "/rss/headlines/section/topic/" +
               std::string(value) + "?" + fixed;
    }
    if (kind == "search") {
        const std::string_view words = core::trim_white_space(value);
        if (words.empty()) return std::unexpected("badFeed");
        return "https://" + hosts.aggregator + "/rss/search?" +
               url::form_encode({{"q", std::string(words)},
                                 {"hl", "pt-BR"},
                                 {"gl", "BR"},
                                 {"ceid", "BR:pt-419"}});
    }
    if (kind == "trends") return "https://" + hosts.trends + "/trending/rss?geo=BR";
    return std::unexpected("badFeed");
}

asio::awaitable<std::expected<std::string, std::string>> news_feed(const NewsServices& s,
                                                                   std::string kind,
                                                                   std::string value) {
    auto address = feed_url(s.hosts, kind, value);
    if (!address) co_return std::unexpected(address.error());
    auto parsed = url::parse(*address);
    if (!parsed) co_return std::unexpected("badFeed");
    Outgoing get;
    auto got = co_await fetch(s, Rule::news_hosts, std::move(*parsed), std::move(get));
    if (!got) co_return std::unexpected(error_of(got.error(), "offline"));
    if (!ok_status(got->response->status()))
        co_return std::unexpected(http_status_text(got->response->status()));
    auto body = co_await http::read_body_capped(std::move(*got->response), kFeedLimit);
    if (!body) co_return std::unexpected(body.error());
    co_return http::decode_utf8_lossy(*body);
}

std::optional<std::string> html_attribute_value(std::string_view text, std::string_view name) {
    const std::string needle = std::string(name) + "=\"";
    auto at = text.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    const auto start = at + needle.size();
    auto end = text.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(start, end - start));
}

std::optional<std::string> read_resolved_article_url(std::string_view answer) {
    auto bracket = answer.find('[');
    if (bracket == std::string_view::npos) return std::nullopt;
    auto value = core::parse_json(core::trim_white_space(answer.substr(bracket)));
    if (!value || !value->is_array()) return std::nullopt;
    for (const auto& element : *value) {
        if (!element.is_array() || element.size() <= 2 || !element[2].is_string()) continue;
        auto inner = core::parse_json(element[2].get<std::string>());
        if (!inner || !inner->is_array() || inner->empty()) continue;
        if (!(*inner)[0].is_string() || (*inner)[0].get<std::string>() != "garturlres") continue;
        if (inner->size() < 2 || !(*inner)[1].is_string()) return std::nullopt;
        return (*inner)[1].get<std::string>();
    }
    return std::nullopt;
}

std::string article_request_value(std::string_view id, std::int64_t ts, std::string_view sg) {
    const Json r = Json::array({"X", "X", Json::array({"X", "X"}), nullptr, nullptr, 1, 1, "US:en",
                                nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1});
    const Json inner = Json::array(
        {"garturlreq",
         Json::array({r, "X", "X", 1, Json::array({1, 1, 1}), 1, 1, nullptr, 0, 0, nullptr, 0}),
         std::string(id), ts, std::string(sg)});
    const Json outer = Json::array(
        {Json::array({Json::array({"Fbv4je", core::json_text(inner), nullptr, "generic"})})});
    return core::json_text(outer);
}

asio::awaitable<std::expected<Json, std::string>> news_article(const NewsServices& s,
                                                               std::string id, std::string given) {
    std::string address = given;
    const bool resolving = given.empty();
    if (resolving) {
        if (!valid_id(id)) co_return std::unexpected("badId");
        auto page_url = url::parse("https://" + s.hosts.aggregator + "/rss/articles/" + id + "?" +
                                   std::string(kFixedQuery));
        if (!page_url) co_return std::unexpected("badId");
        Outgoing get;
        auto page = co_await fetch(s, Rule::news_hosts, std::move(*page_url), std::move(get));
        if (!page) co_return std::unexpected(error_of(page.error(), "noUrl"));
        auto page_body =
            co_await http::read_body_capped(std::move(*page->response), kArticlePageLimit);
        if (!page_body) co_return std::unexpected(page_body.error());
        const std::string text = http::decode_utf8_lossy(*page_body);
        auto sg = html_attribute_value(text, "data-n-a-sg");
        auto ts_text = html_attribute_value(text, "data-n-a-ts");
        if (!sg || !ts_text) co_return std::unexpected("noUrl");
        auto ts = strict_int(*ts_text);
        if (!ts) co_return std::unexpected("noUrl");

        auto call_url =
            url::parse("https://" + s.hosts.aggregator + "/_/DotsSplashUi/data/batchexecute");
        if (!call_url) co_return std::unexpected("noUrl");
        Outgoing post{"POST", url::form_encode({{"f.req", article_request_value(id, *ts, *sg)}}),
                      "application/x-www-form-urlencoded"};
        auto call = co_await fetch(s, Rule::news_hosts, std::move(*call_url), std::move(post));
        if (!call) co_return std::unexpected(error_of(call.error(), "noUrl"));
        auto answer = co_await http::read_body_capped(std::move(*call->response), kResolveLimit);
        if (!answer) co_return std::unexpected(answer.error());
        auto resolved = read_resolved_article_url(http::decode_utf8_lossy(*answer));
        if (!resolved) co_return std::unexpected("noUrl");
        auto parsed = url::parse(*resolved);
        if (!parsed || !is_public_web_url(*parsed)) co_return std::unexpected("noUrl");
        address = std::move(*resolved);
    }
    const std::string_view refused = resolving ? "noUrl" : "badUrl";
    auto target = url::parse(address);
    if (!target || !is_public_web_url(*target)) co_return std::unexpected(std::string(refused));
    Outgoing get;
    auto got = co_await fetch(s, Rule::public_web, std::move(*target), std::move(get));
    if (!got) co_return std::unexpected(error_of(got.error(), refused));
    if (!ok_status(got->response->status()))
        co_return std::unexpected(http_status_text(got->response->status()));
    std::string head;
    while (true) {
        auto piece = co_await got->response->next_chunk();
        if (!piece) co_return std::unexpected(http::request_error_text(std::move(piece.error())));
        if (!*piece) break;
        head += **piece;
        if (head.size() > kHeadLimit - 1) break;
        if (has_head_end(head)) break;
    }
    if (head.size() > kHeadLimit) head.resize(kHeadLimit);
    Json reply = Json::object();
    reply["url"] = address;
    reply["head"] = http::decode_utf8_lossy(head);
    co_return reply;
}

asio::awaitable<std::expected<std::string, std::string>> news_page(const NewsServices& s,
                                                                   std::string address) {
    auto target = url::parse(address);
    if (!target || !is_public_web_url(*target)) co_return std::unexpected("badUrl");
    Outgoing get;
    auto got = co_await fetch(s, Rule::public_web, std::move(*target), std::move(get));
    if (!got) co_return std::unexpected(error_of(got.error(), "badUrl"));
    if (!ok_status(got->response->status()))
        co_return std::unexpected(http_status_text(got->response->status()));
    auto body = co_await http::read_body_capped(std::move(*got->response), kPageLimit);
    if (!body) co_return std::unexpected(body.error());
    co_return http::decode_utf8_lossy(*body);
}

std::optional<std::string> IconCache::find(const std::string& domain) const {
    std::lock_guard lock(m_);
    auto it = icons_.find(domain);
    if (it == icons_.end()) return std::nullopt;
    return it->second;
}

void IconCache::insert(const std::string& domain, std::string data_url) {
    std::lock_guard lock(m_);
    icons_[domain] = std::move(data_url);
}

std::optional<std::string> icon_domain(std::string_view site) {
    site = core::trim_white_space(site);
    while (site.starts_with("www.")) site.remove_prefix(4);
    std::string domain = ascii_lower(site);
    if (domain.empty() || domain.size() > 100) return std::nullopt;
    if (domain.find('.') == std::string::npos || domain.starts_with(".") ||
        domain.find("..") != std::string::npos)
        return std::nullopt;
    const bool plain = std::ranges::all_of(domain, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
    if (!plain) return std::nullopt;
    return domain;
}

std::string_view icon_mime_type(std::string_view b) {
    auto starts = [b](std::string_view with) { return b.starts_with(with); };
    if (b.size() < 2) return "image/png";
    if (b.size() >= 4 && starts("\x89PNG")) return "image/png";
    if (starts("\xFF\xD8")) return "image/jpeg";
    if (b.size() < 4) return "image/png";
    if (starts("GIF8")) return "image/gif";
    if (starts(std::string_view("\0\0\1\0", 4))) return "image/x-icon";
    if (starts("RIFF")) return "image/webp";
    return "image/png";
}

asio::awaitable<std::expected<std::string, std::string>> news_icon(const NewsServices& s,
                                                                   std::string site) {
    auto domain = icon_domain(site);
    if (!domain) co_return std::unexpected("badSite");
    if (auto hit = s.icons->find(*domain)) co_return std::move(*hit);
    const auto file = s.local_dir / "news-icons" / (*domain + ".img");
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.empty()) {
        auto address = url::parse("https://" + s.hosts.favicons + "/s2/favicons?" +
                                  url::form_encode({{"domain", *domain}, {"sz", "64"}}));
        if (!address) co_return std::unexpected("badSite");
        Outgoing get;
        auto got = co_await fetch(s, Rule::public_web, std::move(*address), std::move(get));
        if (!got) co_return std::unexpected(error_of(got.error(), "badSite"));
        if (!ok_status(got->response->status()))
            co_return std::unexpected(http_status_text(got->response->status()));
        auto body = co_await http::read_body_capped(std::move(*got->response), kIconLimit);
        if (!body) co_return std::unexpected(body.error());
        if (body->empty()) co_return std::unexpected("api: empty");
        bytes = std::move(*body);
        // Kept for the next runs; an icon that could not be saved is fetched again then.
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        (void)core::write_atomic(file, bytes);
    }
    std::string data_url =
        "data:" + std::string(icon_mime_type(bytes)) + ";base64," + core::encode_base64(bytes);
    s.icons->insert(*domain, data_url);
    co_return data_url;
}

namespace {

constexpr std::size_t kSummaryChars = 12'000;
constexpr std::string_view kSummaryInstruction =
    "Você resume notícias para o Tovel, um assistente brasileiro. Escreva em português do Brasil, "
    "de 3 a 5 "
    "frases curtas e claras, só com os fatos que estão no texto: quem, o quê, quando, onde e por "
    "quê. Sem "
    "opinião, sem markdown, sem listas, sem repetir a manchete palavra por palavra. Se o texto "
    "vier "
    "incompleto (só o começo), resuma só o que ele diz, sem inventar o resto. Responda em JSON: "
    "{\"resumo\": \"...\"}.";
constexpr std::string_view kSummaryModels[] = {"gemini-3.5-flash-lite", "gemini-3.7-flash",
                                               "gemini-3.8-flash"};

Json summary_schema() {
    return Json{{"type", "object"},
                {"properties", Json{{"resumo", Json{{"type", "string"}}}}},
                {"required", Json::array({"resumo"})}};
}

// The trimmed `resumo` of an answer, when it is a non-blank string.
std::optional<std::string> summary_of(const Json& answer) {
    if (!answer.is_object() || !answer.contains("resumo") || !answer["resumo"].is_string())
        return std::nullopt;
    const std::string_view text =
        core::trim_white_space(answer["resumo"].get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

bool has_gemini_key(const SummaryServices& s) {
    if (!s.gemini || !s.gemini->read_secret) return false;
    auto key = s.gemini->read_secret("gemini-api-key");
    return key && !key->empty();
}

asio::awaitable<std::expected<std::string, std::string>> local_summary(const SummaryServices& s,
                                                                       std::string user) {
    const std::string no_answer = core::tr("Tovel's AI didn't answer. Try again.");
    auto lease =
        co_await local_ai::ensure_local_server(*s.ai, s.settings(), local_ai::default_model());
    if (!lease) co_return std::unexpected(lease.error());
    auto answer =
        co_await local_ai::local_ai_post(*s.ai, std::chrono::seconds(120), lease->connection,
                                         "/v1/chat/completions", summary_local_body(user));
    if (!answer) co_return std::unexpected(answer.error());
    auto parsed = core::parse_json(openai_compat::openai_answer_text(*answer));
    if (!parsed) co_return std::unexpected(no_answer);
    auto summary = summary_of(*parsed);
    if (!summary) co_return std::unexpected(no_answer);
    co_return std::move(*summary);
}

}  // namespace

std::string summary_user_message(std::string_view title, std::string_view source,
                                 std::string_view text) {
    // Cut after 12,000 scalar values, on a character's first byte.
    std::size_t chars = 0, end = 0;
    for (; end < text.size(); ++end) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
        if (chars == kSummaryChars) break;
        ++chars;
    }
    std::string_view limited = text.substr(0, end);
    if (core::trim_white_space(limited).empty()) limited = title;
    return "Manchete: " + std::string(title) + "\nFonte: " + std::string(source) + "\n\nTexto:\n" +
           std::string(limited);
}

std::string_view summary_instruction() { return kSummaryInstruction; }

Json summary_local_body(std::string_view user) {
    return Json{
        {"messages",
         Json::array({Json{{"role", "system"}, {"content", std::string(kSummaryInstruction)}},
                      Json{{"role", "user"}, {"content", std::string(user)}}})},
        {"temperature", 0},
        {"max_tokens", 600},
        {"id_slot", 1},
        {"response_format",
         Json{{"type", "json_schema"},
              {"json_schema", Json{{"name", "resumo"}, {"schema", summary_schema()}}}}}};
}

bool news_can_summarize(const NewsServices& services) {
    const auto& s = services.summaries;
    if (s.ai && s.local_ready && s.local_ready()) return true;
    return has_gemini_key(s);
}

asio::awaitable<std::expected<std::string, std::string>> news_summarize(
    const NewsServices& services, std::string title, std::string source, std::string text) {
    const auto& s = services.summaries;
    std::string user = summary_user_message(title, source, text);
    if (s.ai && s.local_ready && s.local_ready()) {
        std::string asked = user;
        auto local = co_await local_summary(s, std::move(asked));
        if (local) co_return std::move(*local);
        if (!has_gemini_key(s)) co_return std::unexpected(std::move(local.error()));
        core::write_log("news: Tovel's AI failed, Gemini instead: " + local.error());
    }
    if (!s.gemini) co_return std::unexpected(core::tr("API key missing. Open settings."));
    Json parts = Json::array({Json{{"text", user}}});
    std::vector<std::string> models(std::begin(kSummaryModels), std::end(kSummaryModels));
    std::string instruction(kSummaryInstruction);
    Json schema = summary_schema();
    auto answer = co_await gemini::gemini_structured(*s.gemini, std::move(parts), std::move(models),
                                                     std::move(instruction), std::move(schema));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto summary = summary_of(*answer);
    if (!summary) co_return std::unexpected("empty");
    co_return std::move(*summary);
}

Json news_load(const std::filesystem::path& file) {
    auto stored = core::read_json_file(file);
    return stored ? std::move(*stored) : Json();
}

std::optional<std::string> news_save(const std::filesystem::path& file, const Json& store) {
    // No other code takes this lock: saves only wait for each other.
    static std::mutex saving;
    std::lock_guard lock(saving);
    return core::write_json_file(file, core::json_text(store));
}

std::vector<core::CommandSpec> command_rows(std::shared_ptr<const NewsServices> services) {
    using core::Runs;
    std::vector<core::CommandSpec> rows;
    auto text_arg = [](const core::Invocation& inv, std::string_view key) {
        return core::arg<std::optional<std::string>>(inv, key);
    };
    rows.push_back({"news_feed", Runs::task,
                    [services, text_arg](const core::Invocation& inv, core::Responder respond) {
                        auto kind = core::arg<std::string>(inv, "kind");
                        if (!kind) return respond(std::unexpected(kind.error()));
                        auto value = text_arg(inv, "value");
                        if (!value) return respond(std::unexpected(value.error()));
                        std::string words = value->value_or("");
                        core::answer_on_strand(services->io, inv.command,
                                    news_feed(*services, std::move(*kind), std::move(words)),
                                    std::move(respond));
                    }});
    rows.push_back({"news_article", Runs::task,
                    [services, text_arg](const core::Invocation& inv, core::Responder respond) {
                        auto id = text_arg(inv, "id");
                        if (!id) return respond(std::unexpected(id.error()));
                        auto address = text_arg(inv, "url");
                        if (!address) return respond(std::unexpected(address.error()));
                        std::string story = id->value_or(""), given = address->value_or("");
                        core::answer_on_strand(services->io, inv.command,
                                    news_article(*services, std::move(story), std::move(given)),
                                    std::move(respond));
                    }});
    rows.push_back(
        {"news_page", Runs::task, [services](const core::Invocation& inv, core::Responder respond) {
             auto address = core::arg<std::string>(inv, "url");
             if (!address) return respond(std::unexpected(address.error()));
             core::answer_on_strand(services->io, inv.command, news_page(*services, std::move(*address)),
                         std::move(respond));
         }});
    rows.push_back(
        {"news_icon", Runs::task, [services](const core::Invocation& inv, core::Responder respond) {
             auto site = core::arg<std::string>(inv, "site");
             if (!site) return respond(std::unexpected(site.error()));
             core::answer_on_strand(services->io, inv.command, news_icon(*services, std::move(*site)),
                         std::move(respond));
         }});
    rows.push_back({"news_summarize", Runs::task,
                    [services](const core::Invocation& inv, core::Responder respond) {
                        auto title = core::arg<std::string>(inv, "title");
                        if (!title) return respond(std::unexpected(title.error()));
                        auto source = core::arg<std::string>(inv, "source");
                        if (!source) return respond(std::unexpected(source.error()));
                        auto text = core::arg<std::string>(inv, "text");
                        if (!text) return respond(std::unexpected(text.error()));
                        core::answer_on_strand(services->io, inv.command,
                                    news_summarize(*services, std::move(*title), std::move(*source),
                                                   std::move(*text)),
                                    std::move(respond));
                    }});
    rows.push_back({"news_can_summarize", Runs::main,
                    [services](const core::Invocation&, core::Responder respond) {
                        respond(Json(news_can_summarize(*services)));
                    }});
    rows.push_back(
        {"news_load", Runs::main, [services](const core::Invocation&, core::Responder respond) {
             respond(news_load(services->local_dir / "news.json"));
         }});
    rows.push_back(
        {"news_save", Runs::main, [services](const core::Invocation& inv, core::Responder respond) {
             auto store = core::arg<Json>(inv, "store");
             if (!store) return respond(std::unexpected(store.error()));
             if (auto error = news_save(services->local_dir / "news.json", *store))
                 return respond(std::unexpected(std::move(*error)));
             respond(Json());
         }});
    return rows;
}

}  // namespace tovel::feeds::news
