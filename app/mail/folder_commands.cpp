#include "mail/folder_commands.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include "ai/blocking.h"
#include "core/host.h"
#include "core/log.h"
#include "mail/folders.h"
#include "mail/gmail_connect.h"
#include "mail/imap.h"
#include "mail/mark_read.h"
#include "mail/message_cache.h"
#include "mail/outlook_inbox.h"

namespace tovel::mail {

namespace {

constexpr std::uint64_t kOpenedBytes = 12'582'912;

bool is_gmail_folder(std::string_view folder) {
    return folder == "sent" || folder == "drafts" || folder == "spam";
}

asio::awaitable<std::expected<GmailCredentials, std::string>> credentials_of(MailServices& services,
                                                                             std::string account) {
    co_return co_await local_ai::on_blocking(services.blocking, [&] {
        return gmail_credentials(*services.settings, *services.secrets, account);
    });
}

std::string store_seen(std::uint32_t uid) {
    return "UID STORE " + std::to_string(uid) + " +FLAGS.SILENT (\\Seen)";
}

// The partial FETCH of one message and its first record's body; the record
// comes back with it for the thread number and the arrival date.
asio::awaitable<std::expected<std::pair<FetchRecord, std::string>, std::string>> fetch_message(
    ImapSession& session, std::uint32_t uid) {
    using Result = std::expected<std::pair<FetchRecord, std::string>, std::string>;
    auto answer =
        co_await imap_read_response(session, "UID FETCH " + std::to_string(uid) +
                                                 " (UID INTERNALDATE X-GM-THRID BODY.PEEK[]<0." +
                                                 std::to_string(kOpenedBytes) + ">)");
    if (!answer) co_return Result(std::unexpect, std::move(answer.error()));
    auto records = imap_fetch_records(*answer);
    if (records.empty()) co_return Result(std::unexpect, "api: not found");
    auto body = fetch_item_bytes(records.front(), "BODY[]");
    if (!body) co_return Result(std::unexpect, "api: empty");
    co_return std::pair(std::move(records.front()), std::move(*body));
}

void spawn_background(MailServices& services, asio::awaitable<void> task) {
    asio::co_spawn(asio::make_strand(services.io), std::move(task), asio::detached);
}

}  // namespace

GmailInboxCache& gmail_inbox_cache() {
    static GmailInboxCache cache;
    return cache;
}

void inbox_cache_mark_read(core::Host& host, std::string_view account, std::uint32_t uid) {
    inbox_cache_mark_read(gmail_inbox_cache(), host, account, uid);
}

void inbox_cache_mark_read(GmailInboxCache& cache, core::Host& host, std::string_view account,
                           std::uint32_t uid) {
    inbox_cache_mark_uids_read(cache, host, account, std::span(&uid, 1));
}

void mark_inbox_read_later(MailServices& services, std::string account, std::uint32_t uid) {
    spawn_background(services, mark_read_inbox_task(services, std::move(account), uid));
}

void mark_spam_read_later(MailServices& services, std::string address, std::string app_password,
                          std::uint32_t uid) {
    spawn_background(
        services, mark_read_spam_task(services, std::move(address), std::move(app_password), uid));
}

asio::awaitable<std::expected<InboxSnapshot, std::string>> mail_folder(MailServices& services,
                                                                       std::string account,
                                                                       std::string folder) {
    using Result = std::expected<InboxSnapshot, std::string>;
    if (account_provider(account) == "outlook")
        co_return co_await graph_list_messages(services, std::move(account), std::move(folder));
    auto creds = co_await credentials_of(services, account);
    if (!creds) co_return Result(std::unexpect, std::move(creds.error()));
    if (!is_gmail_folder(folder)) co_return Result(std::unexpect, "api: unknown folder");

    auto session = co_await imap_connect(services.blocking, creds->address, creds->app_password,
                                         services.imap);
    if (!session) co_return Result(std::unexpect, std::move(session.error()));
    auto examined = co_await imap_select_folder(*session, folder, false);
    if (!examined) co_return Result(std::unexpect, std::move(examined.error()));
    const std::uint32_t uidvalidity = imap_uidvalidity(*examined);
    auto snapshot = co_await imap_list_folder(*session, account, folder);
    if (!snapshot) co_return Result(std::unexpect, std::move(snapshot.error()));

    ReadAheadJob job{std::move(*session), account, creds->address, folder, uidvalidity, {}};
    for (const InboxItem& item : snapshot->items) job.uids.push_back(item.uid);
    start_read_ahead(std::move(job));
    co_return std::move(*snapshot);
}

asio::awaitable<std::expected<mime::OpenedMail, std::string>> mail_open(MailServices& services,
                                                                        std::string account,
                                                                        std::string folder,
                                                                        std::uint32_t uid) {
    using Result = std::expected<mime::OpenedMail, std::string>;
    if (account_provider(account) == "outlook")
        co_return co_await outlook_open(services, std::move(account), uid);
    auto creds = co_await credentials_of(services, account);
    if (!creds) co_return Result(std::unexpect, std::move(creds.error()));
    const bool in_folder = is_gmail_folder(folder);

    std::optional<mime::OpenedMail> cached;
    if (in_folder) {
        auto& cache = folder_message_cache();
        std::lock_guard lock(cache.mutex);
        auto found = cache.entries.find(std::pair(account, folder));
        cached = cached_message(found == cache.entries.end() ? nullptr : &found->second,
                                creds->address, uid);
    } else {
        auto lock = lock_inbox_message_cache();
        auto& entries = inbox_message_cache().entries;
        auto found = entries.find(account);
        cached =
            cached_message(found == entries.end() ? nullptr : &found->second, creds->address, uid);
    }
    if (cached) {
        if (folder == "spam") {
            mark_spam_read_later(services, creds->address, creds->app_password, uid);
        } else if (!in_folder) {
            inbox_cache_mark_read(services.host, account, uid);
            mark_inbox_read_later(services, account, uid);
        }
        co_return std::move(*cached);
    }

    // From here on a failure drops the session without LOGOUT.
    auto session = co_await imap_connect(services.blocking, creds->address, creds->app_password,
                                         services.imap);
    if (!session) co_return Result(std::unexpect, std::move(session.error()));
    std::expected<std::string, std::string> selected;
    if (in_folder)
        selected = co_await imap_select_folder(*session, folder, folder == "spam");
    else
        selected = co_await imap_read_response(*session, "SELECT INBOX");
    if (!selected) co_return Result(std::unexpect, std::move(selected.error()));
    auto fetched = co_await fetch_message(*session, uid);
    if (!fetched) co_return Result(std::unexpect, std::move(fetched.error()));
    if (!in_folder || folder == "spam") {
        auto stored = co_await imap_read_response(*session, store_seen(uid));
        if (!stored) co_return Result(std::unexpect, std::move(stored.error()));
    }
    co_await imap_logout(*session);
    mime::OpenedMail mail =
        build_opened_mail(account, creds->address, uid, fetched->first, fetched->second);
    if (!in_folder) {
        inbox_cache_mark_read(services.host, account, uid);
        mark_inbox_stale();
    }
    co_return mail;
}

}  // namespace tovel::mail
