#pragma once
// The lower half of the IMAP client: a logged-in session, one command at a
// time under a fresh tag, whole responses (lines and literals) read under a
// size limit and time limits, and the untagged data turned into values.
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/connection.h"

namespace tovel::secrets {
class Secrets;
}
namespace tovel::settings {
class SettingsStore;
}

namespace tovel::mail {

inline constexpr std::uint64_t kImapAnswerLimit = 13 * 1'048'576;
inline constexpr std::chrono::milliseconds kImapLineLimit{30'000};

struct ImapOptions {
    Endpoint server = gmail_imap_endpoint();
    ConnectLimits connect;
    // Each line, and each literal from its start.
    std::chrono::milliseconds line_limit = kImapLineLimit;
};

struct ImapSession {
    MailConnection stream;
    std::uint64_t answer_limit = kImapAnswerLimit;
    std::uint32_t tag = 0;
    std::chrono::milliseconds line_limit = kImapLineLimit;
};

struct GmailCredentials {
    std::string address;
    std::string app_password;
};
// The account's address and stored app password; "reconnect" when either is missing.
std::expected<GmailCredentials, std::string> gmail_credentials(const settings::SettingsStore& store,
                                                               const secrets::Secrets& secrets,
                                                               std::string_view id);

// Connects to Gmail's IMAP server, reads the greeting and logs in (tag D1).
asio::awaitable<std::expected<ImapSession, std::string>> imap_connect(asio::thread_pool& blocking,
                                                                      std::string address,
                                                                      std::string app_password,
                                                                      ImapOptions options = {});

// Sends the command under the next tag and reads up to its tagged status;
// the untagged part as received, or an error text.
asio::awaitable<std::expected<std::string, std::string>> imap_read_response(ImapSession& session,
                                                                            std::string command);

// Appends one line, its line feed included, within the session's line limit;
// "offline" otherwise. The buffer may not grow past `max_bytes`.
asio::awaitable<std::expected<void, std::string>> imap_read_line(
    ImapSession& session, std::string& buffer, std::size_t max_bytes = kImapAnswerLimit);

// Raw access for a command that outlives one answer (IDLE): the next tag
// under the session's counter, bytes written as they are (nothing is
// buffered, so a write is also a flush), and one line read until a deadline,
// a deadline that passed (false) told apart from a closed or failed
// connection ("offline").
std::string imap_next_tag(ImapSession& session);
asio::awaitable<std::expected<void, std::string>> imap_write(ImapSession& session,
                                                             std::string_view bytes);
asio::awaitable<std::expected<bool, std::string>> imap_read_line_until(
    ImapSession& session, std::string& buffer, std::chrono::steady_clock::time_point deadline,
    std::size_t max_bytes = kImapAnswerLimit);

// "LOGOUT" with its result ignored; the caller then drops the session.
asio::awaitable<void> imap_logout(ImapSession& session);

// The text as an IMAP quoted string. A text holding CR, LF or NUL could end
// the command and start another, so it is refused with an "api: " text.
std::expected<std::string, std::string> imap_quote(std::string_view text);

// Each UID in decimal, joined with ",".
std::string imap_uid_set(std::span<const std::uint32_t> uids);

struct ImapValue {
    enum class Kind { atom, bytes, list };
    Kind kind = Kind::atom;
    std::string text;  // an atom's text or the bytes
    std::vector<ImapValue> items;

    static ImapValue atom(std::string t) { return {Kind::atom, std::move(t), {}}; }
    static ImapValue bytes(std::string b) { return {Kind::bytes, std::move(b), {}}; }
    static ImapValue list(std::vector<ImapValue> v) { return {Kind::list, {}, std::move(v)}; }
    bool operator==(const ImapValue&) const = default;
};

// One token at the cursor, which moves past it; nothing at the end or for
// a broken literal or list.
std::optional<ImapValue> imap_parse_value(std::string_view bytes, std::size_t& cursor);

// The values inside one untagged FETCH response's parentheses, in order.
using FetchRecord = std::vector<ImapValue>;
std::vector<FetchRecord> imap_fetch_records(std::string_view answer);

// The value of the first pair whose name (an atom, upper-cased) is the name;
// a name with "[" also matches by its beginning ("BODY[]" finds BODY[]<0>).
const ImapValue* find_fetch_item(const FetchRecord& record, std::string_view name);
std::optional<std::string> fetch_item_bytes(const FetchRecord& record, std::string_view name);
std::optional<std::string> fetch_item_text(const FetchRecord& record, std::string_view name);
std::optional<std::uint32_t> fetch_item_u32(const FetchRecord& record, std::string_view name);

// The UIDs of the "* SEARCH" lines, in the order found.
std::vector<std::uint32_t> imap_search_uids(std::string_view answer);

}  // namespace tovel::mail
