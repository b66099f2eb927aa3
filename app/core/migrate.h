#pragma once
// The first start after the rename: the former product's data folders
// ("Bramel") are copied into the new ones when those do not exist yet.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace tovel::core {

struct FolderPair {
    std::filesystem::path source;
    std::filesystem::path target;
};

// The roaming pair (when data_dir has a parent folder), then the local pair.
std::vector<FolderPair> former_folder_pairs();

// Copies the tree, skipping the former hook program ("bramel-hook..."), the
// former web view's data ("EBWebView"), symbolic links and special files, and
// renaming "bramel.log" to "tovel-old.log". Answers the number of files copied,
// or the first error (what was copied stays).
std::expected<std::uint64_t, std::string> copy_folder_tree(const std::filesystem::path& source,
                                                           const std::filesystem::path& target);

// For each pair whose target does not exist and whose source is a folder:
// copies it and reports the outcome on `err`. A source that exists but cannot
// be looked at is reported too.
void copy_former_folders(std::ostream& err);

}  // namespace tovel::core
