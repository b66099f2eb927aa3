#include "mail/gmail_check.h"

#include <algorithm>

#include "ai/blocking.h"
#include "core/host.h"
#include "core/log.h"
#include "mail/folders.h"
#include "mail/gmail_connect.h"
#include "mail/inbox.h"
#include "mail/message_cache.h"
#include "mail/paging.h"

namespace tovel::mail {

namespace {

using Uids = std::vector<std::uint32_t>;
using Failed = std::unexpected<std::string>;

struct InboxFound {
    std::uint32_t uidvalidity = 0;
    Uids unread;
    std::vector<InboxItem> items;
    std::uint64_t signature = 0;
};

asio::awaitable<std::expected<InboxFound, std::string>> read_inbox(MailServices& services,
                                                                   const std::string& account,
                                                                   const GmailCredentials& creds) {
    InboxFound found;
    const std::vector<std::string> senders = co_await local_ai::on_blocking(
        services.blocking, [] { return primary_sender_addresses(); });
    found.signature = senders_fingerprint(senders);

    // From here on a failure drops the session without LOGOUT.
    auto session =
        co_await imap_connect(services.blocking, creds.address, creds.app_password, services.imap);
    if (!session) co_return Failed(std::move(session.error()));
    auto examined = co_await imap_read_response(*session, "EXAMINE INBOX");
    if (!examined) co_return Failed(std::move(examined.error()));
    found.uidvalidity = imap_uidvalidity(*examined);

    auto search = [&](std::string_view base) {
        return imap_gmail_raw_search_quoted(*session, primary_inbox_query(base, senders));
    };
    auto unread = co_await search("in:inbox is:unread category:primary");
    if (!unread) co_return Failed(std::move(unread.error()));
    found.unread = std::move(*unread);
    auto recent = co_await search("in:inbox category:primary newer_than:14d");
    if (!recent) co_return Failed(std::move(recent.error()));
    if (recent->size() < kInboxListing) {
        recent = co_await search("in:inbox category:primary newer_than:1y");
        if (!recent) co_return Failed(std::move(recent.error()));
    }
    auto items =
        co_await imap_fetch_headers(*session, account, newest_uids(*recent, kInboxListing));
    if (!items) co_return Failed(std::move(items.error()));
    found.items = std::move(*items);
    co_await imap_logout(*session);
    co_return found;
}

void failed_inbox(core::Host& host, const std::string& account, const std::string& why) {
    InboxSnapshot snapshot = new_inbox_snapshot(account, "ok");
    {
        auto& cache = gmail_inbox_cache();
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.snapshots.find(account);
            it != cache.snapshots.end() && it->second.status != "none")
            snapshot = it->second;
    }
    snapshot.status = why == "badPassword" ? "reconnect" : "offline";
    snapshot.fresh.clear();
    core::write_log("mail: " + account + " inbox check failed (" + why + ")");
    store_gmail_snapshot(host, snapshot);
}

// The listed messages' bodies into the inbox cache, on a connection of its
// own that is opened only when something is missing.
asio::awaitable<std::expected<void, std::string>> read_inbox_ahead(MailServices& services,
                                                                   const std::string& account,
                                                                   const GmailCredentials& creds,
                                                                   std::uint32_t seen_uidvalidity,
                                                                   const Uids& listed) {
    {
        auto lock = lock_inbox_message_cache();
        MessageCacheEntry& entry = inbox_message_cache().entries[account];
        // Filled before for this address and this mailbox: only what it lacks
        // needs a connection. With nothing listed there is nothing to fetch.
        const bool current = !entry.address.empty() && entry.address == creds.address &&
                             entry.uidvalidity == seen_uidvalidity;
        if (listed.empty() || (current && entry.missing_uids(listed).empty())) {
            entry.keep_only(listed);
            co_return std::expected<void, std::string>{};
        }
    }

    auto session =
        co_await imap_connect(services.blocking, creds.address, creds.app_password, services.imap);
    if (!session) co_return Failed(std::move(session.error()));
    auto examined = co_await imap_read_response(*session, "EXAMINE INBOX");
    if (!examined) co_return Failed(std::move(examined.error()));
    const std::uint32_t uidvalidity = imap_uidvalidity(*examined);
    Uids missing;
    {
        auto lock = lock_inbox_message_cache();
        MessageCacheEntry& entry = inbox_message_cache().entries[account];
        entry.reset_if_changed(creds.address, uidvalidity);
        entry.keep_only(listed);
        missing = entry.missing_uids(listed);
    }
    if (!missing.empty()) {
        auto sizes = co_await imap_read_response(
            *session, "UID FETCH " + imap_uid_set(missing) + " (UID RFC822.SIZE)");
        if (!sizes) co_return Failed(std::move(sizes.error()));
        const auto batches = read_ahead_batches(sizes_within_limit(imap_fetch_records(*sizes)));
        for (const Uids& batch : batches) {
            auto bodies = co_await imap_read_response(
                *session,
                "UID FETCH " + imap_uid_set(batch) + " (UID INTERNALDATE X-GM-THRID BODY.PEEK[])");
            if (!bodies) co_return Failed(std::move(bodies.error()));
            for (const FetchRecord& record : imap_fetch_records(*bodies)) {
                const auto uid = fetch_item_u32(record, "UID");
                const auto body = fetch_item_bytes(record, "BODY[]");
                if (!uid || !body) continue;
                mime::OpenedMail mail =
                    build_opened_mail(account, creds.address, *uid, record, *body);
                auto lock = lock_inbox_message_cache();
                auto& entries = inbox_message_cache().entries;
                auto entry = entries.find(account);
                // Another check may have taken the entry meanwhile, or it is full.
                if (entry == entries.end() || entry->second.address != creds.address ||
                    entry->second.uidvalidity != uidvalidity ||
                    !entry->second.insert_within(std::move(mail), kInboxCacheBudget)) {
                    lock.unlock();
                    co_await imap_logout(*session);
                    co_return std::expected<void, std::string>{};
                }
            }
        }
    }
    co_await imap_logout(*session);
    co_return std::expected<void, std::string>{};
}

struct ListedFolder {
    std::string kind;
    std::uint32_t uidvalidity = 0;
    Uids uids;
};

asio::awaitable<std::expected<void, std::string>> check_folders(MailServices& services,
                                                                const std::string& account,
                                                                const GmailCredentials& creds) {
    auto session =
        co_await imap_connect(services.blocking, creds.address, creds.app_password, services.imap);
    if (!session) co_return Failed(std::move(session.error()));
    std::vector<ListedFolder> listed;
    for (std::string kind : {"sent", "drafts", "spam"}) {
        // A folder the account does not have is no failure.
        auto selected = co_await imap_select_folder(*session, kind, false);
        if (!selected) continue;
        auto snapshot = co_await imap_list_folder(*session, account, kind);
        if (!snapshot) co_return Failed(std::move(snapshot.error()));
        (void)services.host.emit("mail-folder", to_json(*snapshot));
        ListedFolder folder{kind, imap_uidvalidity(*selected), {}};
        for (const InboxItem& item : snapshot->items) folder.uids.push_back(item.uid);
        listed.push_back(std::move(folder));
    }
    for (ListedFolder& folder : listed) {
        auto selected = co_await imap_select_folder(*session, folder.kind, false);
        if (!selected) co_return Failed(std::move(selected.error()));
        ReadAheadJob job{std::move(*session), account,
                         creds.address,       folder.kind,
                         folder.uidvalidity,  std::move(folder.uids)};
        auto read = co_await imap_read_ahead(job);
        *session = std::move(job.session);
        if (!read) co_return Failed(std::move(read.error()));
    }
    co_await imap_logout(*session);
    co_return std::expected<void, std::string>{};
}

}  // namespace

GmailSeen& gmail_seen() {
    static GmailSeen seen;
    return seen;
}

void forget_gmail_seen(std::string_view account) {
    auto& seen = gmail_seen();
    std::lock_guard lock(seen.mutex);
    if (auto it = seen.accounts.find(account); it != seen.accounts.end()) seen.accounts.erase(it);
}

std::uint64_t senders_fingerprint(std::span<const std::string> senders) {
    // FNV-1a over the count, then each address and a separator.
    std::uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (char c : std::to_string(senders.size())) mix(static_cast<unsigned char>(c));
    mix(0);
    for (const std::string& sender : senders) {
        for (char c : sender) mix(static_cast<unsigned char>(c));
        mix(0);
    }
    return hash;
}

std::vector<std::uint32_t> take_fresh_uids(GmailSeenState& state, std::uint32_t uidvalidity,
                                           std::uint64_t signature,
                                           std::span<const std::uint32_t> unread) {
    std::vector<std::uint32_t> fresh;
    const std::uint32_t highest = unread.empty() ? 0 : *std::ranges::max_element(unread);
    const bool same_mailbox = state.seeded && state.uidvalidity == uidvalidity;
    if (same_mailbox && state.signature == signature)
        for (std::uint32_t uid : unread)
            if (uid > state.watermark) fresh.push_back(uid);
    std::ranges::sort(fresh);
    if (same_mailbox) {
        state.watermark = std::max(state.watermark, highest);
        state.signature = signature;
    } else {
        state = {signature, uidvalidity, highest, true};
    }
    return fresh;
}

asio::awaitable<void> gmail_inbox_check(MailServices& services, std::string account) {
    auto creds = co_await local_ai::on_blocking(services.blocking, [&] {
        return gmail_credentials(*services.settings, *services.secrets, account);
    });
    if (!creds) {
        store_gmail_snapshot(services.host, new_inbox_snapshot(account, "reconnect"));
        co_return;
    }

    auto found = co_await read_inbox(services, account, *creds);
    if (!found) co_return failed_inbox(services.host, account, found.error());
    std::vector<std::uint32_t> fresh;
    {
        auto& seen = gmail_seen();
        std::lock_guard lock(seen.mutex);
        fresh = take_fresh_uids(seen.accounts[account], found->uidvalidity, found->signature,
                                found->unread);
    }
    if (!fresh.empty())
        core::write_log("mail: " + std::to_string(fresh.size()) + " new in " + account);
    InboxSnapshot snapshot = new_inbox_snapshot(account, "ok");
    snapshot.items = std::move(found->items);
    snapshot.total = found->unread.size();
    snapshot.fresh = std::move(fresh);
    store_gmail_snapshot(services.host, snapshot);

    Uids listed;
    for (const InboxItem& item : snapshot.items) listed.push_back(item.uid);
    if (auto read =
            co_await read_inbox_ahead(services, account, *creds, found->uidvalidity, listed);
        !read)
        core::write_log("mail: reading " + account + " ahead failed (" + read.error() + ")");
    if (auto folders = co_await check_folders(services, account, *creds); !folders)
        core::write_log("mail: " + account + " folders check failed (" + folders.error() + ")");
}

}  // namespace tovel::mail
