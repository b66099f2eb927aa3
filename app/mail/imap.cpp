#include "mail/imap.h"

#include <algorithm>
#include <charconv>

#include "core/secrets.h"
#include "mail/accounts.h"
#include "mail/text.h"
#include "settings/store.h"

namespace tovel::mail {

namespace {

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Char c = char_at(bytes, i);
        append_char(out, bytes, i, c);
        i += c.size;
    }
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// An unsigned decimal with an optional leading "+".
template <class T>
std::optional<T> read_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The size of the literal a line announces at its end ("{12}" or "{12+}").
std::optional<std::uint64_t> announced_literal(std::string_view line) {
    if (line.ends_with("\r\n"))
        line.remove_suffix(2);
    else if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (!line.ends_with('}')) return std::nullopt;
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos) return std::nullopt;
    return read_number<std::uint64_t>(line.substr(open + 1, line.size() - open - 2));
}

}  // namespace

std::expected<GmailCredentials, std::string> gmail_credentials(const settings::SettingsStore& store,
                                                               const secrets::Secrets& secrets,
                                                               std::string_view id) {
    std::string address = find_mail_account(store, id);
    auto password = secrets.read_secret(gmail_password_entry(id));
    if (address.empty() || !password) return std::unexpected(std::string("reconnect"));
    return GmailCredentials{std::move(address), std::move(*password)};
}

asio::awaitable<std::expected<void, std::string>> imap_read_line(ImapSession& session,
                                                                 std::string& buffer,
                                                                 std::size_t max_bytes) {
    co_return co_await session.stream.read_line(buffer, session.line_limit, max_bytes);
}

asio::awaitable<std::expected<ImapSession, std::string>> imap_connect(asio::thread_pool& blocking,
                                                                      std::string address,
                                                                      std::string app_password,
                                                                      ImapOptions options) {
    using Result = std::expected<ImapSession, std::string>;
    auto login_address = imap_quote(address);
    if (!login_address) co_return Result(std::unexpect, std::move(login_address.error()));
    auto login_password = imap_quote(app_password);
    if (!login_password) co_return Result(std::unexpect, "badPassword");

    auto stream = co_await mail_tls_connect(blocking, options.server.host, options.server.port,
                                            options.connect);
    if (!stream) co_return Result(std::unexpect, std::move(stream.error()));
    ImapSession session{std::move(*stream), kImapAnswerLimit, 0, options.line_limit};
    std::string greeting;
    if (auto read = co_await imap_read_line(session, greeting); !read)
        co_return Result(std::unexpect, std::move(read.error()));
    if (!greeting.starts_with("* OK"))
        co_return Result(std::unexpect, "api: " + std::string(trim(lossy_utf8(greeting))));

    auto login =
        co_await imap_read_response(session, "LOGIN " + *login_address + " " + *login_password);
    if (!login) {
        if (login.error().starts_with("api: ")) co_return Result(std::unexpect, "badPassword");
        co_return Result(std::unexpect, std::move(login.error()));
    }
    co_return session;
}

std::string imap_next_tag(ImapSession& session) {
    ++session.tag;
    // Appended, not added up: GCC 12 optimising takes "D" + the number for an
    // overlapping copy and stops the release build.
    std::string tag = "D";
    tag.append(std::to_string(session.tag));
    return tag;
}

asio::awaitable<std::expected<void, std::string>> imap_write(ImapSession& session,
                                                             std::string_view bytes) {
    co_return co_await session.stream.write(bytes);
}

asio::awaitable<std::expected<bool, std::string>> imap_read_line_until(
    ImapSession& session, std::string& buffer, std::chrono::steady_clock::time_point deadline,
    std::size_t max_bytes) {
    co_return co_await session.stream.read_line_until(buffer, deadline, max_bytes);
}

asio::awaitable<std::expected<std::string, std::string>> imap_read_response(ImapSession& session,
                                                                            std::string command) {
    using Result = std::expected<std::string, std::string>;
    const std::string tag = imap_next_tag(session);
    std::string request;
    request.reserve(tag.size() + command.size() + 3);
    request.append(tag).append(" ").append(command).append("\r\n");
    if (auto written = co_await session.stream.write(request); !written)
        co_return Result(std::unexpect, std::move(written.error()));

    std::string answer;
    const std::uint64_t limit = session.answer_limit;
    for (;;) {
        // One logical line: a line, and for each literal it announces the
        // literal's bytes and the line after them.
        std::string line;
        for (;;) {
            // Every byte counts against the limit as it arrives, so a line
            // without end cannot grow without bound.
            const std::size_t room = answer.size() < limit ? limit - answer.size() : 0;
            if (auto read = co_await imap_read_line(session, line, room); !read)
                co_return Result(std::unexpect, std::move(read.error()));
            auto literal = announced_literal(line);
            if (!literal) break;
            if (answer.size() + line.size() + *literal > limit)
                co_return Result(std::unexpect, "api: answer too large");
            if (auto read = co_await session.stream.read_exact(line, *literal, session.line_limit);
                !read)
                co_return Result(std::unexpect, std::move(read.error()));
        }
        if (line.starts_with(tag + " ")) {
            const std::string status(trim(lossy_utf8(std::string_view(line).substr(tag.size()))));
            if (status.starts_with("OK")) co_return answer;
            co_return Result(std::unexpect, "api: " + status);
        }
        // The first line taken whole: a single large record is not copied again.
        if (answer.empty())
            answer = std::move(line);
        else
            answer += line;
    }
}

asio::awaitable<void> imap_logout(ImapSession& session) {
    (void)co_await imap_read_response(session, "LOGOUT");
}

std::expected<std::string, std::string> imap_quote(std::string_view text) {
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return std::unexpected(std::string("api: text with a line break or NUL cannot be sent"));
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string imap_uid_set(std::span<const std::uint32_t> uids) {
    std::string out;
    for (std::uint32_t uid : uids) {
        if (!out.empty()) out += ',';
        out += std::to_string(uid);
    }
    return out;
}

std::optional<ImapValue> imap_parse_value(std::string_view in, std::size_t& at) {
    for (;;) {
        while (at < in.size() && in[at] == ' ') ++at;
        if (at >= in.size()) return std::nullopt;
        const char first = in[at];
        if (first == '"') {
            std::string bytes;
            ++at;
            while (at < in.size() && in[at] != '"') {
                if (in[at] == '\\' && at + 1 < in.size()) ++at;
                bytes += in[at++];
            }
            if (at < in.size()) ++at;  // the closing quote
            return ImapValue::bytes(std::move(bytes));
        }
        if (first == '(') {
            ++at;
            std::vector<ImapValue> items;
            for (;;) {
                while (at < in.size() && (in[at] == ' ' || in[at] == '\r' || in[at] == '\n')) ++at;
                if (at >= in.size()) return std::nullopt;
                if (in[at] == ')') {
                    ++at;
                    return ImapValue::list(std::move(items));
                }
                auto item = imap_parse_value(in, at);
                if (!item) return std::nullopt;
                items.push_back(std::move(*item));
            }
        }
        if (first == '{') {
            const std::size_t close = in.find('}', at);
            if (close == std::string_view::npos) return std::nullopt;
            auto size = read_number<std::uint64_t>(in.substr(at + 1, close - at - 1));
            if (!size) return std::nullopt;
            at = close + 1;
            if (in.size() - at >= 2 && in.substr(at, 2) == "\r\n")
                at += 2;
            else if (at < in.size() && in[at] == '\n')
                ++at;
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(*size, in.size() - at));
            std::string bytes(in.substr(at, n));
            at += n;
            return ImapValue::bytes(std::move(bytes));
        }
        // An atom; delimiters inside square brackets belong to it.
        const std::size_t start = at;
        int depth = 0;
        while (at < in.size()) {
            const char c = in[at];
            if (c == '[') {
                ++depth;
            } else if (c == ']') {
                --depth;
            } else if (depth <= 0 && (c == ' ' || c == '\r' || c == '\n' || c == '(' || c == ')')) {
                break;
            }
            ++at;
        }
        if (at == start) {
            ++at;  // a stray delimiter
            continue;
        }
        std::string text = lossy_utf8(in.substr(start, at - start));
        if (ascii_upper(text) == "NIL") return ImapValue::bytes({});
        return ImapValue::atom(std::move(text));
    }
}

std::vector<FetchRecord> imap_fetch_records(std::string_view answer) {
    std::vector<FetchRecord> records;
    std::size_t at = 0;
    while (at < answer.size()) {
        std::string_view rest = answer.substr(at);
        if (rest.starts_with("* ")) {
            std::size_t digits = 2;
            while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
            if (rest.substr(digits).starts_with(" FETCH (")) {
                std::size_t cursor = at + digits + 7;  // at the "("
                auto value = imap_parse_value(answer, cursor);
                if (value && value->kind == ImapValue::Kind::list)
                    records.push_back(std::move(value->items));
                if (cursor <= at) cursor = at + 1;
                at = cursor;
                continue;
            }
        }
        const std::size_t end = answer.find('\n', at);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return records;
}

const ImapValue* find_fetch_item(const FetchRecord& record, std::string_view name) {
    const bool by_prefix = name.find('[') != std::string_view::npos;
    for (std::size_t i = 0; i + 1 < record.size(); i += 2) {
        const ImapValue& key = record[i];
        if (key.kind != ImapValue::Kind::atom) continue;
        const std::string upper = ascii_upper(key.text);
        if (by_prefix ? std::string_view(upper).starts_with(name) : upper == name)
            return &record[i + 1];
    }
    return nullptr;
}

std::optional<std::string> fetch_item_bytes(const FetchRecord& record, std::string_view name) {
    const ImapValue* value = find_fetch_item(record, name);
    if (!value || value->kind == ImapValue::Kind::list) return std::nullopt;
    return value->text;
}

std::optional<std::string> fetch_item_text(const FetchRecord& record, std::string_view name) {
    auto bytes = fetch_item_bytes(record, name);
    if (!bytes) return std::nullopt;
    return lossy_utf8(*bytes);
}

std::optional<std::uint32_t> fetch_item_u32(const FetchRecord& record, std::string_view name) {
    auto text = fetch_item_text(record, name);
    if (!text) return std::nullopt;
    return read_number<std::uint32_t>(trim(*text));
}

std::vector<std::uint32_t> imap_search_uids(std::string_view answer) {
    std::vector<std::uint32_t> uids;
    const std::string text = lossy_utf8(answer);
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with("* SEARCH")) continue;
        line.remove_prefix(8);
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            const std::size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
            if (i > start)
                if (auto uid = read_number<std::uint32_t>(line.substr(start, i - start)))
                    uids.push_back(*uid);
        }
    }
    return uids;
}

}  // namespace tovel::mail
