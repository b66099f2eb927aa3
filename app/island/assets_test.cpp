#include "island/assets.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "island/config.h"
#include "support/temp_env.h"

namespace tovel::island {
const AssetTable& test_assets();
const AssetTable& test_build_assets();

namespace {

std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Assets, RequestPathsFallBackAsThePageServerDoes) {
    struct Case {
        const char* request;
        const char* answered;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/settings", "/settings.html"},
        {"/settings.html", "/settings.html"},
        {"/docs", "/docs/index.html"},
        {"/assets/app-Ab12Cd34.js", "/assets/app-Ab12Cd34.js"},
        {"/nothing/here", "/index.html"},
        {"/assets/app-Ab12Cd34", "/index.html"},
        {"/SETTINGS", "/index.html"},  // keys compare exactly
        {"/settings/", "/index.html"},
    };
    for (const auto& c : cases) {
        const AssetRecord* r = resolve_request(test_assets(), c.request);
        ASSERT_NE(r, nullptr) << c.request;
        EXPECT_EQ(r->path, c.answered) << c.request;
    }
}

// Every file of the folder is found by its whole key with its exact bytes and
// size, and nothing else is in the table.
void expect_table_holds(const AssetTable& table, const std::filesystem::path& root) {
    size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        ++files;
        std::string key = "/" + std::filesystem::relative(e.path(), root).generic_string();
        const AssetRecord* r = find_record(table, key);
        ASSERT_NE(r, nullptr) << key;
        auto bytes = decompress(*r);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, file_bytes(e.path())) << key;
        EXPECT_EQ(r->size, bytes->size());
        // A key that is a prefix or an extension of a record is not that record.
        EXPECT_EQ(find_record(table, key + "x"), nullptr);
        EXPECT_EQ(find_record(table, key.substr(0, key.size() - 1)), nullptr);
    }
    EXPECT_EQ(table.records.size(), files);
}

TEST(Assets, EveryFileOfTheFolderIsFoundByItsWholeKeyWithItsExactBytes) {
    expect_table_holds(test_assets(), TOVEL_TEST_SITE);
}

TEST(Assets, TheProgramsOwnTableHoldsTheBuiltFrontEnd) {
    expect_table_holds(embedded_assets(), TOVEL_WEB_DIST);
    expect_table_holds(test_build_assets(), TOVEL_WEB_TEST_DIST);
}

// The shipped table has the program's pages and nothing else; the test pages,
// which reach the whole command channel, live in the test build's table only.
TEST(Assets, TheReleaseTableHoldsOnlyTheProgramsPages) {
    const std::set<std::string_view> program_pages = {"/index.html", "/settings.html", "/banner.html", "/tovel.html"};
    std::set<std::string_view> pages;
    for (const auto& r : embedded_assets().records) {
        if (r.path.ends_with(".html")) pages.insert(r.path);
        EXPECT_FALSE(r.path.starts_with("/test/") || r.path.starts_with("/assets/test-page") ||
                     r.path.starts_with("/assets/mascot-test"))
            << r.path;
    }
    EXPECT_TRUE(pages.contains("/index.html"));
    for (auto page : pages) EXPECT_TRUE(program_pages.contains(page)) << page;
    for (const char* test_page : {"/test-page.html", "/mascot-test.html", "/dev/liquid-preview.html"}) {
        EXPECT_EQ(find_record(embedded_assets(), test_page), nullptr) << test_page;
        EXPECT_NE(find_record(test_build_assets(), test_page), nullptr) << test_page;
    }
}

// A front end that is not built stops the build instead of giving a program
// that answers every page with "not found".
TEST(Assets, ThePackerRefusesAFolderWithoutThePages) {
    test::TempEnv env;
    std::filesystem::create_directories(env.root() / "no-index" / "assets");
    test::write_file(env.root() / "no-index" / "assets" / "app.js", "export {};");
    struct Case {
        std::filesystem::path dir;
        int code;
        const char* says;
    } cases[] = {
        {env.root() / "missing", 1, "does not exist"},
        {env.root() / "no-index", 1, "holds no index.html"},
        {TOVEL_TEST_SITE, 0, ""},
    };
    for (const auto& c : cases) {
        const auto out = env.root() / "table.cpp", err = env.root() / "err.txt";
        std::filesystem::remove(out);
        const std::string command = std::string("'") + TOVEL_ASSET_PACKER + "' '" + c.dir.string() + "' '" +
                                    out.string() + "' some_table 2> '" + err.string() + "'";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.dir;
        EXPECT_EQ(WEXITSTATUS(status), c.code) << c.dir;
        EXPECT_NE(test::read_file(err).find(c.says), std::string::npos) << test::read_file(err);
        EXPECT_EQ(std::filesystem::exists(out), c.code == 0) << c.dir;
    }
}

TEST(Assets, ADamagedStreamIsNoAnswer) {
    const AssetRecord* r = find_record(test_assets(), "/index.html");
    ASSERT_NE(r, nullptr);
    AssetRecord cut{r->path, r->data.substr(0, r->data.size() / 2), r->size};
    EXPECT_FALSE(decompress(cut));
    AssetRecord longer{r->path, r->data, r->size + 1};
    EXPECT_FALSE(decompress(longer));
    EXPECT_EQ(serve_asset(AssetTable{}, "/", kCsp).status, 404);
}

TEST(Assets, ResponsesCarryTheContentTypeAndThePolicyOnPages) {
    struct Case {
        const char* path;
        const char* type;
        bool policy;
    } cases[] = {
        {"/", "text/html; charset=utf-8", true},
        {"/settings", "text/html; charset=utf-8", true},
        {"/assets/app-Ab12Cd34.js", "text/javascript; charset=utf-8", false},
        {"/assets/style-Zz99Yy88.css", "text/css; charset=utf-8", false},
        {"/assets/poppins-latin-400-normal-Qq11.woff2", "font/woff2", false},
        {"/sounds/tick.wav", "audio/wav", false},
        {"/data.json", "application/json", false},
    };
    for (const auto& c : cases) {
        auto r = serve_asset(test_assets(), c.path, kCsp);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.content_type, c.type) << c.path;
        bool has = !r.headers.empty() && r.headers[0].first == "Content-Security-Policy" && r.headers[0].second == kCsp;
        EXPECT_EQ(has, c.policy) << c.path;
    }
    EXPECT_EQ(content_type("/assets/poppins-latin-400-normal-x.woff"), "font/woff");
    EXPECT_EQ(content_type("/x.bin"), "application/octet-stream");
}

// Whether each page under `bytes` is mapped into the process now.
std::vector<bool> pages_present(std::string_view bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(bytes.data()) / page;
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size() - 1) / page;
    std::vector<bool> out;
    const int map = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    for (std::uintptr_t p = first; p <= last; ++p) {
        std::uint64_t entry = 0;
        const bool read = pread(map, &entry, sizeof entry, static_cast<off_t>(p * 8)) == sizeof entry;
        out.push_back(read && (entry >> 63 & 1));
    }
    if (map >= 0) close(map);
    return out;
}

// A page served at start is not kept resident for ever: the stream's pages are
// given back once served, and the next request reads the same bytes again.
TEST(Assets, AServedRecordsPagesAreGivenBackAndServedAgainUnchanged) {
    const AssetRecord* biggest = nullptr;
    for (const auto& r : test_build_assets().records)
        if (!biggest || r.data.size() > biggest->data.size()) biggest = &r;
    ASSERT_NE(biggest, nullptr);
    ASSERT_GT(biggest->data.size(), 3 * static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    const auto expected = decompress(*biggest);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(std::ranges::all_of(pages_present(biggest->data), [](bool p) { return p; }));
    for (int round = 0; round < 2; ++round) {
        auto r = serve_asset(test_build_assets(), biggest->path, kCsp);
        ASSERT_EQ(r.status, 200);
        EXPECT_TRUE(r.body == *expected) << "round " << round;
        EXPECT_TRUE(std::ranges::none_of(pages_present(biggest->data), [](bool p) { return p; })) << "round " << round;
    }
    const std::string path(biggest->path);
    std::ifstream file(std::string(TOVEL_WEB_TEST_DIST) + path, std::ios::binary);
    EXPECT_TRUE(*expected == std::string(std::istreambuf_iterator<char>(file), {}));
}

// Memory that is not a program file's read-only pages (a stream copied to the
// heap) is left alone: given back, it would read as zeros.
TEST(Assets, PagesOutsideTheProgramsReadOnlyFilesAreNotGivenBack) {
    std::string heap(64 * 1024, '\0');
    for (size_t i = 0; i < heap.size(); ++i) heap[i] = static_cast<char>('a' + i % 26);
    const std::string before = heap;
    release_pages(heap);
    EXPECT_TRUE(heap == before);
    // A program's own writable data, changed since it was loaded.
    static char writable[3 * 4096] = {1};
    std::fill(std::begin(writable), std::end(writable), 2);
    release_pages(std::string_view(writable, sizeof writable));
    EXPECT_TRUE(std::ranges::all_of(writable, [](char c) { return c == 2; }));
}

// The test program's own code.
std::string_view program_code() {
    std::string_view code;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0)
                    *static_cast<std::string_view*>(data) =
                        std::string_view(reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr), ph.p_filesz);
            }
            return 1;
        },
        &code);
    return code;
}

// The code and constants the start touched are given back; what runs on reads
// its pages again, and the pages served are the same bytes.
TEST(Assets, TheProgramsOwnPagesAreGivenBackAndWhatRunsOnReadsThemAgain) {
    const AssetRecord* page = find_record(test_build_assets(), "/index.html");
    ASSERT_NE(page, nullptr);
    const auto expected = decompress(*page);
    ASSERT_TRUE(expected);
    const std::string_view code = program_code();
    ASSERT_FALSE(code.empty());
    const auto before = std::ranges::count(pages_present(code), true);
    ASSERT_GT(before, 64);
    release_program_pages();
    const auto after = std::ranges::count(pages_present(code), true);
    EXPECT_LT(after, before / 4) << before << " pages before";
    auto again = serve_asset(test_build_assets(), "/", kCsp);
    EXPECT_EQ(again.status, 200);
    EXPECT_TRUE(again.body == *expected);
}

}  // namespace
}  // namespace tovel::island
