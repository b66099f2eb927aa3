#pragma once
// The file a question is about. Only a file dropped on the island can go to a
// cloud service: a page fed hostile text could otherwise name any file of the
// user. Attachments are read within the services' own limits, so that a huge
// file costs neither the memory nor a request the service refuses.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "chat/common.h"

namespace tovel::chat {

// Images above this are left out.
inline constexpr std::size_t kMaxImageBytes = 5'000'000;
// Text files above this are sent by name only.
inline constexpr std::size_t kMaxTextBytes = 200'000;
// The services' documented limits on what a PDF's Base64 may take.
inline constexpr std::size_t kAnthropicRequestBytes = 32'000'000;
inline constexpr std::size_t kGeminiInlineBytes = 20'000'000;

// The largest file whose Base64 fits in `encoded` bytes.
constexpr std::size_t max_bytes_for_base64(std::size_t encoded) { return encoded / 4 * 3; }

// The file of a file context: its resolved path lies directly in the resolved
// inbox folder, and it is a file (no folder, no link, nothing else). Otherwise
// the text "Only a file dropped on the island can be sent with a question."
std::expected<std::filesystem::path, std::string> inbox_file(const FileContext& file);

// The extension of the path's file name, ASCII lower-cased; empty when there is none.
std::string lower_extension(std::string_view path);

// The whole file when it reads and holds at most `cap` bytes; nothing otherwise.
// Never reads more than `cap` + 1 bytes.
std::optional<std::string> read_file_capped(const std::filesystem::path& path, std::size_t cap);

// The text of a file of at most 200,000 bytes that is valid UTF-8; nothing otherwise.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace tovel::chat
