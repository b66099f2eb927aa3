#include "island/inbox.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cctype>
#include <system_error>

#include "core/dispatch.h"
#include "core/http.h"
#include "core/log.h"
#include "core/text.h"
#include "core/url.h"
#include "core/utf8.h"
#include "platform/files.h"

namespace tovel::island {

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

constexpr std::string_view kFallbackFileName = "file";

std::string too_large() { return core::tr("Arquivo grande demais para o chat (até 32 MB)."); }

std::string cannot_copy(const std::error_code& ec) {
    const std::string error = files::os_error_text(ec);
    return core::tr("cannot copy: {error}", {{"error", error}});
}

// Whether valid UTF-8 text is nothing but Unicode white space.
bool blank(std::string_view text) {
    return std::ranges::all_of(core::decode_valid_utf8(text), core::is_white_space);
}

std::optional<std::string_view> header(const core::Invocation& inv, std::string_view name) {
    for (const auto& [key, value] : inv.headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            return value;
    }
    return std::nullopt;
}

std::expected<void, std::string> make_folders() {
    for (const fs::path& dir : {core::local_dir(), core::inbox_dir()})
        if (auto ec = files::create_dirs(dir)) return std::unexpected(files::os_error_text(ec));
    return {};
}

// Gives the finished temporary file the first free form of `name`; the
// temporary file is gone afterwards either way.
std::expected<fs::path, std::string> store(const fs::path& temp, const fs::path& dir,
                                           std::string_view name) {
    std::error_code last = std::make_error_code(std::errc::file_exists);
    for (int n = 1; n <= kMaxNameNumber; ++n) {
        const fs::path target = dir / numbered_name(name, n);
        last = files::rename_new(temp, target);
        if (!last) return target;
        if (last != std::errc::file_exists) break;
    }
    (void)files::remove(temp);
    return std::unexpected(cannot_copy(last));
}

}  // namespace

core::Json IngestResult::json() const {
    return core::Json{{"name", name}, {"path", path.string()}, {"size", size}};
}

std::string last_component(std::string_view name) {
    const size_t cut = name.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

std::string header_file_name(std::optional<std::string_view> header) {
    const bool printable = header && std::all_of(header->begin(), header->end(), [](char c) {
                               return c == '\t' || (c >= 0x20 && c <= 0x7E);
                           });
    if (!printable) return std::string(kDefaultFileName);
    const std::string name = last_component(core::http::decode_utf8_lossy(core::url::percent_decode(*header)));
    if (name.empty() || name == "." || name == ".." || blank(name))
        return std::string(kDefaultFileName);
    return name;
}

std::string plain_file_name(std::string_view name) {
    auto hidden = [](char32_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x180E ||
               (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
               (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
    };
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const auto seq = core::utf8_sequence(name, i);
        if (seq.size == 0 || seq.valid != seq.size) {  // not UTF-8: kept as it came
            out.push_back(name[i++]);
            continue;
        }
        const auto lead = static_cast<unsigned char>(name[i]);
        char32_t c = seq.size == 1   ? lead
                     : seq.size == 2 ? lead & 0x1F
                     : seq.size == 3 ? lead & 0x0F
                                     : lead & 0x07;
        for (size_t k = 1; k < seq.size; ++k) c = (c << 6) | (name[i + k] & 0x3F);
        if (hidden(c))
            out.push_back('_');
        else
            out.append(name.substr(i, seq.size));
        i += seq.size;
    }
    return out;
}

std::string numbered_name(std::string_view name, int n) {
    if (n <= 1) return std::string(name);
    const fs::path p{std::string(name)};
    return p.stem().string() + " (" + std::to_string(n) + ")" + p.extension().string();
}

Inbox::Inbox(Clock now) : now_(std::move(now)) {}

std::chrono::system_clock::time_point Inbox::now() const {
    return now_ ? now_() : std::chrono::system_clock::now();
}

std::expected<IngestResult, std::string> Inbox::ingest_file(std::string_view path,
                                                            const Progress& progress) {
    std::error_code ec;
    fs::file_status status;
    std::uintmax_t size = 0;
    // A NUL would end the path early for the system, which would then read another file.
    if (path.find('\0') != std::string_view::npos) {
        ec = std::make_error_code(std::errc::invalid_argument);
    } else {
        status = fs::status(fs::path(std::string(path)), ec);
        if (!ec && fs::is_regular_file(status))
            size = fs::file_size(fs::path(std::string(path)), ec);
    }
    if (ec) {
        const std::string error = files::os_error_text(ec);
        const std::string shown(path);
        return std::unexpected(
            core::tr("cannot read {path}: {error}", {{"error", error}, {"path", shown}}));
    }
    if (fs::is_directory(status)) return std::unexpected(core::tr("Folders can't be dropped yet."));
    if (size > kMaxIngestBytes) return std::unexpected(too_large());
    if (auto made = make_folders(); !made) return std::unexpected(made.error());

    std::string name = plain_file_name(core::http::decode_utf8_lossy(last_component(path)));
    if (name.empty()) name = kFallbackFileName;
    const fs::path dir = core::inbox_dir();
    files::CopyWatch watch{kMaxIngestBytes, {}};
    if (progress) watch.progress = [&](std::uintmax_t copied) { progress(copied, size); };
    auto temp = files::copy_temp(fs::path(std::string(path)), dir, ec, watch);
    // A file that grew past the bound while it was copied.
    if (!temp && ec == std::errc::file_too_large) return std::unexpected(too_large());
    if (!temp) return std::unexpected(cannot_copy(ec));
    auto target = store(*temp, dir, name);
    if (!target) return std::unexpected(target.error());
    sweep();
    return IngestResult{std::move(name), std::move(*target), size};
}

std::expected<IngestResult, std::string> Inbox::ingest_bytes(
    std::string_view body, std::optional<std::string_view> name_header) {
    std::string name = plain_file_name(header_file_name(name_header));
    if (body.size() > kMaxIngestBytes) return std::unexpected(too_large());
    if (auto made = make_folders(); !made) return std::unexpected(made.error());
    const fs::path dir = core::inbox_dir();
    std::error_code ec;
    auto temp = files::write_temp(dir, body, ec);
    if (!temp) return std::unexpected(cannot_copy(ec));
    auto target = store(*temp, dir, name);
    if (!target) return std::unexpected(target.error());
    sweep();
    return IngestResult{std::move(name), std::move(*target), body.size()};
}

void Inbox::sweep() {
    std::error_code ec;
    auto entries = files::list_dir(core::inbox_dir(), ec);
    if (!entries) return;
    const auto now = this->now();
    for (const auto& entry : *entries) {
        const auto written = entry.last_write_time(ec);
        if (ec) continue;
        if (now - std::chrono::file_clock::to_sys(written) > kInboxKeep)
            (void)files::remove(entry.path());
    }
}

std::vector<core::CommandSpec> inbox_command_rows(InboxRowParts parts) {
    auto inbox = parts.inbox;
    return {
        {"ingest_file", core::Runs::task,
         [parts](const core::Invocation& inv, core::Responder respond) {
             auto path = core::arg<std::string>(inv, "path");
             if (!path) return respond(std::unexpected(path.error()));
             // A page names only a file the user dropped, and each drop once.
             if (!parts.paths || !parts.paths->take_dropped(*path))
                 return respond(std::unexpected(
                     core::tr("Only a file dropped on the island can be taken in.")));
             asio::post(parts.blocking, [parts, path = std::move(*path),
                                         respond = std::move(respond)] {
                 // Each piece of 1 MiB is told; at most 32 events a copy.
                 auto told = [&](std::uintmax_t copied, std::uintmax_t total) {
                     if (parts.emit)
                         parts.emit(
                             kIngestProgressEvent,
                             core::Json{{"path", path}, {"copied", copied}, {"total", total}});
                 };
                 auto stored = parts.inbox->ingest_file(path, told);
                 respond(stored ? core::Reply(stored->json()) : std::unexpected(stored.error()));
             });
         }},
        {"ingest_bytes", core::Runs::main,
         [inbox](const core::Invocation& inv, core::Responder respond) {
             if (!inv.raw) return respond(std::unexpected(core::tr("expected the file's bytes")));
             auto stored = inbox->ingest_bytes(inv.body, header(inv, "name"));
             respond(stored ? core::Reply(stored->json()) : std::unexpected(stored.error()));
         }},
    };
}

}  // namespace tovel::island
