#include "mail/message_cache.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <charconv>

#include "core/log.h"
#include "mail/text.h"

namespace tovel::mail {

std::uint64_t message_cost(const mime::OpenedMail& mail) {
    return mail.text.size() + mail.html.size() + kMessageOverhead;
}

void MessageCacheEntry::reset_if_changed(std::string_view new_address,
                                         std::uint32_t new_uidvalidity) {
    if (address == new_address && uidvalidity == new_uidvalidity) return;
    address = std::string(new_address);
    uidvalidity = new_uidvalidity;
    messages.clear();
    size = 0;
}

void MessageCacheEntry::keep_only(std::span<const std::uint32_t> uids) {
    std::erase_if(messages, [&](const auto& pair) {
        return std::ranges::find(uids, pair.first) == uids.end();
    });
    size = 0;
    for (const auto& [uid, mail] : messages) size += message_cost(mail);
}

std::vector<std::uint32_t> MessageCacheEntry::missing_uids(
    std::span<const std::uint32_t> uids) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t uid : uids)
        if (!messages.contains(uid)) out.push_back(uid);
    return out;
}

bool MessageCacheEntry::insert_within(mime::OpenedMail message, std::uint64_t budget) {
    const std::uint64_t cost = message_cost(message);
    if (size + cost > budget) return false;
    const std::uint32_t uid = message.uid;
    if (auto old = messages.find(uid); old != messages.end()) {
        size -= message_cost(old->second);
        old->second = std::move(message);
    } else {
        messages.emplace(uid, std::move(message));
    }
    size += cost;
    return true;
}

FolderMessageCache& folder_message_cache() {
    static FolderMessageCache cache;
    return cache;
}

InboxMessageCache& inbox_message_cache() {
    static InboxMessageCache cache;
    return cache;
}

std::unique_lock<std::mutex> lock_inbox_message_cache() {
    return std::unique_lock(inbox_message_cache().mutex);
}

std::optional<mime::OpenedMail> cached_message(const MessageCacheEntry* entry,
                                               std::string_view address, std::uint32_t uid) {
    if (!entry || entry->address != address) return std::nullopt;
    auto found = entry->messages.find(uid);
    if (found == entry->messages.end()) return std::nullopt;
    return found->second;
}

mime::OpenedMail build_opened_mail(std::string_view account, std::string_view address,
                                   std::uint32_t uid, const FetchRecord& record,
                                   std::string_view body) {
    std::uint64_t thread = 0;
    if (auto text = fetch_item_text(record, "X-GM-THRID")) {
        const std::string_view digits = trim(*text);
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size())
            thread = value;
    }
    std::int64_t date = 0;
    if (auto text = fetch_item_text(record, "INTERNALDATE"))
        date = mime::parse_internal_date(*text).value_or(0);
    char hex[17];
    const auto written = std::to_chars(hex, hex + sizeof hex, thread, 16);
    std::string web_url(kGmailWebAddress);
    web_url.append("/mail/?authuser=").append(address).append("#all/").append(hex, written.ptr);
    return mime::parse_mime_message(account, uid, body, date, web_url);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes_within_limit(
    std::span<const FetchRecord> records) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const FetchRecord& record : records) {
        const auto uid = fetch_item_u32(record, "UID");
        const auto size = fetch_item_u32(record, "RFC822.SIZE");
        if (uid && size && *size <= kReadAheadLargest) out.emplace_back(*uid, *size);
    }
    return out;
}

std::vector<std::vector<std::uint32_t>> read_ahead_batches(
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes) {
    std::ranges::sort(sizes, std::ranges::greater{});
    std::vector<std::vector<std::uint32_t>> batches;
    std::uint64_t batch_bytes = 0;
    for (const auto& [uid, size] : sizes) {
        if (batches.empty() || batch_bytes + size > kReadAheadBatch) {
            batches.emplace_back();
            batch_bytes = 0;
        }
        batches.back().push_back(uid);
        batch_bytes += size;
    }
    return batches;
}

asio::awaitable<std::expected<void, std::string>> imap_read_ahead(ReadAheadJob& job) {
    using Result = std::expected<void, std::string>;
    auto& cache = folder_message_cache();
    const auto key = std::pair(job.account, job.folder);
    std::vector<std::uint32_t> missing;
    {
        std::lock_guard lock(cache.mutex);
        MessageCacheEntry& entry = cache.entries[key];
        entry.reset_if_changed(job.address, job.uidvalidity);
        entry.keep_only(job.uids);
        missing = entry.missing_uids(job.uids);
    }
    if (missing.empty()) co_return Result();

    auto sizes = co_await imap_read_response(
        job.session, "UID FETCH " + imap_uid_set(missing) + " (UID RFC822.SIZE)");
    if (!sizes) co_return Result(std::unexpect, std::move(sizes.error()));
    const auto batches = read_ahead_batches(sizes_within_limit(imap_fetch_records(*sizes)));

    for (const auto& batch : batches) {
        auto bodies = co_await imap_read_response(
            job.session,
            "UID FETCH " + imap_uid_set(batch) + " (UID INTERNALDATE X-GM-THRID BODY.PEEK[])");
        if (!bodies) co_return Result(std::unexpect, std::move(bodies.error()));
        for (const FetchRecord& record : imap_fetch_records(*bodies)) {
            const auto uid = fetch_item_u32(record, "UID");
            const auto body = fetch_item_bytes(record, "BODY[]");
            if (!uid || !body) continue;
            // Parsed outside the lock; the entry checked again under it, since
            // another listing may have reset it meanwhile.
            mime::OpenedMail mail =
                build_opened_mail(job.account, job.address, *uid, record, *body);
            std::lock_guard lock(cache.mutex);
            auto entry = cache.entries.find(key);
            if (entry == cache.entries.end() || entry->second.address != job.address ||
                entry->second.uidvalidity != job.uidvalidity)
                co_return Result();
            if (!entry->second.insert_within(std::move(mail), kFolderCacheBudget))
                co_return Result();
        }
    }
    co_return Result();
}

namespace {

asio::awaitable<void> read_ahead_task(ReadAheadJob job) {
    auto done = co_await imap_read_ahead(job);
    if (!done)
        core::write_log("mail: reading " + job.account + " " + job.folder + " ahead failed (" +
                        done.error() + ")");
    co_await imap_logout(job.session);
}

}  // namespace

void start_read_ahead(ReadAheadJob job) {
    auto executor = job.session.stream.stream().get_executor();
    asio::co_spawn(executor, read_ahead_task(std::move(job)), asio::detached);
}

}  // namespace tovel::mail
