#include "messaging/whatsapp_save.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/base64.h"
#include "core/dispatch.h"
#include "core/utf8.h"
#include "island/inbox.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace tovel::whatsapp {

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

std::unexpected<std::string> fail(std::string_view code) {
    return std::unexpected(std::string(code));
}

std::optional<fs::path> home_folder() {
    for (const char* name : {"USERPROFILE", "HOME"})
        if (const char* value = std::getenv(name); value && *value) return fs::path(value);
    return std::nullopt;
}

bool is_folder(const std::optional<fs::path>& path) {
    std::error_code ec;
    return path && fs::is_directory(*path, ec);
}

// Without white space and dots at either end.
std::string_view trim_blanks_and_dots(std::string_view text) {
    while (true) {
        const std::string_view trimmed = core::trim_white_space(text);
        std::size_t from = 0, to = trimmed.size();
        while (from < to && trimmed[from] == '.') ++from;
        while (to > from && trimmed[to - 1] == '.') --to;
        if (from == 0 && to == trimmed.size()) return trimmed;
        text = trimmed.substr(from, to - from);
    }
}

}  // namespace

std::string safe_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto c = core::utf8_char_at(name, i);
        const bool control = c.value <= 0x1F || (c.value >= 0x7F && c.value <= 0x9F);
        const bool reserved =
            c.value < 0x80 &&
            std::string_view("<>:\"|?*").find(static_cast<char>(c.value)) != std::string_view::npos;
        if (control || reserved)
            out.push_back('_');
        else
            out.append(name.substr(i, c.length));
        i += c.length;
    }
    return out;
}

std::string saved_file_name(std::string_view name) {
    const std::string safe = safe_file_name(island::last_component(name));
    const std::string_view trimmed = trim_blanks_and_dots(safe);
    std::size_t at = 0;
    for (std::size_t count = 0; at < trimmed.size() && count < 120; ++count)
        at += core::utf8_char_at(trimmed, at).length;
    std::string cut(trimmed.substr(0, at));
    return cut.empty() ? std::string(kSaveFallbackName) : cut;
}

NameParts split_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
    const std::string_view rest = name.substr(dot + 1);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < rest.size(); i += core::utf8_char_at(rest, i).length) ++chars;
    if (chars >= 9) return {std::string(name), ""};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

core::Reply wa_save(std::string_view name, std::string_view data) {
    if (data.size() > kMaxSaveData) return fail("tooBig");
    const auto bytes = core::decode_base64(data);
    if (!bytes) return fail("badData");
    const auto home = home_folder();
    if (!home) return fail("noHome");
    std::optional<fs::path> folder;
    for (auto candidate : {platform::user_folder(platform::UserFolder::downloads),
                           platform::user_folder(platform::UserFolder::pictures), home})
        if (is_folder(candidate)) {
            folder = candidate;
            break;
        }
    if (!folder) return fail("noFolder");

    const NameParts parts = split_extension(saved_file_name(name));
    // Written whole under a hidden name, then given the first free name: an
    // entry there, a link included, is never replaced or followed.
    std::error_code ec;
    auto temp = files::write_temp(*folder, *bytes, ec);
    if (!temp) return std::unexpected(files::os_error_text(ec));
    for (int n = 1; n <= kMaxSaveNumber; ++n) {
        const std::string candidate =
            n == 1 ? parts.stem + parts.extension
                   : parts.stem + " (" + std::to_string(n) + ")" + parts.extension;
        const fs::path target = *folder / candidate;
        ec = files::rename_new(*temp, target);
        if (!ec) return core::Json(target.string());
        if (ec != std::errc::file_exists) break;
    }
    (void)files::remove(*temp);
    if (ec == std::errc::file_exists) return fail("taken");
    return std::unexpected(files::os_error_text(ec));
}

std::vector<core::CommandSpec> save_command_rows() {
    return {{"wa_save", core::Runs::main, [](const core::Invocation& inv, core::Responder respond) {
                 auto name = core::arg<std::string>(inv, "name");
                 if (!name) return respond(std::unexpected(name.error()));
                 auto data = core::arg<std::string>(inv, "data");
                 if (!data) return respond(std::unexpected(data.error()));
                 respond(wa_save(*name, *data));
             }}};
}

}  // namespace tovel::whatsapp
