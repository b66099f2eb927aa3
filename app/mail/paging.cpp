#include "mail/paging.h"

#include <algorithm>
#include <charconv>

#include "ai/blocking.h"
#include "core/url.h"
#include "mail/folders.h"
#include "mail/gmail_connect.h"
#include "mail/outlook.h"
#include "mail/outlook_inbox.h"
#include "mail/text.h"
#include "settings/file.h"

namespace tovel::mail {

namespace {

using Uids = std::vector<std::uint32_t>;
using Failed = std::unexpected<std::string>;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool sender_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' ||
           c == '.' || c == '_' || c == '+' || c == '-';
}

std::optional<std::string> cleaned_sender(std::string_view entry) {
    std::string_view text = trim(entry);
    while (text.starts_with('@')) text.remove_prefix(1);
    std::string value = ascii_lower(text);
    if (value.empty() || value.size() > kPrioritySenderBytes ||
        value.find('.') == std::string::npos || !std::ranges::all_of(value, sender_character))
        return std::nullopt;
    return value;
}

asio::awaitable<std::expected<Uids, std::string>> search_uids(ImapSession& session,
                                                              std::string command) {
    auto answer = co_await imap_read_response(session, std::move(command));
    if (!answer) co_return Failed(std::move(answer.error()));
    Uids uids = imap_search_uids(*answer);
    std::ranges::sort(uids);
    co_return uids;
}

asio::awaitable<std::expected<MailPage, std::string>> gmail_page(
    MailServices& services, std::string account, std::string folder, std::string words,
    std::optional<std::string> cursor, std::uint64_t skip) {
    auto creds = co_await local_ai::on_blocking(services.blocking, [&] {
        return gmail_credentials(*services.settings, *services.secrets, account);
    });
    if (!creds) co_return Failed(std::move(creds.error()));
    if (folder != "inbox" && special_use_flag(folder).empty())
        co_return Failed("api: unknown folder");
    std::optional<std::uint32_t> below;
    if (cursor) {
        auto read = parse_gmail_cursor(*cursor);
        if (!read) co_return Failed(std::move(read.error()));
        below = *read;
    }
    // Read before connecting: the settings file is not read on the network's time.
    std::vector<std::string> senders;
    if (folder == "inbox" && words.empty())
        senders = co_await local_ai::on_blocking(services.blocking,
                                                 [] { return primary_sender_addresses(); });

    // From here on a failure drops the session without LOGOUT.
    auto session = co_await imap_connect(services.blocking, creds->address, creds->app_password,
                                         services.imap);
    if (!session) co_return Failed(std::move(session.error()));
    auto selected = co_await imap_select_folder(*session, folder, false);
    if (!selected) co_return Failed(std::move(selected.error()));

    std::expected<Uids, std::string> found;
    if (folder == "inbox" && !words.empty())
        found = co_await imap_gmail_raw_search(*session, "in:inbox " + words);
    else if (folder == "inbox")
        found = co_await imap_gmail_raw_search_quoted(
            *session, primary_inbox_query("in:inbox category:primary", senders));
    else if (!words.empty())
        found = co_await imap_gmail_raw_search(*session, words);
    else
        found = co_await search_uids(*session, "UID SEARCH ALL");
    if (!found) co_return Failed(std::move(found.error()));

    PageChoice choice = choose_page(*found, below, !words.empty(), skip);
    MailPage page;
    page.next = std::move(choice.next);
    if (!choice.uids.empty()) {
        auto items = co_await imap_fetch_headers(*session, account, std::move(choice.uids));
        if (!items) co_return Failed(std::move(items.error()));
        page.items = std::move(*items);
    }
    co_await imap_logout(*session);
    co_return page;
}

std::optional<std::string> graph_folder_of(std::string_view folder) {
    if (folder == "inbox") return "inbox";
    return graph_folder_path(folder);
}

// Quotes would end the search phrase early; backslashes escape in it.
std::string graph_search_phrase(std::string_view words) {
    std::string out = "\"";
    for (char c : words) out += c == '"' || c == '\\' ? ' ' : c;
    out += '"';
    return out;
}

asio::awaitable<std::expected<MailPage, std::string>> outlook_page(
    MailServices& services, std::string account, std::string folder, std::string words,
    std::optional<std::string> cursor, std::uint64_t skip) {
    const auto path = graph_folder_of(folder);
    if (!path) co_return Failed("api: unknown folder");
    std::expected<core::Json, std::string> answer;
    if (cursor) {
        if (!is_graph_cursor(*cursor)) co_return Failed("api: bad cursor");
        answer = co_await graph_get_json(services, account, *cursor, {});
    } else {
        FormPairs query;
        query.emplace_back("$top", std::to_string(kPageSize));
        query.emplace_back("$select",
                           "id,subject,from,toRecipients,receivedDateTime,isRead,hasAttachments,"
                           "webLink");
        if (!words.empty()) {
            query.emplace_back("$search", graph_search_phrase(words));
        } else {
            if (folder == "inbox")
                query.emplace_back("$filter", "inferenceClassification eq 'focused'");
            query.emplace_back("$skip", std::to_string(skip));
        }
        answer = co_await graph_get_json(services, account,
                                         graph_base() + "/me/mailFolders/" + *path + "/messages",
                                         std::move(query));
    }
    if (!answer) co_return Failed(std::move(answer.error()));

    std::vector<GraphItem> items;
    std::optional<std::string> next;
    if (answer->is_object()) {
        if (auto value = answer->find("value"); value != answer->end())
            items = graph_messages_to_items(*value, account);
        if (auto link = answer->find("@odata.nextLink"); link != answer->end() && link->is_string())
            next = link->get<std::string>();
    }
    register_page_items(account, items);
    std::ranges::stable_sort(
        items, [](const GraphItem& a, const GraphItem& b) { return a.item.date > b.item.date; });
    MailPage page;
    for (GraphItem& g : items) page.items.push_back(std::move(g.item));
    if (!page.items.empty()) page.next = std::move(next);
    co_return page;
}

}  // namespace

std::string normalize_search_words(std::string_view words) {
    std::string out;
    std::size_t count = 0;
    bool blank = false;
    for (std::size_t i = 0; i < words.size() && count < kSearchWordsLimit;) {
        const Char c = char_at(words, i);
        if (is_control(c.value) || is_white_space(c.value)) {
            blank = !out.empty();
        } else {
            if (blank) {
                out += ' ';
                blank = false;
                if (++count == kSearchWordsLimit) break;
            }
            append_char(out, words, i, c);
            ++count;
        }
        i += c.size;
    }
    return out;
}

std::vector<std::string> priority_senders(const settings::Settings& settings) {
    std::vector<std::string> out;
    if (!settings.priorityOn) return out;
    auto add = [&out](std::string_view entry) {
        if (out.size() >= kPrioritySendersLimit) return;
        auto value = cleaned_sender(entry);
        if (value && std::ranges::find(out, *value) == out.end()) out.push_back(std::move(*value));
    };
    for (const settings::PriorityPerson& person : settings.priorityPeople)
        for (const std::string& entry : person.mail) add(entry);
    for (const std::string& entry : settings.priorityDomains) add(entry);
    return out;
}

std::vector<std::string> primary_sender_addresses() {
    return priority_senders(settings::load_settings_with_recovery());
}

std::string primary_inbox_query(std::string_view base, std::span<const std::string> addresses) {
    if (addresses.empty()) return std::string(base);
    std::string widened = "{category:primary";
    for (const std::string& address : addresses) widened.append(" from:").append(address);
    widened += '}';
    constexpr std::string_view kPrimary = "category:primary";
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t found = base.find(kPrimary, at);
        if (found == std::string_view::npos) {
            out.append(base.substr(at));
            return out;
        }
        out.append(base.substr(at, found - at)).append(widened);
        at = found + kPrimary.size();
    }
}

asio::awaitable<std::expected<std::vector<std::uint32_t>, std::string>> imap_literal_search(
    ImapSession& session, std::string key, std::string text) {
    std::string command = "UID SEARCH CHARSET UTF-8 ";
    command.append(key).append(" {").append(std::to_string(text.size())).append("+}\r\n");
    command.append(text);
    co_return co_await search_uids(session, std::move(command));
}

asio::awaitable<std::expected<std::vector<std::uint32_t>, std::string>> imap_gmail_raw_search(
    ImapSession& session, std::string query) {
    co_return co_await imap_literal_search(session, "X-GM-RAW", query);
}

asio::awaitable<std::expected<std::vector<std::uint32_t>, std::string>>
imap_gmail_raw_search_quoted(ImapSession& session, std::string query) {
    auto quoted = imap_quote(query);
    if (!quoted) co_return Failed(std::move(quoted.error()));
    co_return co_await search_uids(session, "UID SEARCH X-GM-RAW " + *quoted);
}

std::expected<std::uint32_t, std::string> parse_gmail_cursor(std::string_view cursor) {
    std::string_view digits = cursor;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() ||
        !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) ||
        ec != std::errc() || end != digits.data() + digits.size())
        return Failed("api: bad cursor");
    return value;
}

PageChoice choose_page(std::span<const std::uint32_t> ascending,
                       std::optional<std::uint32_t> cursor, bool words, std::uint64_t skip) {
    std::vector<std::uint32_t> candidates(ascending.rbegin(), ascending.rend());
    if (cursor) {
        std::erase_if(candidates, [&](std::uint32_t uid) { return uid >= *cursor; });
    } else if (!words && skip > 0) {
        if (skip >= candidates.size())
            candidates.clear();
        else
            candidates.erase(candidates.begin(),
                             candidates.begin() + static_cast<std::ptrdiff_t>(skip));
    }
    PageChoice choice;
    const bool more = candidates.size() > kPageSize;
    candidates.resize(std::min(candidates.size(), kPageSize));
    if (more) choice.next = std::to_string(candidates.back());
    choice.uids = std::move(candidates);
    return choice;
}

core::Json to_json(const MailPage& page) {
    core::Json items = core::Json::array();
    for (const InboxItem& item : page.items) items.push_back(to_json(item));
    core::Json out = core::Json::object();
    out["items"] = std::move(items);
    out["next"] = page.next ? core::Json(*page.next) : core::Json(nullptr);
    return out;
}

std::vector<GraphItem> graph_messages_to_items(const core::Json& value, std::string_view account) {
    std::vector<GraphItem> out;
    if (!value.is_array()) return out;
    for (const core::Json& message : value)
        if (auto g = graph_message_item(message, account)) out.push_back(std::move(*g));
    return out;
}

bool is_graph_cursor(std::string_view cursor) {
    const std::string base = graph_base();
    if (!cursor.starts_with(base + "/")) return false;
    // Read as a browser would, the address must still name the base's server.
    auto link = core::url::parse(cursor);
    auto root = core::url::parse(base);
    return link && root && link->scheme == root->scheme && link->hostname() == root->hostname() &&
           link->port == root->port && link->username.empty() && link->password.empty();
}

asio::awaitable<std::expected<MailPage, std::string>> mail_page(
    MailServices& services, std::string account, std::string folder, std::string words,
    std::optional<std::string> cursor, std::uint64_t skip) {
    words = normalize_search_words(words);
    if (account_provider(account) == "outlook")
        co_return co_await outlook_page(services, std::move(account), std::move(folder),
                                        std::move(words), std::move(cursor), skip);
    co_return co_await gmail_page(services, std::move(account), std::move(folder), std::move(words),
                                  std::move(cursor), skip);
}

}  // namespace tovel::mail
