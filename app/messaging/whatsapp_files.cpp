#include "messaging/whatsapp_files.h"

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "ai/blocking.h"
#include "chat/attachment.h"
#include "core/base64.h"
#include "core/events.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/files.h"

namespace tovel::whatsapp {

namespace fs = std::filesystem;
using core::Json;

namespace {

// Ids of the pieces' files, unique for the program's run.
std::atomic<std::uint64_t> next_piece_id{1};

struct MimeRow {
    std::string_view ext;
    std::string_view mime;
};
constexpr std::array<MimeRow, 24> kMimes = {{
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"3gp", "video/3gpp"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"m4a", "audio/mp4"},
    {"wav", "audio/wav"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"zip", "application/zip"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
}};

bool is_text(const Json& j, std::string_view key) {
    return j.is_object() && j.contains(key) && j[std::string(key)].is_string();
}

// At most `n` characters of UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t count = 0; at < s.size() && count < n; ++count)
        at += core::utf8_char_at(s, at).length;
    return std::string(s.substr(0, at));
}

std::optional<std::string_view> header(const core::Invocation& inv, std::string_view name) {
    for (const auto& [key, value] : inv.headers)
        if (std::ranges::equal(key, name, [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
            }))
            return value;
    return std::nullopt;
}

std::unexpected<std::string> fail(std::string_view code) {
    return std::unexpected(std::string(code));
}

std::string piece_script(std::string_view id, std::size_t index, std::size_t count,
                         std::string_view text) {
    std::string script = "window.__tovelWa && window.__tovelWa.part(\"";
    script.reserve(script.size() + id.size() + text.size() + 48);
    script.append(id).append("\", ").append(std::to_string(index)).append(", ");
    script.append(std::to_string(count)).append(", \"").append(text).append("\")");
    return script;
}

asio::awaitable<void> timer_pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

std::string_view mime_for_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return kOctetStream;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& row : kMimes)
        if (row.ext == ext) return row.mime;
    return kOctetStream;
}

void mark_doc_if_large(Json& command, std::uint64_t size) {
    if (size > kAlwaysDocAbove) command["doc"] = true;
}

std::expected<Json, std::string> bytes_command(const core::Invocation& inv) {
    if (!inv.raw) return fail("noBytes");
    const auto meta = header(inv, "tovel-wa");
    if (!meta ||
        !std::ranges::all_of(*meta, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); }))
        return fail("noMeta");
    const auto text = core::decode_base64(*meta);
    if (!text) return fail("badMeta");
    const auto parsed = core::parse_json(*text);
    if (!parsed) return fail("badMeta");
    const Json& m = *parsed;
    const std::string chat =
        is_text(m, "chat") ? first_chars(m["chat"].get_ref<const std::string&>(), 120) : "";
    if (chat.empty()) return fail("noChat");
    Json command = Json::object();
    command["chat"] = chat;
    command["name"] = is_text(m, "name") ? first_chars(m["name"].get_ref<const std::string&>(), 200)
                                         : std::string(kFallbackName);
    std::string mime =
        is_text(m, "mime") ? first_chars(m["mime"].get_ref<const std::string&>(), 100) : "";
    command["mime"] = mime.find('/') != std::string::npos ? mime : std::string(kOctetStream);
    command["doc"] = !(m.contains("doc") && m["doc"].is_boolean() && !m["doc"].get<bool>());
    command["caption"] = is_text(m, "caption")
                             ? Json(first_chars(m["caption"].get_ref<const std::string&>(), 1000))
                             : Json();
    command["ptt"] = false;
    return command;
}

std::expected<PreparedSend, std::string> prepare_wa_media(SendRequest request) {
    Json& cmd = request.command;
    if (request.bytes) {
        cmd["do"] = "sendMedia";
        mark_doc_if_large(cmd, request.bytes->size());
        return PreparedSend{std::move(request.bytes), std::move(cmd)};
    }
    if (is_text(cmd, "do") && cmd["do"] == "sendFile") {
        if (!is_text(cmd, "path")) return fail("noPath");
        const std::string& path = cmd["path"].get_ref<const std::string&>();
        // Only a file of the inbox, named there directly: no folder, no link.
        auto file = chat::inbox_file({"", path});
        if (!file) return fail("noFile");
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(*file, ec);
        if (ec) return fail("noFile");
        if (size > kSendMax) return fail("tooBig");
        auto in = std::make_shared<std::ifstream>(*file, std::ios::binary);
        if (!*in) {
            const int error = errno;
            return std::unexpected(platform::files::os_error_text(
                std::error_code(error ? error : EIO, std::generic_category())));
        }
        const std::string last = fs::path(path).filename().string();
        const std::string name =
            !last.empty() && core::valid_utf8(last) ? last : std::string(kFallbackName);
        const std::string_view mime = mime_for_name(name);
        Json out = Json::object();
        out["do"] = "sendMedia";
        out["chat"] = cmd.contains("chat") ? cmd["chat"] : Json();
        out["caption"] = cmd.contains("caption") ? cmd["caption"] : Json();
        out["name"] = name;
        out["mime"] = mime;
        out["doc"] = !(mime.starts_with("image/") || mime.starts_with("video/"));
        mark_doc_if_large(out, size);
        return PreparedSend{WaFile{std::move(in), size}, std::move(out)};
    }
    // A big "sendMedia": its base64 text goes as it came, in pieces.
    if (!is_text(cmd, "data") || !is_base64_text(cmd["data"].get_ref<const std::string&>()))
        return fail("badData");
    std::string data = std::move(cmd["data"].get_ref<std::string&>());
    cmd.erase("data");
    return PreparedSend{std::move(data), std::move(cmd)};
}

std::shared_ptr<Sender> Sender::create(Parts parts) {
    if (!parts.pause) parts.pause = timer_pause;
    return std::shared_ptr<Sender>(new Sender(std::move(parts)));
}

void Sender::send(Json command) { start(SendRequest{std::move(command), nullptr}); }

core::Reply Sender::wa_send_bytes(const core::Invocation& inv) {
    auto command = bytes_command(inv);
    if (!command) return std::unexpected(command.error());
    if (!p_.enabled || !p_.enabled()) return std::unexpected(std::string("off"));
    if (inv.body.size() > kSendMax) return std::unexpected(std::string("tooBig"));
    start(SendRequest{std::move(*command), std::make_shared<const std::string>(inv.body)});
    return Json();
}

void Sender::start(SendRequest request) {
    asio::co_spawn(p_.executor, send_in_pieces(std::move(request)), asio::detached);
}

asio::awaitable<void> Sender::send_in_pieces(SendRequest request) {
    auto self = shared_from_this();  // the task keeps its sender
    // By reference: the frame holds the request while the pool works on it.
    auto prepared = co_await local_ai::on_blocking(
        p_.blocking, [&request] { return prepare_wa_media(std::move(request)); });
    std::expected<void, std::string> done;
    if (prepared)
        done = co_await hand_over(std::move(*prepared));
    else
        done = std::unexpected(std::move(prepared.error()));
    if (!done) report_send_failure(done.error());
    if (p_.finished) p_.finished();
}

asio::awaitable<std::expected<void, std::string>> Sender::hand_over(PreparedSend prepared) {
    if (!p_.window.exists()) co_return fail("noWindow");
    const std::string id = "f" + std::to_string(next_piece_id.fetch_add(1));
    std::size_t count = 1;
    if (const auto* file = std::get_if<WaFile>(&prepared.source))
        count = static_cast<std::size_t>((file->size + kBytePiece - 1) / kBytePiece);
    else if (const auto* bytes = std::get_if<WaBytes>(&prepared.source))
        count = ((*bytes)->size() + kBytePiece - 1) / kBytePiece;
    else
        count = (std::get<std::string>(prepared.source).size() + kTextPiece - 1) / kTextPiece;
    count = std::max<std::size_t>(count, 1);

    std::string raw;
    for (std::size_t i = 0; i < count; ++i) {
        std::string script;
        if (auto* file = std::get_if<WaFile>(&prepared.source)) {
            const std::uint64_t from = static_cast<std::uint64_t>(i) * kBytePiece;
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kBytePiece, file->size - from));
            raw.resize(n);
            if (n > 0) file->in->read(raw.data(), static_cast<std::streamsize>(n));
            if (n > 0 && static_cast<std::size_t>(file->in->gcount()) != n)
                co_return std::unexpected(std::string("api: the file ended before its size"));
            script = piece_script(id, i, count, core::encode_base64(raw));
        } else if (auto* bytes = std::get_if<WaBytes>(&prepared.source)) {
            const std::string_view all(**bytes);
            script = piece_script(
                id, i, count,
                core::encode_base64(all.substr(std::min(all.size(), i * kBytePiece), kBytePiece)));
        } else {
            const std::string_view all(std::get<std::string>(prepared.source));
            script = piece_script(id, i, count,
                                  all.substr(std::min(all.size(), i * kTextPiece), kTextPiece));
        }
        auto evaluated = p_.window.evaluate(std::move(script));
        if (!evaluated) co_return std::unexpected(evaluated.error());
        co_await p_.pause(kPieceGap);
    }
    raw.clear();
    raw.shrink_to_fit();
    prepared.source = std::string();  // the file closes, the body goes
    prepared.command["dataId"] = id;
    prepared.command["parts"] = count;
    auto sent = p_.window.evaluate("window.__tovelWa && window.__tovelWa.cmd(" +
                                   core::json_text(prepared.command) + ")");
    if (!sent) co_return std::unexpected(sent.error());
    co_return std::expected<void, std::string>{};
}

void Sender::report_send_failure(const std::string& error) {
    core::write_log("whatsapp: sendMedia failed (" + first_chars(error, 120) + ")");
    // The shape of the page's own "failed" message, so the island treats both alike.
    (void)core::emit_island(
        p_.host, "wa-failed",
        Json{{"state", "failed"}, {"what", "sendMedia"}, {"msg", ""}, {"error", error}});
}

std::vector<core::CommandSpec> send_command_rows(std::shared_ptr<Sender> sender) {
    return {{"wa_send_bytes", core::Runs::task,
             [sender](const core::Invocation& inv, core::Responder respond) {
                 respond(sender->wa_send_bytes(inv));
             }}};
}

}  // namespace tovel::whatsapp
