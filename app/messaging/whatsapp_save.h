#pragma once
// Saving a photo, video or document the island fetched from WhatsApp into the
// user's Downloads (else Pictures, else the home folder). The name comes from
// the page, so it can name no folder, and nothing already there is ever
// written over or through.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"

namespace tovel::whatsapp {

inline constexpr std::size_t kMaxSaveData = 50'331'648;  // base64 of 36 MiB
inline constexpr int kMaxSaveNumber = 999;
inline constexpr std::string_view kSaveFallbackName = "WhatsApp";

// Each control character and each of < > : " | ? * becomes "_".
std::string safe_file_name(std::string_view name);
// The name a file is saved under: its last component ("/" and "\" both cut),
// made safe, without blanks and dots at its ends, at most 120 characters, and
// "WhatsApp" when nothing is left.
std::string saved_file_name(std::string_view name);
// The extension is the last "." and what follows, when the dot is not the
// name's first character and fewer than 9 characters follow it.
struct NameParts {
    std::string stem;
    std::string extension;  // with its dot; empty for none
};
NameParts split_extension(std::string_view name);

// The file's full path, or "tooBig", "badData", "noHome", "noFolder",
// "taken", or the file system's error text.
core::Reply wa_save(std::string_view name, std::string_view data);

// The row of wa_save.
std::vector<core::CommandSpec> save_command_rows();

}  // namespace tovel::whatsapp
