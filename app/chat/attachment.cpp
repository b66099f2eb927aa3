#include "chat/attachment.h"

#include <fstream>
#include <system_error>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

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
    // One allocation for a file that fits: growing by doubling would hold up
    // to twice a large file's size while it reads.
    std::error_code ec;
    if (const auto size = fs::file_size(path, ec); !ec && size <= cap) bytes.reserve(size);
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
    if (!bytes || !core::valid_utf8(*bytes)) return std::nullopt;
    return bytes;
}

}  // namespace tovel::chat
