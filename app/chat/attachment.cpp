#include "chat/attachment.h"

#include <fstream>
#include <system_error>

#include "core/log.h"
#include "core/text.h"

namespace tovel::chat {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> inbox_file(const FileContext& file) {
    auto refused = [] {
        return std::unexpected(
            core::tr("Only a file dropped on the island can be sent with a question."));
    };
    std::error_code ec;
    const fs::path given(file.path);
    // The named path itself may not be a link, even to a file in the inbox.
    if (fs::symlink_status(given, ec).type() != fs::file_type::regular || ec) return refused();
    const fs::path resolved = fs::canonical(given, ec);
    if (ec) return refused();
    const fs::path inbox = fs::canonical(core::inbox_dir(), ec);
    if (ec) return refused();
    if (resolved.parent_path() != inbox) return refused();
    return resolved;
}

std::string lower_extension(std::string_view path) {
    std::string ext = fs::path(path).extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

std::optional<std::string> read_file_capped(const fs::path& path, std::size_t cap) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n > cap - bytes.size()) return std::nullopt;
        bytes.append(buf, n);
    }
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::optional<std::string> read_text_file(const fs::path& path) {
    auto bytes = read_file_capped(path, kMaxTextBytes);
    if (!bytes || !valid_utf8(*bytes)) return std::nullopt;
    return bytes;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t need;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (s.size() - i <= need) return false;  // the sequence is cut off
        for (std::size_t k = 1; k <= need; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return false;
        }
        i += need + 1;
    }
    return true;
}

}  // namespace tovel::chat
