#include "mail/folders.h"

#include <algorithm>
#include <charconv>

#include "core/http.h"
#include "mail/mime.h"
#include "mail/text.h"

namespace tovel::mail {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Each backslash followed by `second` becomes `second`, left to right.
std::string unescape_pairs(std::string_view text, char second) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == second) ++i;
        out += text[i];
    }
    return out;
}

// The mailbox name after a LIST line's flags: the delimiter (quoted or NIL)
// skipped, then the name, quoted or as it stands.
std::string list_name(std::string_view rest) {
    rest = trim(rest);
    if (rest.starts_with('"')) {
        const std::size_t close = rest.find('"', 1);
        if (close == std::string_view::npos) return {};
        rest.remove_prefix(close + 1);
    } else {
        const std::size_t space = rest.find(' ');
        if (space == std::string_view::npos) return {};
        rest.remove_prefix(space + 1);
    }
    rest = trim(rest);
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
        return unescape_pairs(unescape_pairs(rest.substr(1, rest.size() - 2), '"'), '\\');
    }
    return std::string(rest);
}

std::string to_name(const mime::HeaderMap& headers) {
    const std::string to = mime::header_value(headers, "to");
    const auto addresses = mime::parse_address_list(to);
    if (addresses.empty()) return {};
    const auto first = mime::parse_mailbox(std::string_view(to).substr(0, to.find(',')));
    std::string name(trim(first.name));
    if (name.empty()) name = addresses.front();
    if (addresses.size() > 1) name += " +" + std::to_string(addresses.size() - 1);
    return name;
}

bool has_seen_flag(const FetchRecord& record) {
    const ImapValue* flags = find_fetch_item(record, "FLAGS");
    if (!flags || flags->kind != ImapValue::Kind::list) return false;
    return std::ranges::any_of(flags->items, [](const ImapValue& v) {
        return v.kind == ImapValue::Kind::atom && equals_ignoring_case(v.text, "\\Seen");
    });
}

}  // namespace

std::string_view special_use_flag(std::string_view folder) {
    if (folder == "sent") return "\\Sent";
    if (folder == "drafts") return "\\Drafts";
    if (folder == "spam") return "\\Junk";
    return {};
}

std::expected<std::string, std::string> mailbox_with_flag(std::string_view list_answer,
                                                          std::string_view flag) {
    const std::string text = core::http::decode_utf8_lossy(list_answer);
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        constexpr std::string_view kStart = "* LIST (";
        if (!line.starts_with(kStart)) continue;
        line.remove_prefix(kStart.size());
        const std::size_t close = line.find(')');
        if (close == std::string_view::npos) break;
        std::string_view flags = line.substr(0, close);
        bool found = false;
        while (!flags.empty() && !found) {
            flags = flags.substr(std::min(flags.find_first_not_of(" \t"), flags.size()));
            const std::size_t word = std::min(flags.find_first_of(" \t"), flags.size());
            found = word > 0 && equals_ignoring_case(flags.substr(0, word), flag);
            flags.remove_prefix(word);
        }
        if (found) return list_name(line.substr(close + 1));
    }
    return std::unexpected(std::string("api: folder not found"));
}

asio::awaitable<std::expected<std::string, std::string>> imap_select_folder(ImapSession& session,
                                                                            std::string folder,
                                                                            bool read_write) {
    using Result = std::expected<std::string, std::string>;
    const std::string_view flag = special_use_flag(folder);
    std::string mailbox = "INBOX";
    if (!flag.empty()) {
        auto list = co_await imap_read_response(session, "LIST \"\" \"*\"");
        if (!list) co_return Result(std::unexpect, std::move(list.error()));
        auto name = mailbox_with_flag(*list, flag);
        if (!name) co_return Result(std::unexpect, std::move(name.error()));
        mailbox = std::move(*name);
    }
    auto quoted = imap_quote(mailbox);
    if (!quoted) co_return Result(std::unexpect, std::move(quoted.error()));
    co_return co_await imap_read_response(session, (read_write ? "SELECT " : "EXAMINE ") + *quoted);
}

std::uint32_t imap_uidvalidity(std::string_view answer) {
    const std::string text = core::http::decode_utf8_lossy(answer);
    constexpr std::string_view kMarker = "[UIDVALIDITY ";
    const std::size_t at = text.find(kMarker);
    if (at == std::string::npos) return 0;
    std::string_view rest = std::string_view(text).substr(at + kMarker.size());
    rest = trim(rest.substr(0, rest.find(']')));
    if (rest.starts_with('+')) rest.remove_prefix(1);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) return 0;
    return value;
}

std::vector<std::uint32_t> newest_uids(std::span<const std::uint32_t> sorted, std::size_t n) {
    const std::size_t take = std::min(n, sorted.size());
    return {sorted.rbegin(), sorted.rbegin() + static_cast<std::ptrdiff_t>(take)};
}

std::vector<InboxItem> inbox_items(std::string_view fetch_answer, std::string_view account) {
    std::vector<InboxItem> items;
    for (const FetchRecord& record : imap_fetch_records(fetch_answer)) {
        const auto uid = fetch_item_u32(record, "UID");
        if (!uid) continue;
        const auto header = fetch_item_bytes(record, "BODY[HEADER.FIELDS");
        const mime::HeaderMap headers =
            header ? mime::parse_header_block(*header) : mime::HeaderMap{};
        const auto from = mime::parse_mailbox(mime::header_value(headers, "from"));
        const auto arrived = fetch_item_text(record, "INTERNALDATE");
        InboxItem item;
        item.account = std::string(account);
        item.uid = *uid;
        item.fromName = from.name;
        item.fromAddress = from.address;
        item.subject = mime::decode_header_text(mime::header_value(headers, "subject"));
        item.date = arrived ? mime::parse_internal_date(*arrived).value_or(0) : 0;
        item.unread = !has_seen_flag(record);
        item.toName = to_name(headers);
        items.push_back(std::move(item));
    }
    std::ranges::stable_sort(
        items, [](const InboxItem& a, const InboxItem& b) { return a.date > b.date; });
    return items;
}

asio::awaitable<std::expected<std::vector<InboxItem>, std::string>> imap_fetch_headers(
    ImapSession& session, std::string account, std::vector<std::uint32_t> uids) {
    using Result = std::expected<std::vector<InboxItem>, std::string>;
    if (uids.empty()) co_return std::vector<InboxItem>{};
    auto answer = co_await imap_read_response(
        session, "UID FETCH " + imap_uid_set(uids) +
                     " (UID FLAGS INTERNALDATE BODY.PEEK[HEADER.FIELDS (FROM TO SUBJECT)])");
    if (!answer) co_return Result(std::unexpect, std::move(answer.error()));
    co_return inbox_items(*answer, account);
}

asio::awaitable<std::expected<InboxSnapshot, std::string>> imap_list_folder(ImapSession& session,
                                                                            std::string account,
                                                                            std::string folder) {
    using Result = std::expected<InboxSnapshot, std::string>;
    auto all = co_await imap_read_response(session, "UID SEARCH ALL");
    if (!all) co_return Result(std::unexpect, std::move(all.error()));
    std::vector<std::uint32_t> uids = imap_search_uids(*all);
    std::ranges::sort(uids);
    std::uint64_t total = 0;
    if (folder == "spam") {
        auto unseen = co_await imap_read_response(session, "UID SEARCH UNSEEN");
        if (!unseen) co_return Result(std::unexpect, std::move(unseen.error()));
        total = imap_search_uids(*unseen).size();
    }
    auto items = co_await imap_fetch_headers(session, account, newest_uids(uids, kFolderListing));
    if (!items) co_return Result(std::unexpect, std::move(items.error()));
    InboxSnapshot snapshot;
    snapshot.account = std::move(account);
    snapshot.folder = std::move(folder);
    snapshot.status = "ok";
    snapshot.items = std::move(*items);
    snapshot.total = total;
    co_return snapshot;
}

}  // namespace tovel::mail
