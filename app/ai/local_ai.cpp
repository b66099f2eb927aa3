// The catalogue, the local AI folder's files and the device listing.
#include "ai/local_ai.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <system_error>
#include <utility>

#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include "ai/test_catalogue.h"
#include "ai/text.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace tovel::local_ai {

namespace {

std::string hub_url(std::string_view path) { return "https://" + std::string(kModelHubHost) + std::string(path); }

CatalogueModel row(std::string id, std::string name, std::string tier, std::string repository,
                   std::string model_file, std::string projector_file, double ram_gb, double vram_gb,
                   std::uint64_t model_bytes, std::uint64_t projector_bytes, bool screen,
                   bool thousandths) {
    CatalogueModel r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.tier = std::move(tier);
    r.model_file = model_file;
    r.projector_file = projector_file;
    r.ram_gb = ram_gb;
    r.vram_gb = vram_gb;
    r.model_download = {hub_url(repository + "/resolve/main/" + model_file), "", model_bytes};
    r.projector_download = {hub_url(repository + "/resolve/main/" + projector_file), "", projector_bytes};
    r.screen = screen;
    r.thousandth_coords = thousandths;
    return r;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A decimal unsigned number with an optional leading "+".
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::uint64_t> file_size_of(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

}  // namespace

#ifdef TOVEL_TEST_BUILD
namespace {
std::atomic<const TestCatalogue*> g_test_catalogue{nullptr};
}  // namespace

void use_catalogue_for_test(const TestCatalogue* catalogue) { g_test_catalogue = catalogue; }
#endif

std::span<const CatalogueModel> catalogue() {
#ifdef TOVEL_TEST_BUILD
    if (const TestCatalogue* test = g_test_catalogue) return test->rows;
#endif
    static const std::array<CatalogueModel, 4> rows = {
        row("gemma4-e2b", "Gemma 4 E2B", "leve", "/google/gemma-4-E2B-it-qat-q4_0-gguf",
            "gemma-4-E2B_q4_0-it.gguf", "gemma-4-E2B-it-mmproj.gguf", 8, 4, 3'349'516'256, 986'833'664,
            false, false),
        row("qwen3vl-4b", "Qwen3-VL 4B", "medio", "/Qwen/Qwen3-VL-4B-Instruct-GGUF",
            "Qwen3VL-4B-Instruct-Q4_K_M.gguf", "mmproj-Qwen3VL-4B-Instruct-Q8_0.gguf", 8, 6,
            2'497'281'664, 453'974'304, true, true),
        row("qwen3vl-8b", "Qwen3-VL 8B", "forte", "/Qwen/Qwen3-VL-8B-Instruct-GGUF",
            "Qwen3VL-8B-Instruct-Q4_K_M.gguf", "mmproj-Qwen3VL-8B-Instruct-Q8_0.gguf", 16, 8,
            5'027'784'800, 752'289'728, true, true),
        row("qwen3vl-30b-a3b", "Qwen3-VL 30B-A3B", "muito_forte", "/Qwen/Qwen3-VL-30B-A3B-Instruct-GGUF",
            "Qwen3VL-30B-A3B-Instruct-Q4_K_M.gguf", "mmproj-Qwen3VL-30B-A3B-Instruct-Q8_0.gguf", 32, 24,
            18'556'687'168, 712'148'928, true, true),
    };
    return rows;
}

const CatalogueModel& default_model() { return catalogue().front(); }

const DownloadFile& server_archive() {
#ifdef TOVEL_TEST_BUILD
    if (const TestCatalogue* test = g_test_catalogue) return test->archive;
#endif
    // This platform's build of the same release; the size is the release's
    // figure for its archive.
    static const DownloadFile archive{
        "https://" + std::string(kReleaseHost) + "/ggml-org/llama.cpp/releases/download/" +
            std::string(kServerBuild) + "/llama-" + std::string(kServerBuild) + "-bin-ubuntu-vulkan-x64.zip",
        "", 37'515'077};
    return archive;
}

fs::path local_ai_dir() { return core::local_dir() / "ia"; }
fs::path models_dir() { return local_ai_dir() / "modelos"; }
fs::path model_path(std::string_view file_name) { return models_dir() / file_name; }
fs::path part_path(const fs::path& path) {
    fs::path p = path;
    p += ".part";
    return p;
}
fs::path llama_dir() { return local_ai_dir() / "llama"; }
fs::path llama_new_dir() { return local_ai_dir() / "llama.new"; }
fs::path server_program_path() { return llama_dir() / "llama-server"; }
fs::path version_marker_path() { return llama_dir() / "VERSION"; }
fs::path archive_path() { return local_ai_dir() / ("llama-" + std::string(kServerBuild) + ".zip"); }
fs::path cache_dir() { return local_ai_dir() / "cache"; }
std::string slot_file_name() { return "comandos-" + std::string(kServerBuild) + ".bin"; }
fs::path server_log_path() { return local_ai_dir() / "servidor.log"; }
fs::path server_key_path() { return local_ai_dir() / "servidor.chave"; }

const CatalogueModel* find_catalogue_model(std::string_view id) {
    for (const CatalogueModel& r : catalogue())
        if (r.id == id) return &r;
    return nullptr;
}

const CatalogueModel& catalogue_model(std::string_view id) {
    const CatalogueModel* found = find_catalogue_model(id);
    return found && model_files_complete(*found) ? *found : default_model();
}

bool model_files_complete(const CatalogueModel& row) {
    return file_size_of(model_path(row.model_file)) == row.model_download.size &&
           file_size_of(model_path(row.projector_file)) == row.projector_download.size;
}

bool default_model_present() { return model_files_complete(default_model()); }

bool llama_server_ready() {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(server_program_path(), ec)) || ec) return false;
    auto marker = platform::files::read_all(version_marker_path(), ec);
    if (!marker) return false;
    std::string_view text = *marker;
    while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
    return text == kServerBuild;
}

std::uint64_t remaining_bytes(std::uint64_t size, const fs::path& path) {
    if (file_size_of(path) == size) return 0;
    const std::uint64_t part = file_size_of(part_path(path)).value_or(0);
    return part > size ? 0 : size - part;
}

std::uint64_t default_setup_bytes() {
    std::uint64_t total = 0;
    if (!llama_server_ready()) {
        const std::uint64_t size = server_archive().size;
        const std::uint64_t part = file_size_of(part_path(archive_path())).value_or(0);
        total += part > size ? 0 : size - part;
    }
    const CatalogueModel& first = default_model();
    total += remaining_bytes(first.model_download.size, model_path(first.model_file));
    total += remaining_bytes(first.projector_download.size, model_path(first.projector_file));
    return total;
}

std::uint64_t folder_size(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    std::uint64_t total = 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::file_status st = it->symlink_status(ec);
        if (ec || fs::is_symlink(st)) continue;
        if (fs::is_directory(st)) {
            total += folder_size(it->path());
        } else if (fs::is_regular_file(st)) {
            const auto size = it->file_size(ec);
            if (!ec) total += size;
        }
    }
    return total;
}

std::uint64_t total_memory(platform::Machine& machine) { return machine.total_memory(); }

std::optional<VideoDevice> choose_video_device(std::string_view listing) {
    std::vector<VideoDevice> devices;
    while (!listing.empty()) {
        const size_t end = std::min(listing.find('\n'), listing.size());
        std::string_view line = core::trim_white_space(listing.substr(0, end));
        listing.remove_prefix(std::min(end + 1, listing.size()));
        const size_t sep = line.find(": ");
        if (sep == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, sep);
        if (id.size() < 6 || !id.starts_with("Vulkan") || id.find(' ') != std::string_view::npos) continue;
        const std::string_view rest = line.substr(sep + 2);
        const size_t paren = rest.find(" (");
        VideoDevice d;
        d.id = id;
        d.name =
            core::trim_white_space(paren == std::string_view::npos ? rest : rest.substr(0, paren));
        if (paren != std::string_view::npos) {
            std::string_view after = rest.substr(paren + 2);
            after = after.substr(0, after.find(" MiB"));
            d.memory_mib = parse_unsigned(core::trim_white_space(after));
        }
        devices.push_back(std::move(d));
    }
    if (devices.empty()) return std::nullopt;
    static constexpr std::string_view kDiscrete[] = {"nvidia", "geforce",   "rtx",   "gtx",   "quadro",   "radeon rx",
                                                     "radeon pro", "arc a", "arc b", "arc(tm) a", "arc(tm) b"};
    for (const VideoDevice& d : devices) {
        const std::string name = ascii_lower(d.name);
        for (std::string_view needle : kDiscrete)
            if (name.find(needle) != std::string::npos) return d;
    }
    return devices.front();
}

unsigned thread_count(std::string_view performance, unsigned processors) {
    const unsigned n = processors == 0 ? 4 : processors;
    if (performance == "max") return n;
    const unsigned part = performance == "light" ? n / 4 : n / 2;
    return part < 3 ? 2 : part;
}

namespace {

class SteadyClock : public Clock {
public:
    std::uint64_t now_ms() override {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
                .count());
    }
    asio::awaitable<bool> sleep(std::chrono::milliseconds duration) override {
        asio::steady_timer timer(co_await asio::this_coro::executor, duration);
        asio::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec;
    }
    asio::awaitable<WaitEnd> wait(std::chrono::milliseconds duration, WakeSignal& wake) override {
        if (wake.take()) co_return WaitEnd::woken;
        // The timer is touched only on its strand: its wait starts there and a
        // wake from another thread cancels it there.
        auto strand = asio::make_strand(co_await asio::this_coro::executor);
        auto timer = std::make_shared<asio::steady_timer>(strand, duration);
        auto initiate = [&wake, timer, strand](auto handler) {
            auto once = std::make_shared<WaitOnce>([h = std::move(handler)](WaitEnd end) mutable {
                auto ex = asio::get_associated_executor(h);
                asio::post(ex, [h = std::move(h), end]() mutable { std::move(h)(end); });
            });
            // The wake holds the wait and its timer weakly: a wait the runtime
            // dropped is gone, and nothing of a runtime outlives it in the wake.
            const std::uint64_t id = wake.arm([weak = std::weak_ptr(once), weak_timer = std::weak_ptr(timer)] {
                auto o = weak.lock();
                if (!o || !o->finish(WaitEnd::woken)) return false;
                if (auto t = weak_timer.lock())
                    asio::post(t->get_executor(), [weak_timer] {
                        if (auto t = weak_timer.lock()) t->cancel();
                    });
                return true;
            });
            if (id == 0) {
                (void)once->finish(WaitEnd::woken);
                return;
            }
            asio::dispatch(strand, [timer, once, id, &wake] {
                timer->async_wait([timer, once, id, &wake](const asio::error_code& ec) {
                    wake.disarm(id);
                    (void)once->finish(ec ? WaitEnd::stopped : WaitEnd::elapsed);
                });
            });
        };
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(WaitEnd)>(initiate,
                                                                                             asio::use_awaitable);
    }

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

std::shared_ptr<Clock> steady_clock() { return std::make_shared<SteadyClock>(); }

void WakeSignal::raise() {
    std::function<bool()> waiter;
    {
        std::lock_guard lock(m_);
        waiter.swap(waiter_);
        waiter_id_ = 0;
    }
    if (waiter && waiter()) return;
    std::lock_guard lock(m_);
    pending_ = true;
}

bool WakeSignal::take() {
    std::lock_guard lock(m_);
    return std::exchange(pending_, false);
}

std::uint64_t WakeSignal::arm(std::function<bool()> on_wake) {
    std::lock_guard lock(m_);
    if (std::exchange(pending_, false)) return 0;
    waiter_ = std::move(on_wake);
    waiter_id_ = ++next_id_;
    return waiter_id_;
}

void WakeSignal::disarm(std::uint64_t id) {
    std::function<bool()> gone;
    std::lock_guard lock(m_);
    if (id == 0 || id != waiter_id_) return;
    gone.swap(waiter_);
    waiter_id_ = 0;
}

bool WaitOnce::finish(WaitEnd end) {
    std::move_only_function<void(WaitEnd)> done;
    {
        std::lock_guard lock(m_);
        if (!done_) return false;
        done = std::move(done_);
        done_ = nullptr;
    }
    done(end);
    return true;
}

}  // namespace tovel::local_ai
