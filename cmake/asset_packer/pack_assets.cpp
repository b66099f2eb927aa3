// Turns a built front-end folder into a C++ source holding the asset table:
// every file as one Brotli stream, found through a perfect hash.
//   pack_assets DIR OUT.cpp FUNCTION [PAGE]
// A missing DIR, or one without PAGE (index.html by default, the page every
// request falls back to), stops the build: a program without its pages would
// answer every page with "not found".
#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "island/phf.h"

namespace fs = std::filesystem;
namespace phf = tovel::island::phf;

namespace {

struct File {
    std::string key;
    std::string bytes;
    std::string packed;
};

std::string compress(const std::string& in) {
    size_t size = BrotliEncoderMaxCompressedSize(in.size());
    if (size == 0) size = in.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const uint8_t*>(in.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        std::cerr << "pack_assets: brotli failed\n";
        std::exit(1);
    }
    out.resize(size);
    return out;
}

struct Layout {
    std::uint64_t key;
    std::vector<std::array<std::uint32_t, 2>> disps;
    std::vector<size_t> slots;  // slot -> file index
};

std::optional<Layout> try_layout(const std::vector<File>& files, std::uint64_t key) {
    auto n = static_cast<std::uint32_t>(files.size());
    std::uint32_t nb = phf::bucket_count(n);
    std::vector<phf::Hashes> hashes;
    std::vector<std::vector<size_t>> buckets(nb);
    for (size_t i = 0; i < files.size(); ++i) {
        hashes.push_back(phf::hash(files[i].key, key));
        buckets[hashes.back().g % nb].push_back(i);
    }
    std::vector<std::uint32_t> order(nb);
    for (std::uint32_t i = 0; i < nb; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });
    Layout layout{key, std::vector<std::array<std::uint32_t, 2>>(nb, {0, 0}), std::vector<size_t>(n, SIZE_MAX)};
    for (std::uint32_t b : order) {
        if (buckets[b].empty()) continue;
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1)
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                std::vector<std::uint32_t> taken;
                bool ok = true;
                for (size_t f : buckets[b]) {
                    std::uint32_t s = phf::index(hashes[f], d1, d2, n);
                    if (layout.slots[s] != SIZE_MAX || std::find(taken.begin(), taken.end(), s) != taken.end()) {
                        ok = false;
                        break;
                    }
                    taken.push_back(s);
                }
                if (!ok) continue;
                for (size_t i = 0; i < taken.size(); ++i) layout.slots[taken[i]] = buckets[b][i];
                layout.disps[b] = {d1, d2};
                placed = true;
            }
        if (!placed) return std::nullopt;
    }
    return layout;
}

// The bytes as one string literal, 40 to a line.
void quoted(std::ostream& out, const std::string& bytes) {
    out << "\"";
    size_t col = 0;
    for (unsigned char c : bytes) {
        char buf[5];
        std::snprintf(buf, sizeof buf, "\\%03o", c);
        out << buf;
        if (++col == 40) {
            out << "\"\n\"";
            col = 0;
        }
    }
    out << "\"";
}

void literal(std::ostream& out, const std::string& bytes) {
    out << "std::string_view(\n";
    quoted(out, bytes);
    out << ", " << bytes.size() << ")";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: pack_assets DIR OUT.cpp FUNCTION [PAGE]\n";
        return 2;
    }
    fs::path dir = argv[1];
    const std::string page = argc == 5 ? argv[4] : "index.html";
    std::vector<File> files;
    if (!fs::is_directory(dir)) {
        std::cerr << "pack_assets: error: " << dir << " does not exist; build the front end first (make web)\n";
        return 1;
    }
    if (!fs::is_regular_file(dir / page)) {
        std::cerr << "pack_assets: error: " << dir << " holds no " << page << "; build the front end first (make web)\n";
        return 1;
    }
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        File f;
        f.key = "/";
        f.key.append(fs::relative(e.path(), dir).generic_string());
        f.bytes = std::move(bytes);
        files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
    for (auto& f : files) f.packed = compress(f.bytes);

    std::optional<Layout> layout;
    for (std::uint64_t seed = 1; seed < 100000 && !layout; ++seed) layout = try_layout(files, phf::mix(seed));
    if (!layout) {
        std::cerr << "pack_assets: no perfect hash found\n";
        return 1;
    }

    std::ostringstream out;
    out << "// Generated by pack_assets from " << dir.generic_string() << "; do not edit.\n"
        << "#include \"island/assets.h\"\n\nnamespace tovel::island {\nnamespace {\n"
        << "constexpr std::array<std::uint32_t, 2> kDisplacements[] = {";
    for (const auto& d : layout->disps) out << "{" << d[0] << "u, " << d[1] << "u}, ";
    out << "};\n";
    if (!files.empty()) {
        // The streams lie together in one block on pages of their own, apart
        // from the keys every lookup reads, so that the pages of a stream the
        // server has given back stay out until that file is asked for again.
        std::string blob;
        std::vector<size_t> offsets;
        for (const File& f : files) {
            offsets.push_back(blob.size());
            blob += f.packed;
        }
        out << "alignas(4096) constexpr char kStreams[] =\n";
        quoted(out, blob);
        out << ";\n";
        out << "const AssetRecord kRecords[] = {\n";
        for (size_t slot : layout->slots) {
            const File& f = files[slot];
            out << "{";
            literal(out, f.key);
            out << ", std::string_view(kStreams + " << offsets[slot] << ", " << f.packed.size() << "), "
                << f.bytes.size() << "u},\n";
        }
        out << "};\n";
    }
    out << "}  // namespace\n\nconst AssetTable& " << argv[3] << "() {\n"
        << "    static const AssetTable table{" << layout->key << "ull, kDisplacements, "
        << (files.empty() ? "{}" : "kRecords") << "};\n    return table;\n}\n\n}  // namespace tovel::island\n";

    std::string text = out.str();
    std::ifstream old(argv[2], std::ios::binary);
    std::string previous((std::istreambuf_iterator<char>(old)), {});
    if (previous != text) {
        std::ofstream(argv[2], std::ios::binary) << text;
    }
    return 0;
}
