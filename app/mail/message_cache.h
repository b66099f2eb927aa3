#pragma once
// Whole messages kept in memory per account folder, so that opening a listed
// Gmail message needs no round trip, and the read-ahead that fills them on the
// listing's own session. Each cache sits behind its own process-wide mutex,
// never held across a network wait.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/imap.h"
#include "mail/mime.h"

namespace tovel::mail {

inline constexpr std::string_view kGmailWebAddress = "https://mail.google.com";
inline constexpr std::uint64_t kFolderCacheBudget = 16'777'216;
inline constexpr std::uint32_t kReadAheadLargest = 3'145'728;
inline constexpr std::uint64_t kReadAheadBatch = 8'388'608;
inline constexpr std::uint64_t kMessageOverhead = 512;

// What a cached message costs the entry's budget: its text and HTML, and 512.
std::uint64_t message_cost(const mime::OpenedMail& mail);

struct MessageCacheEntry {
    std::string address;
    std::map<std::uint32_t, mime::OpenedMail> messages;
    std::uint64_t size = 0;
    std::uint32_t uidvalidity = 0;

    // Emptied, and taking the new owner, unless both are the entry's.
    void reset_if_changed(std::string_view new_address, std::uint32_t new_uidvalidity);
    void keep_only(std::span<const std::uint32_t> uids);
    // The listed UIDs without a cached message, in the list's order.
    std::vector<std::uint32_t> missing_uids(std::span<const std::uint32_t> uids) const;
    // Stores the message unless the budget would be passed; a message under
    // the same UID is replaced.
    bool insert_within(mime::OpenedMail message, std::uint64_t budget);
};

struct FolderMessageCache {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, MessageCacheEntry> entries;  // (account, folder)
};
FolderMessageCache& folder_message_cache();

struct InboxMessageCache {
    std::mutex mutex;
    std::map<std::string, MessageCacheEntry> entries;  // by account id
};
// Filled by the inbox refresher; read by mail_open.
InboxMessageCache& inbox_message_cache();
std::unique_lock<std::mutex> lock_inbox_message_cache();

// A copy of the cached message when the entry holds the UID and was filled
// for this address.
std::optional<mime::OpenedMail> cached_message(const MessageCacheEntry* entry,
                                               std::string_view address, std::uint32_t uid);

// A message fetched with X-GM-THRID and INTERNALDATE, with its link into
// Gmail's web mail.
mime::OpenedMail build_opened_mail(std::string_view account, std::string_view address,
                                   std::uint32_t uid, const FetchRecord& record,
                                   std::string_view body);

// (UID, size) of the records with both, at most 3 MiB, in answer order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes_within_limit(
    std::span<const FetchRecord> records);
// Greatest UID first, cut where a batch would pass 8 MiB; a message alone
// always makes a batch.
std::vector<std::vector<std::uint32_t>> read_ahead_batches(
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes);

struct ReadAheadJob {
    ImapSession session;  // logged in, the folder selected
    std::string account;
    std::string address;
    std::string folder;
    std::uint32_t uidvalidity = 0;
    std::vector<std::uint32_t> uids;  // in listing order
};

// Fetches the listed messages the folder's entry lacks, within the budgets.
asio::awaitable<std::expected<void, std::string>> imap_read_ahead(ReadAheadJob& job);

// Runs the read-ahead as a task of its own, which owns the session and logs
// out at its end; returns at once.
void start_read_ahead(ReadAheadJob job);

}  // namespace tovel::mail
