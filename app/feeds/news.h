#pragma once
// The island's news tab, native side: the aggregator's and the trends feeds,
// the publishers' pages behind the aggregator's article links, the sites'
// icons, summaries and the page's own news store.
//
// Every address that comes from outside the program (a feed, a page, a
// redirect) is checked twice before a byte is sent: by its text, and by the
// addresses its name resolves to, which the request is then pinned to.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/json.h"
#include "core/url.h"

namespace tovel::chat {
struct Services;
}
namespace tovel::local_ai {
class LocalAi;
}
namespace tovel::settings {
struct Settings;
}

namespace tovel::feeds::news {

// The services' hosts; the paths and queries are fixed.
struct Hosts {
    std::string aggregator = "news.google.com";
    std::string trends = "trends.google.com";
    std::string favicons = "www.google.com";
};

// Looks a host name up: its addresses as numeric text, or why not.
using Resolver =
    std::function<std::expected<std::vector<std::string>, std::string>(const std::string& host)>;
std::expected<std::vector<std::string>, std::string> system_resolve(const std::string& host);

// Site icons as data URLs, for the whole run; a hit never waits for a request.
class IconCache {
  public:
    std::optional<std::string> find(const std::string& domain) const;
    void insert(const std::string& domain, std::string data_url);

  private:
    mutable std::mutex m_;
    std::map<std::string, std::string> icons_;
};

// What a summary needs of the local model and of Gemini.
struct SummaryServices {
    std::shared_ptr<local_ai::LocalAi> ai;
    std::function<settings::Settings()> settings;
    // The local server program and the default model are installed.
    std::function<bool()> local_ready;
    std::shared_ptr<const chat::Services> gemini;  // its key, address and client
};

struct NewsServices {
    asio::any_io_executor io;
    Hosts hosts;
    std::filesystem::path local_dir;  // holds "news.json" and "news-icons"
    std::shared_ptr<IconCache> icons = std::make_shared<IconCache>();
    SummaryServices summaries;
    Resolver resolve = system_resolve;
    // Each command's requests in all, redirects and bodies included.
    std::chrono::milliseconds timeout{20'000};
};

// The address rule by text alone: http or https, no user or password, a
// host that is no IPv6 literal, no private or loopback IPv4, and a name with
// a dot that is no ".localhost", ".local" or ".internal" one (a trailing dot
// is dropped first).
bool is_public_web_url(const core::url::Url& url);
// Whether a resolved address (IPv4 or IPv6 text) lies on the public internet.
bool is_public_address(std::string_view address);

// The feed's address for a kind and value, or "badFeed".
std::expected<std::string, std::string> feed_url(const Hosts& hosts, std::string_view kind,
                                                 std::string_view value);

// The feed's raw text, or an error code.
asio::awaitable<std::expected<std::string, std::string>> news_feed(const NewsServices& services,
                                                                   std::string kind,
                                                                   std::string value);

// The value of the first `name="..."` in the text; nothing without it or
// without its closing quote.
std::optional<std::string> html_attribute_value(std::string_view text, std::string_view name);
// The publisher's address in the link-resolution answer.
std::optional<std::string> read_resolved_article_url(std::string_view answer);
// The compact f.req value of the link-resolution call.
std::string article_request_value(std::string_view id, std::int64_t ts, std::string_view sg);

// {url, head} of the story's publisher page, or an error code.
asio::awaitable<std::expected<core::Json, std::string>> news_article(const NewsServices& services,
                                                                     std::string id,
                                                                     std::string url);
// The whole publisher page as text.
asio::awaitable<std::expected<std::string, std::string>> news_page(const NewsServices& services,
                                                                   std::string url);

// The site's name as its icon is kept under ("  www.Example.COM " is
// "example.com"), or nothing when it is no plain host name.
std::optional<std::string> icon_domain(std::string_view site);
// The picture type the icon's first bytes name.
std::string_view icon_mime_type(std::string_view bytes);
// The site's icon as a data URL: from memory, from the disk cache, or fetched.
asio::awaitable<std::expected<std::string, std::string>> news_icon(const NewsServices& services,
                                                                   std::string site);

// The story's text as the models get it: at most 12,000 characters, the
// headline when it is blank.
std::string summary_user_message(std::string_view title, std::string_view source,
                                 std::string_view text);
std::string_view summary_instruction();
core::Json summary_local_body(std::string_view user);
// Three to five sentences of the story, from the local model or Gemini.
asio::awaitable<std::expected<std::string, std::string>> news_summarize(
    const NewsServices& services, std::string title, std::string source, std::string text);
bool news_can_summarize(const NewsServices& services);

// The page's news state in news.json: handed back as it was stored, or
// null when the file is missing, unreadable or damaged (then set aside).
core::Json news_load(const std::filesystem::path& file);
// Stores any JSON value compactly, members in the order given; the error
// text of a failed write, which leaves the old file whole.
std::optional<std::string> news_save(const std::filesystem::path& file, const core::Json& store);

// news_feed, news_article, news_page, news_icon, news_summarize,
// news_can_summarize, news_load, news_save.
std::vector<core::CommandSpec> command_rows(std::shared_ptr<const NewsServices> services);

}  // namespace tovel::feeds::news
