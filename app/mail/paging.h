#pragma once
// One page of a mail folder, or of a search inside it, newest first: Gmail
// over IMAP with its own search language, Outlook over Graph. Also the
// primary-inbox query that widens Gmail's primary category with the senders
// the user marked as priority, and the searches the inbox check reuses.
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "mail/accounts.h"
#include "mail/imap.h"
#include "settings/settings.h"

namespace tovel::mail {

struct MailServices;
struct GraphItem;

inline constexpr std::size_t kPageSize = 50;
inline constexpr std::size_t kSearchWordsLimit = 200;  // characters
inline constexpr std::size_t kPrioritySendersLimit = 40;
inline constexpr std::size_t kPrioritySenderBytes = 120;

// Control characters become blanks, white space runs one blank, the ends
// trimmed, at most 200 characters kept.
std::string normalize_search_words(std::string_view words);

// The priority senders of these settings, cleaned (trimmed, leading "@"
// gone, ASCII lower case) and deduplicated, at most 40; none with priority off.
std::vector<std::string> priority_senders(const settings::Settings& settings);
// The same from the settings file read afresh.
std::vector<std::string> primary_sender_addresses();

// Every "category:primary" of the base widened to "{category:primary
// from:a from:b}"; the base as it is without addresses.
std::string primary_inbox_query(std::string_view base, std::span<const std::string> addresses);

// A UID search whose text goes in a non-synchronising literal after the key
// ("UID SEARCH CHARSET UTF-8 KEY {n+}" and the bytes, one command); the UIDs
// in ascending order.
asio::awaitable<std::expected<std::vector<std::uint32_t>, std::string>> imap_literal_search(
    ImapSession& session, std::string key, std::string text);
asio::awaitable<std::expected<std::vector<std::uint32_t>, std::string>> imap_gmail_raw_search(
    ImapSession& session, std::string query);
// The same with the query as a quoted string.
asio::awaitable<std::expected<std::vector<std::uint32_t>, std::string>>
imap_gmail_raw_search_quoted(ImapSession& session, std::string query);

// A Gmail cursor: a decimal 32-bit UID, a leading "+" allowed.
std::expected<std::uint32_t, std::string> parse_gmail_cursor(std::string_view cursor);

struct PageChoice {
    std::vector<std::uint32_t> uids;  // newest first
    std::optional<std::string> next;
};
// Which UIDs of an ascending list make the page: below the cursor, or past
// the `skip` newest ones for a plain listing without one.
PageChoice choose_page(std::span<const std::uint32_t> ascending,
                       std::optional<std::uint32_t> cursor, bool words, std::uint64_t skip);

struct MailPage {
    std::vector<InboxItem> items;
    std::optional<std::string> next;
};
core::Json to_json(const MailPage& page);

// The readable elements of a Graph "value" array, in order; uids still 0.
std::vector<GraphItem> graph_messages_to_items(const core::Json& value, std::string_view account);

// The Outlook cursor must be a Graph address: the base, then "/".
bool is_graph_cursor(std::string_view cursor);

asio::awaitable<std::expected<MailPage, std::string>> mail_page(
    MailServices& services, std::string account, std::string folder, std::string words,
    std::optional<std::string> cursor, std::uint64_t skip);

}  // namespace tovel::mail
