#pragma once
// The middle layer of the IMAP client: a Gmail folder found by its
// special-use flag and opened, its UIDVALIDITY, and a folder listed as an
// inbox snapshot from the UIDs and header fields of its newest messages.
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/accounts.h"
#include "mail/imap.h"

namespace tovel::mail {

inline constexpr std::size_t kFolderListing = 100;

// The special-use flag of a folder word ("\Sent", "\Drafts", "\Junk"); empty
// for every other word, which means the inbox.
std::string_view special_use_flag(std::string_view folder);

// The mailbox name that the LIST answer gives the flag (ASCII case ignored);
// "api: folder not found" when no line carries it.
std::expected<std::string, std::string> mailbox_with_flag(std::string_view list_answer,
                                                          std::string_view flag);

// SELECT (read-write) or EXAMINE of the folder word's mailbox; the untagged
// answer. The inbox is sent as "INBOX" without a LIST.
asio::awaitable<std::expected<std::string, std::string>> imap_select_folder(ImapSession& session,
                                                                            std::string folder,
                                                                            bool read_write);

// The UIDVALIDITY of a SELECT or EXAMINE answer; 0 when absent or unreadable.
std::uint32_t imap_uidvalidity(std::string_view answer);

// At most n UIDs from the end of an ascending list, largest first.
std::vector<std::uint32_t> newest_uids(std::span<const std::uint32_t> sorted, std::size_t n);

// The header records of a FETCH answer as inbox items, newest first.
std::vector<InboxItem> inbox_items(std::string_view fetch_answer, std::string_view account);

// The headers of the messages, newest first; no command for no UIDs.
asio::awaitable<std::expected<std::vector<InboxItem>, std::string>> imap_fetch_headers(
    ImapSession& session, std::string account, std::vector<std::uint32_t> uids);

// The selected folder's 100 newest messages; for "spam" the total is the
// folder's unseen count, for every other folder 0.
asio::awaitable<std::expected<InboxSnapshot, std::string>> imap_list_folder(ImapSession& session,
                                                                            std::string account,
                                                                            std::string folder);

}  // namespace tovel::mail
