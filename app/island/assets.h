#pragma once
// The web front end carried inside the program: one Brotli stream per file,
// found through a perfect hash built at build time. Nothing is cached: every
// request decompresses its record anew, and the record's pages are given back
// once served, so a page served at start does not stay resident for ever.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace tovel::island {

struct AssetRecord {
    std::string_view path;  // leading "/", as in the built front end
    std::string_view data;  // the Brotli stream
    std::uint64_t size;     // the file's own size
};

struct AssetTable {
    std::uint64_t key = 0;
    std::span<const std::array<std::uint32_t, 2>> displacements;
    std::span<const AssetRecord> records;  // in hash order
};

// The program's own table, generated from app/web/dist.
const AssetTable& embedded_assets();

// The record of exactly that path (whole key compared), or nothing.
const AssetRecord* find_record(const AssetTable& table, std::string_view path);
// The record a request path is answered with: the path, the path with ".html",
// the path with "/index.html", then "index.html"; an empty path is "index.html".
const AssetRecord* resolve_request(const AssetTable& table, std::string_view path);
// The record's bytes, or nothing when the stream is damaged or not of its size.
std::optional<std::string> decompress(const AssetRecord& record);
// Gives back the memory pages under `bytes` where they lie in a read-only
// segment of a loaded program file (the kernel reads them again from the file
// when next touched); anywhere else it does nothing.
void release_pages(std::string_view bytes);
// Gives back the pages of the program file's own code and constants (the
// asset table among them) that are mapped now, most of them touched by the
// start alone; what runs on reads its pages again from the file.
void release_program_pages();
// The content type of a file by its name.
std::string_view content_type(std::string_view path);
// The page server's answer; `csp` goes on every .html response.
shell::PageResponse serve_asset(const AssetTable& table, std::string_view path, std::string_view csp);

}  // namespace tovel::island
