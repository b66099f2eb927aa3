#include "pc/pc_documents.h"

#include <sys/stat.h>
#include <unicode/ustring.h>

#include <array>
#include <asio/post.hpp>
#include <exception>
#include <filesystem>
#include <utility>

#include "chat/common.h"
#include "core/dispatch.h"
#include "core/http.h"
#include "core/text.h"
#include "core/utf8.h"
#include "pc/names.h"
#include "pc/paths.h"
#include "pc/sensitive.h"
#include "platform/files.h"

namespace tovel::pc {

namespace fs = std::filesystem;
namespace files = platform::files;
using core::Json;

namespace {

constexpr std::size_t kNameLimit = 80;
constexpr std::size_t kNameWords = 6;
constexpr int kLastNumber = 999;

// The words of the text, split at white space.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (std::size_t at = 0; at < text.size();) {
        const Char ch = next_char(text, at);
        if (ch.valid && core::is_white_space(ch.code)) {
            if (!word.empty()) out.push_back(std::move(word));
            word.clear();
        } else {
            word.append(text.substr(at, ch.size));
        }
        at += ch.size;
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

std::string joined(const std::vector<std::string>& list, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < list.size() && i < limit; ++i) {
        if (i > 0) out.push_back(' ');
        out += list[i];
    }
    return out;
}

std::string_view trimmed(std::string_view text) { return trim_blanks(text); }

// Unicode's full upper-case mapping of the first character (ß gives "SS").
std::string upper_first(const std::string& text) {
    if (text.empty()) return text;
    const Char first = next_char(text, 0);
    if (!first.valid) return text;
    UChar in[2];
    int32_t in_length = 0;
    U16_APPEND_UNSAFE(in, in_length, first.code);
    UChar out[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToUpper(out, 8, in, in_length, "", &status);
    if (U_FAILURE(status) || length <= 0 || length > 8) return text;
    std::string upper;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(out, i, length, c);
        core::append_utf8(upper, static_cast<char32_t>(c));
    }
    return upper + text.substr(first.size);
}

// The line as XML text. Control characters XML 1.0 does not allow are
// dropped: Word readers refuse a document holding one.
std::string escaped(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') continue;
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::vector<std::string_view> lines_of(std::string_view text, std::string& normalized) {
    normalized.clear();
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        normalized.push_back(text[i]);
    }
    std::vector<std::string_view> out;
    std::string_view rest = normalized;
    for (;;) {
        const std::size_t end = rest.find('\n');
        out.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return out;
}

void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

constexpr std::string_view kDeclaration =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

std::string content_types() {
    return std::string(kDeclaration) +
           R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
           R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           R"(<Default Extension="xml" ContentType="application/xml"/>)"
           R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
           R"(</Types>)";
}

std::string relationships() {
    return std::string(kDeclaration) +
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
           R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
           R"(</Relationships>)";
}

std::string document(std::string_view text) {
    std::string out(kDeclaration);
    out += R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)";
    out += "<w:body>";
    std::string normalized;
    for (std::string_view line : lines_of(text, normalized)) {
        if (line.empty()) {
            out += "<w:p/>";
            continue;
        }
        out += R"(<w:p><w:r><w:t xml:space="preserve">)";
        out += escaped(line);
        out += "</w:t></w:r></w:p>";
    }
    out += "<w:sectPr/></w:body></w:document>";
    return out;
}

std::string text_of(const fs::path& path) { return core::http::decode_utf8_lossy(path.string()); }

struct NameParts {
    std::string stem;
    std::string extension;
};

bool extension_like(std::string_view part) {
    if (part.empty() || part.size() > 5) return false;
    for (char c : part)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

NameParts name_parts(std::string_view text, const std::optional<std::string>& name, bool word) {
    const std::string fallback = word ? "docx" : "txt";
    if (name) {
        const std::string cleaned = clean_file_name(*name);
        if (!cleaned.empty()) {
            const std::size_t dot = cleaned.rfind('.');
            if (dot != std::string::npos && dot != 0 && extension_like(cleaned.substr(dot + 1)))
                return {cleaned.substr(0, dot), cleaned.substr(dot + 1)};
            return {cleaned, fallback};
        }
    }
    std::string normalized;
    std::string_view first;
    for (std::string_view line : lines_of(text, normalized))
        if (!trimmed(line).empty()) {
            first = trimmed(line);
            break;
        }
    first = first.substr(0, first.find_first_of(":.!?;"));
    const std::string stem = clean_file_name(joined(words(trimmed(first)), kNameWords));
    return {stem.empty() ? "Texto" : upper_first(stem), fallback};
}

// The Portuguese names of the known folders, whatever the interface language.
std::string display_folder(const fs::path& folder) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNames{{
        {"music", "Músicas"},
        {"videos", "Vídeos"},
        {"desktop", "Área de Trabalho"},
        {"pictures", "Imagens"},
        {"documents", "Documentos"},
        {"downloads", "Downloads"},
    }};
    std::optional<std::string_view> found;
    int matches = 0;
    for (const auto& [key, path] : known_user_folders()) {
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(path, ec);
        if (path != folder && (ec || real != folder)) continue;
        ++matches;
        for (const auto& [known, shown] : kNames)
            if (known == key) found = shown;
    }
    if (matches == 1 && found) return std::string(*found);
    if (folder.has_filename()) return text_of(folder.filename());
    return text_of(folder);
}

std::string fs_error(const fs::path& path, const std::error_code& ec) {
    return text_of(path) + ": " + files::os_error_text(ec);
}

// The finished bytes under the first free name: written whole under a
// temporary name first, then given a name nothing stands at, so a name taken
// meanwhile moves on to the next number and a failed write leaves nothing.
std::expected<fs::path, std::string> write_new(const fs::path& folder, const NameParts& parts,
                                               std::string_view bytes) {
    auto candidate = [&](int n) {
        const std::string name =
            n == 1 ? parts.stem + "." + parts.extension
                   : parts.stem + " (" + std::to_string(n) + ")." + parts.extension;
        return folder / name;
    };
    std::error_code ec;
    auto temp = files::write_temp(folder, bytes, ec);
    if (!temp) return std::unexpected(fs_error(candidate(1), ec));
    for (int n = 1; n <= kLastNumber; ++n) {
        const fs::path path = candidate(n);
        const std::error_code named = files::rename_new(*temp, path);
        if (!named) return path;
        if (named != std::errc::file_exists) {
            (void)files::remove(*temp);
            return std::unexpected(fs_error(path, named));
        }
    }
    (void)files::remove(*temp);
    const std::string first = text_of(candidate(1).filename());
    const std::string last = text_of(candidate(kLastNumber).filename());
    return std::unexpected(core::tr("Every name from {first} to {last} is taken.",
                                    {{"first", first}, {"last", last}}));
}

}  // namespace

std::string clean_file_name(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Char ch = next_char(text, at);
        const std::string_view bytes = text.substr(at, ch.size);
        at += ch.size;
        if (!ch.valid) {
            kept.append(bytes);
            continue;
        }
        const char32_t c = ch.code;
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        if (c < 0x80 &&
            std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos)
            continue;
        if (c == '_')
            kept.push_back(' ');
        else
            kept.append(bytes);
    }
    std::string name = joined(words(kept), static_cast<std::size_t>(-1));
    while (!name.empty() && name.back() == '.') name.pop_back();
    name = std::string(trimmed(name));
    std::size_t at = 0;
    for (std::size_t count = 0; at < name.size() && count < kNameLimit; ++count)
        at += next_char(name, at).size;
    name.resize(at);
    return upper_first(name);
}

std::uint32_t crc32(std::string_view bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char b : bytes) crc = table[(crc ^ static_cast<unsigned char>(b)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::string build_docx(std::string_view text) {
    const std::array<std::pair<std::string_view, std::string>, 3> parts{{
        {"[Content_Types].xml", content_types()},
        {"_rels/.rels", relationships()},
        {"word/document.xml", document(text)},
    }};
    std::string zip;
    std::string directory;
    for (const auto& [name, data] : parts) {
        const std::uint32_t offset = static_cast<std::uint32_t>(zip.size());
        const std::uint32_t crc = crc32(data);
        const auto size = static_cast<std::uint32_t>(data.size());
        const auto name_size = static_cast<std::uint32_t>(name.size());
        put32(zip, 0x04034B50);
        put16(zip, 20);
        put16(zip, 0x0800);
        put16(zip, 0);
        put16(zip, 0);
        put16(zip, 0x0021);
        put32(zip, crc);
        put32(zip, size);
        put32(zip, size);
        put16(zip, name_size);
        put16(zip, 0);
        zip += name;
        zip += data;

        put32(directory, 0x02014B50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0x0800);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0x0021);
        put32(directory, crc);
        put32(directory, size);
        put32(directory, size);
        put16(directory, name_size);
        for (int i = 0; i < 4; ++i) put16(directory, 0);  // extra, comment, disk, internal
        put32(directory, 0);                              // external attributes
        put32(directory, offset);
        directory += name;
    }
    const auto directory_offset = static_cast<std::uint32_t>(zip.size());
    zip += directory;
    put32(zip, 0x06054B50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, parts.size());
    put16(zip, parts.size());
    put32(zip, static_cast<std::uint32_t>(directory.size()));
    put32(zip, directory_offset);
    put16(zip, 0);
    return zip;
}

DocumentResult write_document(std::string_view text, std::optional<std::string> name,
                              std::optional<std::string> folder, bool word,
                              const settings::TextList& extra) {
    DocumentResult result;
    auto fail = [&](std::string error) {
        result.failed.error = std::move(error);
        return std::move(result);
    };
    if (guard_sensitive_text(text)) return fail(sensitive_text_refusal());
    std::string folder_text;
    if (folder && !trimmed(*folder).empty()) {
        folder_text = std::string(trimmed(*folder));
    } else {
        for (const auto& [key, path] : known_user_folders())
            if (key == "documents") folder_text = path.string();
        if (folder_text.empty()) return fail(core::tr("No path given."));
    }
    auto dir = guard_path(folder_text, extra);
    if (!dir) return fail(std::move(dir.error()));
    struct ::stat st {};
    if (::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        auto made = ensure_folder(dir->string(), extra);
        if (!made) return fail(std::move(made.error()));
        result.failed.undo = std::move(*made);
    }
    const NameParts parts = name_parts(text, name, word);
    std::string bytes;
    if (parts.extension == "docx") {
        bytes = build_docx(text);
    } else {
        std::string normalized;
        const auto lines = lines_of(text, normalized);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) bytes += "\r\n";
            bytes += lines[i];
        }
    }
    auto path = write_new(*dir, parts, bytes);
    if (!path) return fail(std::move(path.error()));
    WrittenDocument written;
    written.path = text_of(*path);
    written.name = text_of(path->filename());
    written.folder = display_folder(*dir);
    written.undo = std::move(result.failed.undo);
    written.undo.push_back(Undo::created(*path));
    result.failed.undo.clear();
    result.written = std::move(written);
    return result;
}

std::vector<core::CommandSpec> document_command_rows(std::shared_ptr<const PcServices> services,
                                                     asio::thread_pool& blocking) {
    std::vector<core::CommandSpec> rows;
    rows.push_back(command_row("pc_write_file", [services, &blocking](const core::Invocation& inv,
                                                                      core::Responder respond) {
        auto text = core::arg<std::string>(inv, "text");
        if (!text) return respond(std::unexpected(text.error()));
        auto name = core::arg<std::optional<std::string>>(inv, "name");
        if (!name) return respond(std::unexpected(name.error()));
        auto folder = core::arg<std::optional<std::string>>(inv, "folder");
        if (!folder) return respond(std::unexpected(folder.error()));
        auto word = core::arg<bool>(inv, "word");
        if (!word) return respond(std::unexpected(word.error()));
        auto folders = pass_gate(*services, inv.command);
        if (!folders) return respond(std::unexpected(std::move(folders.error())));
        asio::post(blocking, [command = inv.command, respond = std::move(respond),
                              text = std::move(*text), name = std::move(*name),
                              folder = std::move(*folder), word = *word,
                              folders = std::move(*folders)]() mutable {
            DocumentResult result;
            try {
                result = write_document(text, std::move(name), std::move(folder), word, folders);
            } catch (...) {
                return chat::answer_task_failure(command, std::current_exception(), respond);
            }
            if (!result.written) return respond(changes_reply(std::move(result.failed)));
            Json reply = Json::object();
            reply["path"] = result.written->path;
            reply["name"] = result.written->name;
            reply["folder"] = result.written->folder;
            reply["undo"] = undo_list_json(result.written->undo);
            respond(std::move(reply));
        });
    }));
    return rows;
}

}  // namespace tovel::pc
