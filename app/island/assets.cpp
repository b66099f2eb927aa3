#include "island/assets.h"

#include <brotli/decode.h>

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
