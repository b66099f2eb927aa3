#include "mail/mark_read.h"

#include <algorithm>
#include <mutex>

#include "ai/blocking.h"
#include "core/dispatch.h"
#include "core/host.h"
#include "core/log.h"
#include "core/task_answer.h"
#include "mail/folders.h"
#include "mail/gmail_connect.h"
#include "mail/outlook.h"
#include "mail/outlook_inbox.h"
#include "mail/paging.h"

namespace tovel::mail {

namespace {

using Failed = std::unexpected<std::string>;
using Uids = std::vector<std::uint32_t>;

constexpr std::string_view kFocusedUnread =
    "inferenceClassification eq 'focused' and isRead eq false";

bool is_outlook(std::string_view account) { return account_provider(account) == "outlook"; }

asio::awaitable<std::expected<GmailCredentials, std::string>> credentials_of(MailServices& services,
                                                                             std::string account) {
    co_return co_await local_ai::on_blocking(services.blocking, [&] {
        return gmail_credentials(*services.settings, *services.secrets, account);
    });
}

void log_marked(std::uint64_t n, std::string_view account) {
    core::write_log("mail: marked " + std::to_string(n) + " email(s) read in " +
                    std::string(account));
}

void zero_total(InboxCache& cache, std::string_view account) {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.snapshots.find(std::string(account)); it != cache.snapshots.end())
        it->second.total = 0;
}

// Marks the items (all of them without a list) read; under the cache's lock.
void mark_items(InboxCache& cache, core::Host& host, std::string_view account,
                const std::span<const std::uint32_t>* uids) {
    std::lock_guard lock(cache.mutex);
    auto found = cache.snapshots.find(std::string(account));
    if (found == cache.snapshots.end()) return;
    InboxSnapshot& snapshot = found->second;
    for (InboxItem& item : snapshot.items) {
        if (!item.unread || (uids && std::ranges::find(*uids, item.uid) == uids->end())) continue;
        item.unread = false;
        if (snapshot.total > 0) --snapshot.total;
    }
    snapshot.fresh.clear();
    (void)host.emit("mail-inbox", to_json(snapshot));
}

asio::awaitable<std::expected<std::uint64_t, std::string>> gmail_mark_all_read(
    MailServices& services, std::string account, std::string folder) {
    const bool spam = folder == "spam";
    auto creds = co_await credentials_of(services, account);
    if (!creds) co_return Failed(std::move(creds.error()));
    std::vector<std::string> senders;
    if (!spam)
        senders = co_await local_ai::on_blocking(services.blocking,
                                                 [] { return primary_sender_addresses(); });

    // A failure from here on drops the session, which closes it.
    auto session = co_await imap_connect(services.blocking, creds->address, creds->app_password,
                                         services.imap);
    if (!session) co_return Failed(std::move(session.error()));
    // Every folder but spam means the inbox, as the cached inbox is what is marked.
    auto selected = co_await imap_select_folder(*session, spam ? "spam" : "inbox", true);
    if (!selected) co_return Failed(std::move(selected.error()));
    std::expected<Uids, std::string> found;
    if (spam) {
        auto answer = co_await imap_read_response(*session, "UID SEARCH UNSEEN");
        if (answer)
            found = imap_search_uids(*answer);
        else
            found = Failed(std::move(answer.error()));
    } else {
        found = co_await imap_gmail_raw_search_quoted(
            *session, primary_inbox_query("in:inbox is:unread category:primary", senders));
    }
    if (!found) co_return Failed(std::move(found.error()));
    auto stored = co_await imap_store_seen_chunked(*session, *found);
    if (!stored) co_return Failed(std::move(stored.error()));
    co_await imap_logout(*session);

    if (!spam) {
        inbox_cache_mark_all_read(gmail_inbox_cache(), services.host, account);
        zero_total(gmail_inbox_cache(), account);
    }
    mark_inbox_stale();
    log_marked(found->size(), account);
    co_return found->size();
}

// The ids of the unread messages, a page of 100 at a time, at most 100
// pages; a next link must stay on Graph, as it carries the account's token.
asio::awaitable<std::expected<std::vector<std::string>, std::string>> outlook_unread_ids(
    MailServices& services, const std::string& account, bool spam) {
    std::vector<std::string> ids;
    std::string url =
        graph_base() + "/me/mailFolders/" + (spam ? "junkemail" : "inbox") + "/messages";
    FormPairs query;
    query.emplace_back("$filter", spam ? "isRead eq false" : std::string(kFocusedUnread));
    query.emplace_back("$select", "id");
    query.emplace_back("$top", "100");
    for (std::size_t page = 0; page < kOutlookUnreadPages; ++page) {
        if (page > 0 && !is_graph_cursor(url)) co_return Failed("api: bad cursor");
        auto answer = co_await graph_get_json(services, account, url, std::move(query));
        if (!answer) co_return Failed(std::move(answer.error()));
        query.clear();
        if (!answer->is_object()) break;
        if (auto value = answer->find("value"); value != answer->end() && value->is_array())
            for (const auto& message : *value)
                if (message.is_object())
                    if (auto id = message.find("id"); id != message.end() && id->is_string())
                        ids.push_back(id->get<std::string>());
        auto next = answer->find("@odata.nextLink");
        if (next == answer->end() || !next->is_string()) break;
        url = next->get<std::string>();
    }
    co_return ids;
}

asio::awaitable<std::expected<std::uint64_t, std::string>> outlook_mark_all_read(
    MailServices& services, std::string account, std::string folder) {
    const bool spam = folder == "spam";
    auto ids = co_await outlook_unread_ids(services, account, spam);
    if (!ids) co_return Failed(std::move(ids.error()));
    const std::uint64_t n = ids->size();
    auto marked = co_await outlook_mark_read_batch(services, account, std::move(*ids));
    if (!marked) co_return Failed(std::move(marked.error()));
    if (!spam) {
        inbox_cache_mark_all_read(outlook_inbox_cache(), services.host, account);
        zero_total(outlook_inbox_cache(), account);
    }
    mark_inbox_stale();
    log_marked(n, account);
    co_return n;
}

asio::awaitable<std::expected<void, std::string>> outlook_mark_read(MailServices& services,
                                                                    std::string account,
                                                                    Uids uids) {
    std::vector<std::string> ids;
    for (std::uint32_t uid : uids)
        if (auto ref = graph_message_ref(account, uid)) ids.push_back(std::move(ref->graph_id));
    auto marked = co_await outlook_mark_read_batch(services, account, std::move(ids));
    if (!marked) co_return Failed(std::move(marked.error()));
    inbox_cache_mark_uids_read(outlook_inbox_cache(), services.host, account, uids);
    co_return std::expected<void, std::string>{};
}

// The uids argument: a list of unsigned 32-bit numbers.
std::expected<Uids, std::string> uids_arg(const core::Invocation& inv) {
    auto given = core::arg<core::Json>(inv, "uids");
    if (!given) return Failed(std::move(given.error()));
    if (!given->is_array())
        return Failed(core::invalid_arg_error(
            inv.command, "uids",
            "invalid type: " + core::describe_arg(*given) + ", expected a sequence"));
    Uids out;
    for (const core::Json& v : *given) {
        const bool u32 = v.is_number_integer() &&
                         (v.is_number_unsigned()
                              ? v.get<std::uint64_t>() <= UINT32_MAX
                              : v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= UINT32_MAX);
        if (!u32)
            return Failed(
                core::invalid_arg_error(inv.command, "uids",
                                        (v.is_number() ? "invalid value: " : "invalid type: ") +
                                            core::describe_arg(v) + ", expected u32"));
        out.push_back(v.get<std::uint32_t>());
    }
    return out;
}

asio::awaitable<std::expected<void, std::string>> store_spam_seen(MailServices& services,
                                                                  std::string address,
                                                                  std::string app_password,
                                                                  std::uint32_t uid) {
    auto session = co_await imap_connect(services.blocking, address, app_password, services.imap);
    if (!session) co_return Failed(std::move(session.error()));
    auto selected = co_await imap_select_folder(*session, "spam", true);
    if (!selected) co_return Failed(std::move(selected.error()));
    const Uids one(1, uid);
    auto stored = co_await imap_store_seen_chunked(*session, one);
    if (!stored) co_return Failed(std::move(stored.error()));
    co_await imap_logout(*session);
    co_return std::expected<void, std::string>{};
}


asio::awaitable<std::expected<core::Json, std::string>> marked_reply(
    std::shared_ptr<MailServices> services, std::string account, std::string folder, Uids uids) {
    auto done =
        co_await mail_mark_read(*services, std::move(account), std::move(folder), std::move(uids));
    if (!done) co_return Failed(std::move(done.error()));
    co_return core::Json(nullptr);
}

asio::awaitable<std::expected<core::Json, std::string>> marked_all_reply(
    std::shared_ptr<MailServices> services, std::string account, std::string folder) {
    auto n = co_await mail_mark_all_read(*services, std::move(account), std::move(folder));
    if (!n) co_return Failed(std::move(n.error()));
    co_return core::Json(*n);
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> imap_store_seen_chunked(
    ImapSession& session, std::span<const std::uint32_t> uids) {
    for (std::size_t from = 0; from < uids.size(); from += kStoreChunk) {
        const auto chunk = uids.subspan(from, std::min(kStoreChunk, uids.size() - from));
        auto stored = co_await imap_read_response(
            session, "UID STORE " + imap_uid_set(chunk) + " +FLAGS.SILENT (\\Seen)");
        if (!stored) co_return Failed(std::move(stored.error()));
    }
    co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> gmail_mark_seen(MailServices& services,
                                                                  std::string account,
                                                                  std::string kind, Uids uids) {
    if (uids.empty()) co_return std::expected<void, std::string>{};
    auto creds = co_await credentials_of(services, account);
    if (!creds) co_return Failed(std::move(creds.error()));
    auto session = co_await imap_connect(services.blocking, creds->address, creds->app_password,
                                         services.imap);
    if (!session) co_return Failed(std::move(session.error()));
    auto selected = co_await imap_select_folder(*session, kind, true);
    if (!selected) co_return Failed(std::move(selected.error()));
    auto stored = co_await imap_store_seen_chunked(*session, uids);
    if (!stored) co_return Failed(std::move(stored.error()));
    co_await imap_logout(*session);
    // Only the inbox's UIDs are the cached inbox's; a word naming no special
    // folder selected the inbox.
    if (special_use_flag(kind).empty())
        inbox_cache_mark_uids_read(gmail_inbox_cache(), services.host, account, uids);
    mark_inbox_stale();
    co_return std::expected<void, std::string>{};
}

asio::awaitable<void> mark_read_inbox_task(MailServices& services, std::string account,
                                           std::uint32_t uid) {
    Uids one(1, uid);
    auto done = co_await gmail_mark_seen(services, std::move(account), "inbox", std::move(one));
    if (!done) core::write_log("mail: marking read failed (" + done.error() + ")");
}

asio::awaitable<void> mark_read_spam_task(MailServices& services, std::string address,
                                          std::string app_password, std::uint32_t uid) {
    auto done =
        co_await store_spam_seen(services, std::move(address), std::move(app_password), uid);
    if (!done) core::write_log("mail: marking read failed (" + done.error() + ")");
}

void inbox_cache_mark_uids_read(InboxCache& cache, core::Host& host, std::string_view account,
                                std::span<const std::uint32_t> uids) {
    mark_items(cache, host, account, &uids);
}

void inbox_cache_mark_all_read(InboxCache& cache, core::Host& host, std::string_view account) {
    mark_items(cache, host, account, nullptr);
}

asio::awaitable<std::expected<void, std::string>> mail_mark_read(MailServices& services,
                                                                 std::string account,
                                                                 std::string folder, Uids uids) {
    if (is_outlook(account))
        co_return co_await outlook_mark_read(services, std::move(account), std::move(uids));
    co_return co_await gmail_mark_seen(services, std::move(account), std::move(folder),
                                       std::move(uids));
}

asio::awaitable<std::expected<std::uint64_t, std::string>> mail_mark_all_read(
    MailServices& services, std::string account, std::string folder) {
    if (is_outlook(account))
        co_return co_await outlook_mark_all_read(services, std::move(account), std::move(folder));
    co_return co_await gmail_mark_all_read(services, std::move(account), std::move(folder));
}

std::vector<core::CommandSpec> mark_read_command_rows(std::shared_ptr<MailServices> services) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"mail_mark_read", core::Runs::task,
                    [services](const core::Invocation& inv, core::Responder respond) {
                        auto account = core::arg<std::string>(inv, "account");
                        if (!account) return respond(std::unexpected(account.error()));
                        auto folder = core::arg<std::string>(inv, "folder");
                        if (!folder) return respond(std::unexpected(folder.error()));
                        auto uids = uids_arg(inv);
                        if (!uids) return respond(std::unexpected(uids.error()));
                        core::answer_on_strand(
                            services->io, inv.command,
                            marked_reply(services, std::move(*account), std::move(*folder),
                                         std::move(*uids)),
                            std::move(respond), services);
                    }});
    rows.push_back({"mail_mark_all_read", core::Runs::task,
                    [services](const core::Invocation& inv, core::Responder respond) {
                        auto account = core::arg<std::string>(inv, "account");
                        if (!account) return respond(std::unexpected(account.error()));
                        auto folder = core::arg<std::string>(inv, "folder");
                        if (!folder) return respond(std::unexpected(folder.error()));
                        core::answer_on_strand(
                            services->io, inv.command,
                            marked_all_reply(services, std::move(*account), std::move(*folder)),
                            std::move(respond), services);
                    }});
    return rows;
}

}  // namespace tovel::mail
