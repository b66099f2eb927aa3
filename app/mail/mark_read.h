#pragma once
// Marking mail read on the server, Gmail over IMAP and Outlook over Graph,
// and keeping the island's cached inbox in step once the server took it: the
// messages the user read or chose, or every unread one of the inbox (the
// part the island shows) or of the spam folder.
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "mail/folder_commands.h"
#include "mail/imap.h"

namespace tovel::core {
class Host;
}

namespace tovel::mail {

struct MailServices;

inline constexpr std::size_t kStoreChunk = 400;          // UIDs a STORE command
inline constexpr std::size_t kOutlookUnreadPages = 100;  // Graph pages mark-all reads at most

// Sets \Seen on the UIDs of the folder selected for writing, 400 to a
// command; the first failing command ends it (earlier chunks stay applied).
asio::awaitable<std::expected<void, std::string>> imap_store_seen_chunked(
    ImapSession& session, std::span<const std::uint32_t> uids);

// Marks the UIDs of one folder of a Gmail account read on the server; then,
// for the inbox only (Gmail numbers each folder on its own), in the cached
// inbox snapshot with mail-inbox, and wakes the refresher. Nothing changes
// when a server step fails.
asio::awaitable<std::expected<void, std::string>> gmail_mark_seen(MailServices& services,
                                                                  std::string account,
                                                                  std::string kind,
                                                                  std::vector<std::uint32_t> uids);

// The background tasks mail_open starts for a message it answered from a
// cache; a failure is logged once.
asio::awaitable<void> mark_read_inbox_task(MailServices& services, std::string account,
                                           std::uint32_t uid);
asio::awaitable<void> mark_read_spam_task(MailServices& services, std::string address,
                                          std::string app_password, std::uint32_t uid);

// In the account's snapshot of that cache: the listed (or all) unread items
// read, total one lower for each (never below 0), fresh emptied, and the
// snapshot sent as mail-inbox. Nothing without a snapshot.
void inbox_cache_mark_uids_read(InboxCache& cache, core::Host& host, std::string_view account,
                                std::span<const std::uint32_t> uids);
void inbox_cache_mark_all_read(InboxCache& cache, core::Host& host, std::string_view account);

// mail_mark_read: Outlook ("outlook" before the first "-") or Gmail.
asio::awaitable<std::expected<void, std::string>> mail_mark_read(MailServices& services,
                                                                 std::string account,
                                                                 std::string folder,
                                                                 std::vector<std::uint32_t> uids);
// mail_mark_all_read: "spam" marks the spam folder, every other word the
// inbox; the number of messages marked.
asio::awaitable<std::expected<std::uint64_t, std::string>> mail_mark_all_read(
    MailServices& services, std::string account, std::string folder);

std::vector<core::CommandSpec> mark_read_command_rows(std::shared_ptr<MailServices> services);

}  // namespace tovel::mail
