#pragma once
// One Gmail account's inbox check, run by the refresher: the unread and
// recent messages of the primary inbox found with Gmail's search, the newest
// 100 listed, the messages new since the last check worked out, the snapshot
// stored and sent; then, each on a connection of its own, the bodies read
// ahead into the inbox cache and the sent, drafts and spam folders listed.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/imap.h"

namespace tovel::mail {

struct MailServices;

inline constexpr std::uint64_t kInboxCacheBudget = 67'108'864;
inline constexpr std::size_t kInboxListing = 100;

// What the last check of an account saw, to tell which unread mail is new.
struct GmailSeenState {
    std::uint64_t signature = 0;  // fingerprint of the priority senders
    std::uint32_t uidvalidity = 0;
    std::uint32_t watermark = 0;  // the highest unread UID seen
    bool seeded = false;
};
struct GmailSeen {
    std::mutex mutex;
    std::map<std::string, GmailSeenState, std::less<>> accounts;
};
GmailSeen& gmail_seen();
void forget_gmail_seen(std::string_view account);

// Changes whenever the list of senders changes (their order too).
std::uint64_t senders_fingerprint(std::span<const std::string> senders);

// The unread UIDs above the watermark when the state was seeded for the same
// UIDVALIDITY and senders, ascending; then the state brought up to date.
std::vector<std::uint32_t> take_fresh_uids(GmailSeenState& state, std::uint32_t uidvalidity,
                                           std::uint64_t signature,
                                           std::span<const std::uint32_t> unread);

asio::awaitable<void> gmail_inbox_check(MailServices& services, std::string account);

}  // namespace tovel::mail
