#pragma once
// The assistant's use of the web without a browser window: the readable text
// of one page, and the address of a YouTube video or channel found through
// YouTube's own results page and channel feed.
#include <asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.h"

namespace tovel::pc {

inline constexpr std::size_t kPageBodyLimit = 8'388'608;
inline constexpr std::size_t kPageTextChars = 6'000;

// YouTube's web site; a test build may point it elsewhere (TOVEL_TEST_YOUTUBE_URL).
inline constexpr std::string_view kYoutubeOrigin = "https://www.youtube.com";
std::string youtube_origin_from_env();

// The page's text: scripts, styles and pictures dropped, a line break for
// paragraphs, breaks, blocks, items and headings, six entities decoded, blank
// lines dropped, at most 6,000 characters and then "…". Expects valid UTF-8.
std::string html_to_text(std::string_view html);

// The text after the first `marker` up to the next double quote; none when
// the marker or the quote is missing, or nothing stands between them.
std::optional<std::string> text_after_marker(std::string_view page, std::string_view marker);

// The first video title within 4,000 bytes of `position` (the window ends on
// a character boundary); empty when there is none.
std::string video_title_near(std::string_view page, std::size_t position);

// At least 11 bytes of ASCII letters, digits, "-" and "_".
bool valid_youtube_id(std::string_view id);

// application/x-www-form-urlencoded: blanks as "+", the rest but letters,
// digits and "*-._" as %XX.
std::string form_encode(std::string_view text);

// pc_read_page after its gate: the text of the page at `url`, whatever its status.
asio::awaitable<std::expected<std::string, std::string>> read_page(core::http::Client& http,
                                                                   std::string url);

// The page at `address` with YouTube's three headers, decoded as UTF-8.
asio::awaitable<std::expected<std::string, std::string>> fetch_youtube_page(
    core::http::Client& http, std::string address);

struct FoundVideo {
    std::string url;
    std::string title;
};

// pc_youtube: mode "play" the first video of the results, "channel" the
// first channel, any other the channel's newest video.
asio::awaitable<std::expected<FoundVideo, std::string>> find_on_youtube(core::http::Client& http,
                                                                        std::string origin,
                                                                        std::string query,
                                                                        std::string mode);

}  // namespace tovel::pc
