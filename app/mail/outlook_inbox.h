#pragma once
// Microsoft Graph for Outlook accounts: one request discipline (a bearer token,
// one retry after a 401 with a fresh token, one mapping of failed answers to
// the pages' error words) and the batches that mark messages read.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/json.h"
#include "mail/accounts.h"
#include "mail/folder_commands.h"
#include "mail/mime.h"
#include "mail/outlook.h"

namespace tovel::mail {

struct MailServices;

// The error text of a failed Graph answer.
std::string graph_error_text(int status, std::string_view body);

// One request under the discipline; the 2xx body, or the error text. A
// failed read of a 2xx body is "offline".
asio::awaitable<std::expected<std::string, std::string>> graph_request(MailServices& services,
                                                                       std::string account,
                                                                       core::http::Request request);

asio::awaitable<std::expected<core::Json, std::string>> graph_get_json(MailServices& services,
                                                                       std::string account,
                                                                       std::string url,
                                                                       FormPairs query);
asio::awaitable<std::expected<std::string, std::string>> graph_get_bytes(MailServices& services,
                                                                         std::string account,
                                                                         std::string url);

// The ids 20 to a batch; the first failing batch ends the call.
asio::awaitable<std::expected<void, std::string>> outlook_mark_read_batch(
    MailServices& services, std::string account, std::vector<std::string> ids);
// The same for one message in the background; a failure is only logged.
void mark_outlook_read_later(MailServices& services, std::string account, std::string graph_id);

// --- the message table ------------------------------------------------------------

// What the program keeps of a listed message to act on it later.
struct OutlookMessageRef {
    std::string graph_id;
    std::string web_link;
    std::int64_t date = 0;  // milliseconds since 1970
    bool attachments = false;
};

// Outlook on the web's mail start page, for messages without a link of their own.
std::string outlook_web_mail();

// receivedDateTime in milliseconds since 1970; 0 when it cannot be read.
std::int64_t graph_date_millis(std::string_view text);

struct GraphItem {
    InboxItem item;  // uid still 0
    OutlookMessageRef ref;
};
// One element of a Graph "value" array; nothing without a text id.
std::optional<GraphItem> graph_message_item(const core::Json& message, std::string_view account);

// "sentitems", "drafts", "junkemail" for sent, drafts and spam.
std::optional<std::string> graph_folder_path(std::string_view folder);

// Numbers the items (a Graph id keeps its number for the program's run) and
// puts them in place of the folder's table; the items get their uids.
void replace_folder_table(std::string_view account, std::string_view folder,
                          std::vector<GraphItem>& items);

// The newest 100 of sent, drafts or spam, spam with its count of unread mail.
asio::awaitable<std::expected<InboxSnapshot, std::string>> graph_list_messages(
    MailServices& services, std::string account, std::string folder);

// Numbers the items of a page listed by mail_page and keeps them in the
// account's page table, emptied first once it holds 3,001 messages.
void register_page_items(std::string_view account, std::vector<GraphItem>& items);
inline constexpr std::size_t kPageTableLimit = 3001;

// The listed message with that number: the inbox first, then the folders.
std::expected<OutlookMessageRef, std::string> graph_message_ref(std::string_view account,
                                                                std::uint32_t number);

// The opened-message cache of the account's table, filled ahead of opening;
// a message no longer in the inbox or a folder table leaves it at the next listing.
void remember_opened_outlook_message(std::string_view account, std::uint32_t number,
                                     mime::OpenedMail mail);
// The cache's size estimate: text, HTML and 512 bytes for each message.
std::size_t opened_outlook_cache_size(std::string_view account);

// The Outlook inbox snapshots by account id, as the inbox refresher leaves them.
GmailInboxCache& outlook_inbox_cache();

// --- the inbox check ---------------------------------------------------------------

inline constexpr std::uint64_t kOutlookBodyBudget = 50'331'648;

// A $count answer: a decimal, a byte-order mark, blanks and one "+" allowed.
std::optional<std::uint64_t> parse_graph_count(std::string_view body);

// One Outlook account's check, run by the refresher: the focused inbox, its
// unread count, the numbers and the fresh messages, the snapshot stored and
// sent, the folders as mail-folder, then the bodies read ahead.
asio::awaitable<void> outlook_inbox_check(MailServices& services, std::string account);
// Drops what the program keeps of a removed account's messages.
void forget_outlook_state(std::string_view account);

// mail_open for an Outlook account: from the opened-message cache, else its
// MIME source from Graph; marked read in the inbox snapshot and, in the
// background, on the server.
asio::awaitable<std::expected<mime::OpenedMail, std::string>> outlook_open(MailServices& services,
                                                                           std::string account,
                                                                           std::uint32_t number);

}  // namespace tovel::mail
