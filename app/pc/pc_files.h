#pragma once
// Looking into the user's folders: one folder listed, or a folder tree
// searched for names holding a text. Both read only, through the path policy.
#include <asio/thread_pool.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "core/json.h"
#include "pc/pc.h"

namespace tovel::pc {

struct FileEntry {
    std::string name;  // invalid UTF-8 as U+FFFD
    std::string path;
    bool dir = false;            // links followed
    std::uint64_t size = 0;      // 0 for a folder
    std::uint64_t modified = 0;  // whole ms since 1970; 0 before it
};

core::Json entry_json(const FileEntry& entry);

// The entry of that path from its metadata, links followed; none when that
// can't be read.
std::optional<FileEntry> read_entry(const std::filesystem::path& path);

// Names the user doesn't see: a leading ".", desktop.ini, thumbs.db,
// ntuser*, and the names the folder's ".hidden" file lists.
bool is_hidden_name(std::string_view name);

// The folder's visible entries, folders first, then by lower-case name,
// at most 400.
std::expected<std::vector<FileEntry>, std::string> list_folder(std::string_view path,
                                                               const settings::TextList& extra);

// The entries below the root whose lower-case name holds the pattern, in the
// order met: at most 100, from at most 60,000 entries looked at, folders read
// down to six levels below the root.
std::expected<std::vector<FileEntry>, std::string> find_files(std::string_view root,
                                                              std::string_view pattern,
                                                              const settings::TextList& extra);

// pc_list and pc_find, on the blocking pool.
std::vector<core::CommandSpec> file_command_rows(std::shared_ptr<const PcServices> services,
                                                 asio::thread_pool& blocking);

}  // namespace tovel::pc
