#include "core/daily.h"

#include <cstdint>
#include <system_error>

#include "core/json.h"
#include "core/log.h"
#include "core/store.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/session.h"

namespace tovel::core::daily {

namespace {

std::optional<std::int64_t> as_key(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    return std::nullopt;
}

}  // namespace

std::int64_t session_key(platform::Session& session) {
    if (auto logon = session.logon_time(); logon && *logon > 0) return *logon;
    const platform::LocalTime t = platform::local_now();
    return std::int64_t(t.year) * 10'000 + t.month * 100 + t.day;
}

std::filesystem::path daily_path() { return local_dir() / "daily.json"; }

std::optional<std::int64_t> read_seen(std::string_view text) {
    DuplicateKeySet repeated;
    auto doc = parse_json(text, repeated);
    if (!doc) return std::nullopt;
    if (doc->is_array()) {
        if (doc->size() != 1) return std::nullopt;
        return as_key((*doc)[0]);
    }
    if (!doc->is_object() || repeated.contains(*doc, "session")) return std::nullopt;
    auto it = doc->find("session");
    if (it == doc->end()) return std::nullopt;
    return as_key(*it);
}

bool daily_due(platform::Session& session) {
    std::int64_t stored = 0;
    std::error_code ec;
    if (auto bytes = platform::files::read_all(daily_path(), ec))
        if (auto seen = read_seen(*bytes)) stored = *seen;
    const std::int64_t key = session_key(session);
    // Unsigned arithmetic: the distance between any two keys fits there.
    const std::uint64_t distance = key >= stored ? std::uint64_t(key) - std::uint64_t(stored)
                                                 : std::uint64_t(stored) - std::uint64_t(key);
    return distance >= 6;
}

std::optional<std::string> daily_mark_shown(platform::Session& session) {
    return write_json_file(daily_path(), json_text(Json{{"session", session_key(session)}}));
}

std::vector<CommandSpec> command_rows(platform::Session& session) {
    std::vector<CommandSpec> rows;
    rows.push_back({"daily_due", Runs::main, [&session](const Invocation&, Responder answer) {
                        answer(Json(daily_due(session)));
                    }});
    rows.push_back(
        {"daily_mark_shown", Runs::main, [&session](const Invocation&, Responder answer) {
             if (auto error = daily_mark_shown(session)) return answer(std::unexpected(*error));
             answer(nullptr);
         }});
    return rows;
}

}  // namespace tovel::core::daily
