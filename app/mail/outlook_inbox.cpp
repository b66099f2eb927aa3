#include "mail/outlook_inbox.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/host.h"
#include "core/log.h"
#include "mail/gmail_connect.h"
#include "mail/inbox.h"
#include "mail/text.h"

namespace tovel::mail {

namespace {

using Failed = std::unexpected<std::string>;

constexpr std::chrono::milliseconds kGraphTimeout{60'000};
// A message's MIME source, attachments and all.
constexpr std::size_t kGraphBodyLimit = 64u << 20;
constexpr std::size_t kBatchSize = 20;

// The batch of PATCH requests that mark ids[from, to) read, numbered from "1".
core::Json batch_body(const std::vector<std::string>& ids, std::size_t from, std::size_t to) {
    core::Json requests = core::Json::array();
    for (std::size_t k = from; k < to; ++k) {
        requests.push_back({{"id", std::to_string(k - from + 1)},
                            {"method", "PATCH"},
                            {"url", "/me/messages/" + ids[k]},
                            {"headers", {{"Content-Type", "application/json"}}},
                            {"body", {{"isRead", true}}}});
    }
    return {{"requests", std::move(requests)}};
}

constexpr std::string_view kOutlookWeb = "https://outlook.office.com";
constexpr std::string_view kSelect =
    "id,subject,from,toRecipients,receivedDateTime,isRead,hasAttachments,webLink";

// A decimal number with an optional sign, the whole field.
std::optional<std::int64_t> signed_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> out;
    for (std::size_t from = 0;;) {
        const std::size_t stop = text.find(at, from);
        out.push_back(text.substr(from, stop == std::string_view::npos ? stop : stop - from));
        if (stop == std::string_view::npos) return out;
        from = stop + 1;
    }
}

// Days from 1970-01-01 in the proleptic Gregorian calendar, years from March.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

const std::string* text_at(const core::Json& object, const char* pointer) {
    const auto at = core::Json::json_pointer(pointer);
    if (!object.contains(at)) return nullptr;
    const auto& value = object[at];
    return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

using RefTable = std::map<std::uint32_t, OutlookMessageRef>;

std::size_t opened_estimate(const std::map<std::uint32_t, mime::OpenedMail>& opened) {
    std::size_t size = 0;
    for (const auto& [number, mail] : opened) size += mail.text.size() + mail.html.size() + 512;
    return size;
}

struct OutlookMessageTable {
    std::map<std::string, std::uint32_t, std::less<>> numbers;
    std::uint32_t next = 1;
    RefTable inbox;
    std::map<std::string, RefTable, std::less<>> folders;
    RefTable page;
    std::map<std::uint32_t, mime::OpenedMail> opened;
    std::size_t opened_size = 0;
    std::int64_t watermark = 0;  // the newest unread receipt seen, milliseconds
    bool seeded = false;         // the inbox has been listed once

    std::uint32_t number_of(const std::string& graph_id) {
        auto [it, added] = numbers.try_emplace(graph_id, next);
        if (added) ++next;
        return it->second;
    }
    bool listed(std::uint32_t number) const {
        if (inbox.contains(number)) return true;
        for (const auto& [name, refs] : folders)
            if (refs.contains(number)) return true;
        return false;
    }
    // Only messages still in the inbox or a folder stay opened.
    void prune_opened() {
        std::erase_if(opened, [&](const auto& entry) { return !listed(entry.first); });
        opened_size = opened_estimate(opened);
    }
};

struct Tables {
    std::mutex mutex;
    std::map<std::string, OutlookMessageTable, std::less<>> accounts;
};

Tables& tables() {
    static Tables all;
    return all;
}

OutlookMessageTable& table_of(Tables& all, std::string_view account) {
    auto it = all.accounts.find(account);
    if (it == all.accounts.end())
        it = all.accounts.emplace(std::string(account), OutlookMessageTable{}).first;
    return it->second;
}

// The spam folder's unread count; 0 whatever goes wrong.
std::uint64_t count_from(std::string_view body) { return parse_graph_count(body).value_or(0); }

std::vector<std::string> one_id(std::string id) {
    std::vector<std::string> ids;
    ids.push_back(std::move(id));
    return ids;
}

}  // namespace

std::string graph_error_text(int status, std::string_view body) {
    if (status == 401) return "reconnect";
    if (status == 413) return "tooBig";
    std::string message;
    if (auto parsed = core::parse_json(body)) {
        const auto pointer = core::Json::json_pointer("/error/message");
        if (parsed->contains(pointer) && (*parsed)[pointer].is_string()) {
            const auto& text = (*parsed)[pointer].get_ref<const std::string&>();
            message = text.substr(0, text.find('\n'));
        }
    }
    return std::string(trim("api: " + std::to_string(status) + " " + message));
}

asio::awaitable<std::expected<std::string, std::string>> graph_request(
    MailServices& services, std::string account, core::http::Request request) {
    request.timeout = kGraphTimeout;
    request.idle_timeout = kGraphTimeout;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        auto token = co_await outlook_access_token(services, account);
        if (!token) co_return Failed(std::move(token.error()));
        if (!services.http) co_return Failed("api: no HTTP client");
        core::http::Request sent = request;
        sent.bearer(*token);
        auto response = co_await services.http->send(std::move(sent));
        if (!response) co_return Failed("offline");
        const int status = response->status();
        if (status == 401 && attempt == 1) {
            forget_outlook_token(account);
            continue;
        }
        auto body = co_await core::http::read_body_capped(std::move(*response), kGraphBodyLimit);
        if (status >= 200 && status <= 299) {
            if (!body) co_return Failed("offline");
            co_return std::move(*body);
        }
        co_return Failed(graph_error_text(status, body ? std::string_view(*body) : ""));
    }
    co_return Failed("reconnect");
}

asio::awaitable<std::expected<core::Json, std::string>> graph_get_json(MailServices& services,
                                                                       std::string account,
                                                                       std::string url,
                                                                       FormPairs query) {
    if (!query.empty()) url += "?" + form_encode(query);
    auto body = co_await graph_request(services, std::move(account),
                                       core::http::Request::get(std::move(url)));
    if (!body) co_return Failed(std::move(body.error()));
    auto parsed = core::parse_json(*body);
    if (!parsed) co_return Failed("api: " + parsed.error());
    co_return std::move(*parsed);
}

asio::awaitable<std::expected<std::string, std::string>> graph_get_bytes(MailServices& services,
                                                                         std::string account,
                                                                         std::string url) {
    co_return co_await graph_request(services, std::move(account),
                                     core::http::Request::get(std::move(url)));
}

asio::awaitable<std::expected<void, std::string>> outlook_mark_read_batch(
    MailServices& services, std::string account, std::vector<std::string> ids) {
    for (std::size_t from = 0; from < ids.size(); from += kBatchSize) {
        const std::size_t to = std::min(ids.size(), from + kBatchSize);
        auto done = co_await graph_request(
            services, account,
            core::http::Request::post_json(graph_base() + "/$batch", batch_body(ids, from, to)));
        if (!done) co_return Failed(std::move(done.error()));
    }
    co_return std::expected<void, std::string>{};
}

void mark_outlook_read_later(MailServices& services, std::string account, std::string graph_id) {
    auto task = [](MailServices& services, std::string account,
                   std::string graph_id) -> asio::awaitable<void> {
        auto done = co_await outlook_mark_read_batch(services, std::move(account),
                                                     one_id(std::move(graph_id)));
        if (!done) core::write_log("mail: Outlook marking read failed (" + done.error() + ")");
    };
    asio::co_spawn(asio::make_strand(services.io), task(services, account, graph_id),
                   asio::detached);
}

std::string outlook_web_mail() {
#ifdef TOVEL_TEST_BUILD
    if (const char* base = std::getenv("TOVEL_TEST_OUTLOOK_WEB"); base && *base)
        return std::string(base) + "/mail/";
#endif
    return std::string(kOutlookWeb) + "/mail/";
}

std::int64_t graph_date_millis(std::string_view text) {
    while (text.ends_with('Z')) text.remove_suffix(1);
    const std::size_t t = text.find('T');
    if (t == std::string_view::npos) return 0;
    const auto date = split(text.substr(0, t), '-');
    const auto time = split(text.substr(t + 1), ':');
    if (date.size() < 3 || time.size() < 2) return 0;
    const auto y = signed_number(date[0]), m = signed_number(date[1]), d = signed_number(date[2]);
    const auto h = signed_number(time[0]), min = signed_number(time[1]);
    if (!y || !m || !d || !h || !min) return 0;
    std::int64_t sec = 0;
    if (time.size() > 2) sec = signed_number(time[2].substr(0, time[2].find('.'))).value_or(0);
    return ((days_from_civil(*y, *m, *d) * 86'400) + *h * 3'600 + *min * 60 + sec) * 1'000;
}

std::optional<GraphItem> graph_message_item(const core::Json& message, std::string_view account) {
    if (!message.is_object()) return std::nullopt;
    const std::string* id = text_at(message, "/id");
    if (!id) return std::nullopt;
    GraphItem out;
    InboxItem& item = out.item;
    item.account = std::string(account);
    if (auto s = text_at(message, "/subject")) item.subject = *s;
    if (auto s = text_at(message, "/from/emailAddress/name")) item.fromName = *s;
    if (auto s = text_at(message, "/from/emailAddress/address")) item.fromAddress = *s;
    if (auto it = message.find("isRead"); it != message.end() && it->is_boolean())
        item.unread = !it->get<bool>();
    if (auto to = message.find("toRecipients");
        to != message.end() && to->is_array() && !to->empty()) {
        const auto& first = (*to)[0];
        std::string name;
        if (auto s = text_at(first, "/emailAddress/name")) name = std::string(trim(*s));
        if (name.empty())
            if (auto s = text_at(first, "/emailAddress/address")) name = *s;
        if (to->size() > 1) name += " +" + std::to_string(to->size() - 1);
        item.toName = std::move(name);
    }
    if (auto s = text_at(message, "/receivedDateTime")) item.date = graph_date_millis(*s);
    out.ref.graph_id = *id;
    const std::string* link = text_at(message, "/webLink");
    out.ref.web_link = link ? *link : outlook_web_mail();
    out.ref.date = item.date;
    if (auto it = message.find("hasAttachments"); it != message.end() && it->is_boolean())
        out.ref.attachments = it->get<bool>();
    return out;
}

std::optional<std::string> graph_folder_path(std::string_view folder) {
    if (folder == "sent") return "sentitems";
    if (folder == "drafts") return "drafts";
    if (folder == "spam") return "junkemail";
    return std::nullopt;
}

void replace_folder_table(std::string_view account, std::string_view folder,
                          std::vector<GraphItem>& items) {
    auto& all = tables();
    std::lock_guard lock(all.mutex);
    auto& table = table_of(all, account);
    RefTable fresh;
    for (auto& g : items) {
        g.item.uid = table.number_of(g.ref.graph_id);
        fresh[g.item.uid] = g.ref;
    }
    table.folders.insert_or_assign(std::string(folder), std::move(fresh));
    table.prune_opened();
}

void register_page_items(std::string_view account, std::vector<GraphItem>& items) {
    auto& all = tables();
    std::lock_guard lock(all.mutex);
    auto& table = table_of(all, account);
    if (table.page.size() >= kPageTableLimit) table.page.clear();
    for (auto& g : items) {
        g.item.uid = table.number_of(g.ref.graph_id);
        table.page[g.item.uid] = g.ref;
    }
}

void remember_opened_outlook_message(std::string_view account, std::uint32_t number,
                                     mime::OpenedMail mail) {
    auto& all = tables();
    std::lock_guard lock(all.mutex);
    auto& table = table_of(all, account);
    table.opened.insert_or_assign(number, std::move(mail));
    table.opened_size = opened_estimate(table.opened);
}

std::size_t opened_outlook_cache_size(std::string_view account) {
    auto& all = tables();
    std::lock_guard lock(all.mutex);
    return table_of(all, account).opened_size;
}

GmailInboxCache& outlook_inbox_cache() {
    static GmailInboxCache cache;
    return cache;
}

asio::awaitable<std::expected<mime::OpenedMail, std::string>> outlook_open(MailServices& services,
                                                                           std::string account,
                                                                           std::uint32_t number) {
    auto ref = graph_message_ref(account, number);
    if (!ref) co_return Failed(std::move(ref.error()));
    std::optional<mime::OpenedMail> mail;
    {
        auto& all = tables();
        std::lock_guard lock(all.mutex);
        auto& table = table_of(all, account);
        if (auto it = table.opened.find(number); it != table.opened.end()) mail = it->second;
    }
    if (!mail) {
        auto source = co_await graph_get_bytes(
            services, account, graph_base() + "/me/messages/" + ref->graph_id + "/$value");
        if (!source) co_return Failed(std::move(source.error()));
        mail = mime::parse_mime_message(account, number, *source, ref->date, ref->web_link);
    }
    inbox_cache_mark_read(outlook_inbox_cache(), services.host, account, number);
    mark_outlook_read_later(services, account, ref->graph_id);
    co_return std::move(*mail);
}

asio::awaitable<std::expected<InboxSnapshot, std::string>> graph_list_messages(
    MailServices& services, std::string account, std::string folder) {
    const auto path = graph_folder_path(folder);
    if (!path) co_return Failed("api: unknown folder");
    FormPairs query;
    query.emplace_back("$top", "100");
    query.emplace_back("$select", std::string(kSelect));
    auto answer = co_await graph_get_json(services, account,
                                          graph_base() + "/me/mailFolders/" + *path + "/messages",
                                          std::move(query));
    if (!answer) co_return Failed(std::move(answer.error()));
    std::vector<GraphItem> items;
    if (answer->is_object()) {
        if (auto value = answer->find("value"); value != answer->end() && value->is_array())
            for (const auto& message : *value)
                if (auto g = graph_message_item(message, account)) items.push_back(std::move(*g));
    }
    std::uint64_t total = 0;
    if (folder == "spam") {
        FormPairs filter;
        filter.emplace_back("$filter", "isRead eq false");
        auto request = core::http::Request::get(
            graph_base() + "/me/mailFolders/junkemail/messages/$count?" + form_encode(filter));
        request.header("ConsistencyLevel", "eventual");
        auto counted = co_await graph_request(services, account, std::move(request));
        if (counted) total = count_from(*counted);
    }
    replace_folder_table(account, folder, items);
    std::stable_sort(items.begin(), items.end(), [](const GraphItem& a, const GraphItem& b) {
        return a.item.date > b.item.date;
    });
    InboxSnapshot snapshot;
    snapshot.account = account;
    snapshot.folder = folder;
    snapshot.status = "ok";
    snapshot.total = total;
    for (auto& g : items) snapshot.items.push_back(std::move(g.item));
    co_return snapshot;
}

std::expected<OutlookMessageRef, std::string> graph_message_ref(std::string_view account,
                                                                std::uint32_t number) {
    auto& all = tables();
    std::lock_guard lock(all.mutex);
    auto& table = table_of(all, account);
    if (auto it = table.inbox.find(number); it != table.inbox.end()) return it->second;
    for (const auto& [name, refs] : table.folders)
        if (auto it = refs.find(number); it != refs.end()) return it->second;
    if (auto it = table.page.find(number); it != table.page.end()) return it->second;
    return Failed("api: not found");
}

std::optional<std::uint64_t> parse_graph_count(std::string_view body) {
    std::string text = core::http::decode_utf8_lossy(body);
    std::string_view rest = text;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    rest = trim(rest);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty() || rest.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : rest) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (c < '0' || c > '9' || value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

constexpr std::string_view kFocused = "inferenceClassification eq 'focused'";
constexpr std::string_view kInboxSelect =
    "id,subject,from,receivedDateTime,isRead,hasAttachments,webLink";

asio::awaitable<std::optional<std::uint64_t>> unread_count(MailServices& services,
                                                           std::string account) {
    FormPairs filter;
    filter.emplace_back("$filter", std::string(kFocused) + " and isRead eq false");
    auto request = core::http::Request::get(
        graph_base() + "/me/mailFolders/inbox/messages/$count?" + form_encode(filter));
    request.header("ConsistencyLevel", "eventual");
    auto counted = co_await graph_request(services, std::move(account), std::move(request));
    if (!counted) co_return std::nullopt;
    co_return parse_graph_count(*counted);
}

void failed_check(core::Host& host, const std::string& account, const std::string& why) {
    InboxSnapshot snapshot = new_inbox_snapshot(account, "ok");
    {
        auto& cache = outlook_inbox_cache();
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.snapshots.find(account);
            it != cache.snapshots.end() && it->second.status != "none")
            snapshot = it->second;
    }
    snapshot.status = why == "reconnect" ? "reconnect" : "offline";
    snapshot.fresh.clear();
    core::write_log("mail: " + account + " check failed (" + why + ")");
    store_outlook_snapshot(host, snapshot);
}

struct Candidate {
    std::uint32_t number;
    OutlookMessageRef ref;
};

// The inbox's messages, then those of sent, drafts and spam, each newest
// first: those without attachments that are not opened yet.
std::vector<Candidate> read_ahead_candidates(std::string_view account) {
    auto& all = tables();
    std::lock_guard lock(all.mutex);
    auto& table = table_of(all, account);
    std::vector<Candidate> out;
    auto add = [&](const RefTable& refs) {
        std::vector<Candidate> group;
        for (const auto& [number, ref] : refs)
            if (!ref.attachments && !table.opened.contains(number)) group.push_back({number, ref});
        std::ranges::stable_sort(
            group, [](const Candidate& a, const Candidate& b) { return a.ref.date > b.ref.date; });
        out.insert(out.end(), group.begin(), group.end());
    };
    add(table.inbox);
    for (std::string_view folder : {"sent", "drafts", "spam"})
        if (auto it = table.folders.find(folder); it != table.folders.end()) add(it->second);
    return out;
}

asio::awaitable<void> outlook_read_ahead(MailServices& services, const std::string& account) {
    for (Candidate& c : read_ahead_candidates(account)) {
        auto source = co_await graph_get_bytes(
            services, account, graph_base() + "/me/messages/" + c.ref.graph_id + "/$value");
        if (!source) {
            core::write_log("mail: reading " + account + " ahead failed (" + source.error() + ")");
            co_return;
        }
        mime::OpenedMail mail =
            mime::parse_mime_message(account, c.number, *source, c.ref.date, c.ref.web_link);
        auto& all = tables();
        std::lock_guard lock(all.mutex);
        auto& table = table_of(all, account);
        // Gone from every list while it was on its way.
        if (!table.listed(c.number)) continue;
        const std::size_t cost = mail.text.size() + mail.html.size() + 512;
        if (table.opened_size + cost > kOutlookBodyBudget) co_return;
        table.opened_size += cost;
        table.opened.insert_or_assign(c.number, std::move(mail));
    }
}

}  // namespace

asio::awaitable<void> outlook_inbox_check(MailServices& services, std::string account) {
    FormPairs query;
    query.emplace_back("$filter", std::string(kFocused));
    query.emplace_back("$top", "100");
    query.emplace_back("$select", std::string(kInboxSelect));
    auto answer = co_await graph_get_json(
        services, account, graph_base() + "/me/mailFolders/inbox/messages", std::move(query));
    if (!answer) co_return failed_check(services.host, account, answer.error());

    std::vector<GraphItem> items;
    if (answer->is_object())
        if (auto value = answer->find("value"); value != answer->end())
            for (const auto& message : *value)
                if (auto g = graph_message_item(message, account)) items.push_back(std::move(*g));
    const std::optional<std::uint64_t> counted = co_await unread_count(services, account);

    std::vector<std::uint32_t> fresh;
    {
        auto& all = tables();
        std::lock_guard lock(all.mutex);
        auto& table = table_of(all, account);
        RefTable inbox;
        for (auto& g : items) {
            g.item.uid = table.number_of(g.ref.graph_id);
            inbox[g.item.uid] = g.ref;
        }
        table.inbox = std::move(inbox);
        table.prune_opened();
        std::ranges::stable_sort(items, [](const GraphItem& a, const GraphItem& b) {
            return a.item.date > b.item.date;
        });
        std::int64_t newest_unread = 0;
        for (const auto& g : items)
            if (g.item.unread) newest_unread = std::max(newest_unread, g.item.date);
        if (table.seeded)
            for (const auto& g : items)
                if (g.item.unread && g.item.date > table.watermark) fresh.push_back(g.item.uid);
        table.watermark = std::max(table.watermark, newest_unread);
        table.seeded = true;
    }
    if (!fresh.empty())
        core::write_log("mail: " + std::to_string(fresh.size()) + " new in " + account);

    InboxSnapshot snapshot = new_inbox_snapshot(account, "ok");
    for (auto& g : items) snapshot.items.push_back(std::move(g.item));
    snapshot.total = counted ? *counted
                             : static_cast<std::uint64_t>(std::ranges::count_if(
                                   snapshot.items, [](const InboxItem& i) { return i.unread; }));
    snapshot.fresh = std::move(fresh);
    store_outlook_snapshot(services.host, snapshot);

    for (std::string folder : {"sent", "drafts", "spam"}) {
        auto listed = co_await graph_list_messages(services, account, folder);
        if (listed)
            (void)services.host.emit("mail-folder", to_json(*listed));
        else
            core::write_log("mail: " + account + " " + folder + " check failed (" + listed.error() +
                            ")");
    }
    co_await outlook_read_ahead(services, account);
}

void forget_outlook_state(std::string_view account) {
    auto& all = tables();
    std::lock_guard lock(all.mutex);
    if (auto it = all.accounts.find(account); it != all.accounts.end()) all.accounts.erase(it);
}

}  // namespace tovel::mail
