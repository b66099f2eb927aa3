#include "pc/pc_web.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "chat/common.h"
#include "chat/openai_compat.h"
#include "core/text.h"
#include "core/url.h"
#include "platform/env.h"

namespace tovel::pc {

namespace {

constexpr std::string_view kPageAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Tovel";
constexpr std::string_view kBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/130.0 Safari/537.36";
constexpr std::chrono::seconds kPageLimit{20};
constexpr std::chrono::seconds kYoutubeLimit{15};
constexpr std::size_t kTitleWindow = 4'000;

constexpr std::string_view kVideoMarker = R"("videoRenderer":{"videoId":")";
constexpr std::string_view kChannelMarker = R"("channelRenderer":{"channelId":")";
constexpr std::string_view kBrowseMarker = R"("browseId":"UC)";
constexpr std::string_view kTitleMarker = R"("title":{"runs":[{"text":")";
constexpr std::string_view kTitleEnd = R"("})";

std::string not_an_address() { return core::tr("That isn't a web address."); }

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0;;) {
        const std::size_t hit = text.find(from, at);
        if (hit == std::string_view::npos) {
            out.append(text.substr(at));
            return out;
        }
        out.append(text.substr(at, hit - at));
        out.append(to);
        at = hit + from.size();
    }
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// The absolute http or https address the text names, blanks around it aside.
std::expected<core::url::Url, std::string> web_address(std::string_view text) {
    auto url = core::url::parse(chat::trim_space(text));
    if (!url || (url->scheme != "http" && url->scheme != "https"))
        return std::unexpected(not_an_address());
    return std::move(*url);
}

// A GET whatever the status, its body capped and decoded.
asio::awaitable<std::expected<std::string, std::string>> get_text(core::http::Client& http,
                                                                  core::http::Request request) {
    auto response = co_await http.send(std::move(request));
    if (!response) co_return std::unexpected(chat::network_error_text(response.error().text));
    auto body = co_await core::http::read_body_capped(std::move(*response), kPageBodyLimit);
    if (!body) co_return std::unexpected(std::move(body.error()));
    co_return core::http::decode_utf8_lossy(*body);
}

// The text from `from` up to the next `end`; none when `end` does not follow.
std::optional<std::string_view> text_until(std::string_view page, std::size_t from, char end) {
    const std::size_t stop = page.find(end, from);
    if (stop == std::string_view::npos) return std::nullopt;
    return page.substr(from, stop - from);
}

// The newest video of a channel's feed.
std::expected<FoundVideo, std::string> newest_in_feed(std::string_view feed,
                                                      std::string_view origin) {
    const auto none = [] { return std::unexpected(core::tr("No video was found.")); };
    const std::size_t entry = feed.find("<entry>");
    if (entry == std::string_view::npos) return none();
    const std::size_t id_tag = feed.find("<yt:videoId>", entry);
    if (id_tag == std::string_view::npos) return none();
    auto id = text_until(feed, id_tag + 12, '<');
    if (!id || !valid_youtube_id(*id)) return none();
    std::string title;
    if (const std::size_t title_tag = feed.find("<title>", entry);
        title_tag != std::string_view::npos) {
        if (auto raw = text_until(feed, title_tag + 7, '<')) {
            title = replace_all(*raw, "&amp;", "&");
            title = replace_all(title, "&quot;", "\"");
            title = replace_all(title, "&#39;", "'");
        }
    }
    return FoundVideo{std::string(origin) + "/watch?v=" + std::string(*id), std::move(title)};
}

}  // namespace

std::string youtube_origin_from_env() {
#ifdef TOVEL_TEST_BUILD
    if (auto url = platform::raw_env_var("TOVEL_TEST_YOUTUBE_URL"); url && !url->empty())
        return *url;
#endif
    return std::string(kYoutubeOrigin);
}

std::string html_to_text(std::string_view html) {
    static constexpr std::string_view kDropped[] = {"script", "style", "noscript", "svg"};
    static constexpr std::string_view kBreaks[] = {"<p", "<br", "<div", "<li", "<h", "</p"};
    const std::string lower = lower_ascii(html);
    const std::string_view low = lower;
    std::string out;
    out.reserve(std::min<std::size_t>(html.size(), 1 << 20));
    constexpr std::size_t kUnknown = std::string_view::npos - 1;
    std::size_t ends[std::size(kDropped)] = {kUnknown, kUnknown, kUnknown, kUnknown};
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] != '<') {
            const std::size_t next = std::min(html.find('<', i), html.size());
            out.append(html.substr(i, next - i));
            i = next;
            continue;
        }
        bool skipped = false;
        for (std::size_t k = 0; k < std::size(kDropped); ++k) {
            const std::string_view name = kDropped[k];
            if (low.substr(i + 1, name.size()) != name) continue;
            const std::string close = "</" + std::string(name) + ">";
            // The end found for an earlier tag serves every tag before it, and
            // one that is missing stays missing: each name's end is looked for
            // once per stretch, however many unclosed tags a page holds.
            if (ends[k] == kUnknown || (ends[k] != std::string_view::npos && ends[k] < i))
                ends[k] = low.find(close, i);
            if (ends[k] != std::string_view::npos) {
                i = ends[k] + close.size();
                skipped = true;
            }
            break;  // an element without its end is an ordinary tag
        }
        if (skipped) continue;
        const std::size_t gt = html.find('>', i);
        if (gt == std::string_view::npos) break;  // the rest is dropped
        const std::string_view tag = low.substr(i, gt - i);
        if (tag.size() >= 2 && std::any_of(std::begin(kBreaks), std::end(kBreaks),
                                           [&](std::string_view b) { return tag.starts_with(b); }))
            out.push_back('\n');
        i = gt + 1;
    }

    // In this order, each on what the one before left: "&amp;lt;" ends as "<".
    static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&nbsp;", " "}, {"&amp;", "&"},   {"&lt;", "<"},
        {"&gt;", ">"},   {"&quot;", "\""}, {"&#39;", "'"}};
    for (const auto& [entity, text] : kEntities) out = replace_all(out, entity, text);

    std::string text;
    text.reserve(out.size());
    std::string_view rest = out;
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        const std::string_view line = chat::trim_space(rest.substr(0, lf));
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (line.empty()) continue;
        if (!text.empty()) text.push_back('\n');
        text.append(line);
    }
    if (char_count(text) > kPageTextChars) return chat::first_chars(text, kPageTextChars) + "…";
    return text;
}

std::optional<std::string> text_after_marker(std::string_view page, std::string_view marker) {
    const std::size_t at = page.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    auto text = text_until(page, at + marker.size(), '"');
    if (!text || text->empty()) return std::nullopt;
    return std::string(*text);
}

std::string video_title_near(std::string_view page, std::size_t position) {
    if (position >= page.size()) return {};
    std::size_t end = std::min(page.size(), position + kTitleWindow);
    // Never half a character: the window ends before one it would cut.
    while (end > position && end < page.size() && is_continuation(page[end])) --end;
    const std::string_view window = page.substr(position, end - position);
    const std::size_t marker = window.find(kTitleMarker);
    if (marker == std::string_view::npos) return {};
    const std::size_t from = marker + kTitleMarker.size();
    const std::size_t stop = window.find(kTitleEnd, from);
    if (stop == std::string_view::npos) return {};
    std::string title = replace_all(window.substr(from, stop - from), R"(\u0026)", "&");
    return replace_all(title, R"(\")", "\"");
}

bool valid_youtube_id(std::string_view id) {
    return id.size() >= 11 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
           });
}

std::string form_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

asio::awaitable<std::expected<std::string, std::string>> read_page(core::http::Client& http,
                                                                   std::string url) {
    auto address = web_address(url);
    if (!address) co_return std::unexpected(std::move(address.error()));
    core::http::Request request =
        openai_compat::http_client_for(*address, kPageLimit).request("GET", address->href());
    request.header("user-agent", std::string(kPageAgent));
    auto text = co_await get_text(http, std::move(request));
    if (!text) co_return std::unexpected(std::move(text.error()));
    co_return html_to_text(*text);
}

asio::awaitable<std::expected<std::string, std::string>> fetch_youtube_page(
    core::http::Client& http, std::string address) {
    auto url = core::url::parse(address);
    if (!url) co_return std::unexpected(not_an_address());
    core::http::Request request =
        openai_compat::http_client_for(*url, kYoutubeLimit).request("GET", url->href());
    request.header("user-agent", std::string(kBrowserAgent))
        .header("accept-language", "pt-BR,pt;q=0.9")
        .header("cookie", "CONSENT=YES+1");
    co_return co_await get_text(http, std::move(request));
}

asio::awaitable<std::expected<FoundVideo, std::string>> find_on_youtube(core::http::Client& http,
                                                                        std::string origin,
                                                                        std::string query,
                                                                        std::string mode) {
    const std::string trimmed(chat::trim_space(query));
    if (trimmed.empty()) co_return std::unexpected(core::tr("Nothing to look for."));
    auto page =
        co_await fetch_youtube_page(http, origin + "/results?search_query=" + form_encode(trimmed));
    if (!page) co_return std::unexpected(std::move(page.error()));

    if (mode == "play") {
        const auto none = [] { return std::unexpected(core::tr("No video was found.")); };
        const std::size_t at = page->find(kVideoMarker);
        if (at == std::string::npos) co_return none();
        auto id = text_after_marker(*page, kVideoMarker);
        if (!id || !valid_youtube_id(*id)) co_return none();
        co_return FoundVideo{origin + "/watch?v=" + *id, video_title_near(*page, at)};
    }

    bool named = true;  // found by the channel's own entry, which carries its name
    auto id = text_after_marker(*page, kChannelMarker);
    if (!id) {
        named = false;
        if (auto rest = text_after_marker(*page, kBrowseMarker)) id = "UC" + *rest;
    }
    if (!id || !valid_youtube_id(*id)) co_return std::unexpected(core::tr("No channel was found."));
    if (mode == "channel")
        co_return FoundVideo{origin + "/channel/" + *id, named ? trimmed : std::string()};

    auto feed = co_await fetch_youtube_page(http, origin + "/feeds/videos.xml?channel_id=" + *id);
    if (!feed) co_return std::unexpected(std::move(feed.error()));
    co_return newest_in_feed(*feed, origin);
}

}  // namespace tovel::pc
