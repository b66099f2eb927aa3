#include "island/assets.h"

#include <brotli/decode.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "island/phf.h"

namespace tovel::island {

const AssetRecord* find_record(const AssetTable& table, std::string_view path) {
    auto n = static_cast<std::uint32_t>(table.records.size());
    if (n == 0 || table.displacements.empty()) return nullptr;
    auto h = phf::hash(path, table.key);
    const auto& d = table.displacements[h.g % table.displacements.size()];
    const AssetRecord& r = table.records[phf::index(h, d[0], d[1], n)];
    return r.path == path ? &r : nullptr;
}

const AssetRecord* resolve_request(const AssetTable& table, std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    std::string p = path.empty() ? std::string("index.html") : std::string(path);
    for (const std::string& key : {"/" + p, "/" + p + ".html", "/" + p + "/index.html", std::string("/index.html")})
        if (const AssetRecord* r = find_record(table, key)) return r;
    return nullptr;
}

std::optional<std::string> decompress(const AssetRecord& record) {
    std::string out(record.size, '\0');
    size_t out_size = out.size();
    auto result = BrotliDecoderDecompress(record.data.size(), reinterpret_cast<const uint8_t*>(record.data.data()),
                                          &out_size, reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != record.size) return std::nullopt;
    return out;
}

namespace {

struct Span {
    std::uintptr_t begin, end;
};

// The read-only segment of a loaded file that holds all of `bytes`, if one does.
std::optional<Span> read_only_segment(std::string_view bytes) {
    struct Search {
        Span want;
        std::optional<Span> found;
    } search{{reinterpret_cast<std::uintptr_t>(bytes.data()),
              reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size()},
             std::nullopt};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
                const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
                if (s->want.begin >= begin && s->want.end <= begin + ph.p_filesz) {
                    s->found = Span{begin, begin + ph.p_filesz};
                    return 1;
                }
            }
            return 0;
        },
        &search);
    return search.found;
}

// A read fault maps the file's cached pages around it too, up to this much,
// aligned (the kernel's fault-around): those are given back with the rest.
constexpr std::uintptr_t kFaultAround = 64 * 1024;

}  // namespace

void release_pages(std::string_view bytes) {
    if (bytes.empty()) return;
    auto segment = read_only_segment(bytes);
    if (!segment) return;
    // Never written, so what the kernel reads back is what was there.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t window = std::max(page, kFaultAround);
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(bytes.data()) / window * window;
    const std::uintptr_t past = (reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size() + window - 1) /
                                window * window;
    const std::uintptr_t from = std::max(first, (segment->begin + page - 1) / page * page);
    const std::uintptr_t to = std::min(past, segment->end / page * page);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void release_program_pages() {
    std::vector<std::string_view> segments;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* out = static_cast<std::vector<std::string_view>*>(data);
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) == 0 && ph.p_filesz > 0)
                    out->emplace_back(reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr), ph.p_filesz);
            }
            return 1;  // the program comes first; the libraries are not its own
        },
        &segments);
    for (std::string_view segment : segments) release_pages(segment);
}

std::string_view content_type(std::string_view path) {
    struct Kind {
        std::string_view ext, type;
    };
    static constexpr Kind kKinds[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".wav", "audio/wav"},
        {".svg", "image/svg+xml"}, {".png", "image/png"}, {".ico", "image/x-icon"},
        {".json", "application/json"}, {".webp", "image/webp"}, {".jpg", "image/jpeg"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (const auto& k : kKinds)
        if (path.ends_with(k.ext)) return k.type;
    return "application/octet-stream";
}

shell::PageResponse serve_asset(const AssetTable& table, std::string_view path, std::string_view csp) {
    shell::PageResponse r;
    const AssetRecord* record = resolve_request(table, path);
    if (!record) {
        r.status = 404;
        r.content_type = "text/plain; charset=utf-8";
        r.body = "not found";
        return r;
    }
    auto bytes = decompress(*record);
    release_pages(record->data);
    if (!bytes) {
        r.status = 500;
        r.content_type = "text/plain; charset=utf-8";
        r.body = "damaged asset";
        return r;
    }
    r.content_type = std::string(content_type(record->path));
    if (record->path.ends_with(".html")) r.headers.emplace_back("Content-Security-Policy", std::string(csp));
    r.body = std::move(*bytes);
    return r;
}

}  // namespace tovel::island
