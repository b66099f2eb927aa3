// The one model server: started on demand, shared, replaced on a model
// switch and stopped when idle.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>

#include "ai/blocking.h"
#include "ai/local_ai.h"
#include "ai/text.h"
#include "core/http.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "settings/store.h"

namespace tovel::local_ai {

namespace {

namespace files = platform::files;
namespace process = platform::process;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr std::string_view kNotDownloaded =
    "Tovel's AI isn't downloaded yet. Download it in Settings → Tovel's AI.";
constexpr std::string_view kCouldNotStart = "Tovel's AI couldn't start. Try removing it and downloading it again.";
constexpr std::string_view kTookTooLong = "Tovel's AI took too long to start. Try again.";

constexpr milliseconds kSwitchStep{300};
constexpr std::uint64_t kSwitchWaitSeconds = 119;  // whole seconds that still wait
constexpr milliseconds kHealthLimit{2'000};
constexpr milliseconds kHealthStep{250};
constexpr std::uint64_t kLoadLimitMs = 120'000;  // exactly this still waits
constexpr milliseconds kRestoreLimit{30'000};
constexpr milliseconds kWatchStep{15'000};
constexpr milliseconds kProbeBound{30'000};
constexpr std::size_t kLogTailChars = 400;
constexpr int kPortAttempts = 3;  // starts on a fresh port when another program holds the last

std::string errno_text(int err) { return files::os_error_text(std::error_code(err, std::system_category())); }

// A loopback port nobody listens on right now.
std::expected<std::uint16_t, std::string> free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(errno_text(err));
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// 16 bytes of the system's random source as 32 lower-case hexadecimal characters.
std::expected<std::string, std::string> new_key() {
    unsigned char bytes[16];
    std::size_t got = 0;
    for (int attempt = 0; got < sizeof bytes && attempt < 8; ++attempt) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno != EINTR) return std::unexpected(errno_text(errno));
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    if (got < sizeof bytes) return std::unexpected(errno_text(EAGAIN));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        key += kHex[b >> 4];
        key += kHex[b & 0x0F];
    }
    return key;
}

// The end of the last start's output on one line.
std::string log_tail() {
    std::error_code ec;
    const std::string text = core::http::decode_utf8_lossy(files::read_all(server_log_path(), ec).value_or(""));
    const std::string_view tail = last_chars(text, kLogTailChars);
    std::string line;
    for (char c : tail) {
        if (c == '\n') line += " | ";
        else line += c;
    }
    return line;
}

std::mutex g_handle_mutex;
std::weak_ptr<LocalAi> g_handle;

asio::awaitable<void> warm(std::shared_ptr<LocalAi> ai) {
    try {
        const settings::Settings copy = settings::settings_snapshot(ai->settings());
        auto lease = co_await ensure_local_server(*ai, copy, default_model());
        (void)lease;  // its guard ends the use at once
    } catch (const std::exception& e) {
        core::write_log(std::string("local ai: warm start failed: ") + e.what());
    }
}

}  // namespace

struct LocalAi::Server {
    process::Child child;
    std::uint16_t port = 0;
    std::string key;
    std::string model_id;
    std::string config_key;  // threads "|" model id

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// InUse

InUse& InUse::operator=(InUse&& other) noexcept {
    if (this != &other) {
        release();
        ai_ = std::move(other.ai_);
    }
    return *this;
}

void InUse::release() {
    if (auto ai = std::exchange(ai_, nullptr)) {
        ai->last_use_ = ai->clock_->now_ms();
        --ai->in_use_;
    }
}

// LocalAi

std::shared_ptr<LocalAi> LocalAi::create(Parts parts) { return std::shared_ptr<LocalAi>(new LocalAi(std::move(parts))); }

LocalAi::LocalAi(Parts parts)
    : host_(parts.host),
      runtime_(parts.runtime),
      settings_(parts.settings),
      machine_(parts.machine),
      clock_(std::move(parts.clock)) {}

// A server still held ends with its Child.
LocalAi::~LocalAi() = default;

std::optional<std::string> LocalAi::loaded_model_id() const {
    std::lock_guard lock(loaded_mutex_);
    return loaded_model_id_;
}

void LocalAi::set_loaded(std::optional<std::string> id) {
    std::lock_guard lock(loaded_mutex_);
    loaded_model_id_ = std::move(id);
}

std::uint64_t LocalAi::total_memory() { return local_ai::total_memory(machine_); }

std::optional<VideoDevice> LocalAi::probe_video_device() {
    std::call_once(probe_once_, [this] {
        process::Spec spec;
        spec.program = server_program_path();
        spec.args = {"--list-devices"};
        spec.working_dir = llama_dir();
        std::optional<VideoDevice> found;
        if (auto run = process::run_captured(spec, kProbeBound))
            found = choose_video_device(core::http::decode_utf8_lossy(run->out) + core::http::decode_utf8_lossy(run->err));
        std::lock_guard lock(probe_mutex_);
        probe_ = found;
    });
    return probed_video_device();
}

std::optional<VideoDevice> LocalAi::probed_video_device() const {
    std::lock_guard lock(probe_mutex_);
    return probe_.value_or(std::nullopt);
}

bool LocalAi::running() {
    AsyncMutex::Lock lock = server_mutex_.try_lock();
    return !lock.owns() || server_ != nullptr;
}

void LocalAi::set_status_listener(std::function<void()> listener) {
    std::lock_guard lock(status_mutex_);
    status_listener_ = std::move(listener);
}

// The status event: the listener builds the status and sends it.
void LocalAi::emit_ai_status() {
    std::function<void()> listener;
    {
        std::lock_guard lock(status_mutex_);
        listener = status_listener_;
    }
    if (listener) listener();
}

ServerLease LocalAi::hand_out() {
    // Counted before the lock is let go, so that a switch to another model
    // cannot take the server from under the caller.
    ++in_use_;
    last_use_ = clock_->now_ms();
    return ServerLease{{server_->address(), server_->key}, InUse(shared_from_this())};
}

asio::awaitable<void> LocalAi::end_server(std::unique_ptr<Server> server) {
    Server* raw = server.get();
    (void)co_await on_blocking(runtime_.blocking(), [raw] {
        raw->child.terminate();
        return true;
    });
}

asio::awaitable<std::expected<ServerLease, std::string>> ensure_local_server(LocalAi& ai,
                                                                              const settings::Settings& settings,
                                                                              const CatalogueModel& row) {
    std::string performance = settings.aiPerformance;
    co_return co_await ai.ensure(std::move(performance), row);
}

asio::awaitable<std::expected<ServerLease, std::string>> LocalAi::ensure(std::string performance,
                                                                         const CatalogueModel& row) {
    if (!llama_server_ready() || !model_files_complete(row)) co_return std::unexpected(core::tr(kNotDownloaded));
    const unsigned threads = thread_count(performance, machine_.logical_processors());
    const std::string config_key = std::to_string(threads) + "|" + row.id;
    const std::uint64_t call_start = clock_->now_ms();

    AsyncMutex::Lock lock = co_await server_mutex_.lock();
    while (server_) {
        const std::optional<bool> ended = server_->child.has_ended();
        if (ended && !*ended) {
            const bool same_model = server_->model_id == row.id;
            if (server_->config_key == config_key || (same_model && in_use_ > 0)) {
                ServerLease lease = hand_out();
                lock.unlock();
                co_return lease;
            }
            const std::uint64_t waited_s = (clock_->now_ms() - call_start) / 1000;
            if (!same_model && in_use_ > 0 && waited_s <= kSwitchWaitSeconds) {
                lock.unlock();
                (void)co_await clock_->sleep(kSwitchStep);
                lock = co_await server_mutex_.lock();
                continue;
            }
        }
        std::unique_ptr<Server> old = std::move(server_);
        co_await end_server(std::move(old));
        set_loaded(std::nullopt);
    }

    auto started = co_await start(row, threads, config_key);
    loading_ = false;
    std::expected<ServerLease, std::string> result =
        started ? std::expected<ServerLease, std::string>(hand_out()) : std::unexpected(started.error());
    lock.unlock();
    emit_ai_status();
    start_watcher_once();
    co_return result;
}

asio::awaitable<std::expected<void, std::string>> LocalAi::start(const CatalogueModel& row, unsigned threads,
                                                                 std::string config_key) {
    loading_ = true;
    emit_ai_status();

    const std::optional<VideoDevice> device =
        co_await on_blocking(runtime_.blocking(), [this] { return probe_video_device(); });
    std::unique_ptr<Server> server;
    std::uint64_t started_ms = 0;
    const fs::path key_file = server_key_path();
    for (int attempt = 1; !server; ++attempt) {
        auto port = free_port();
        if (!port) co_return std::unexpected(port.error());
        auto key = new_key();
        if (!key) co_return std::unexpected(key.error());

        auto log = process::OutputFile::create(server_log_path());
        if (!log) co_return std::unexpected(log.error());
        (void)files::create_dirs(cache_dir());
        // The key goes in a file only this user can read: a command line is
        // there for every user of the machine to see.
        if (auto ec = files::write_flushed(key_file, *key + "\n", std::nullopt))
            co_return std::unexpected(files::os_error_text(ec));

        process::Spec spec;
        spec.program = server_program_path();
        spec.working_dir = llama_dir();
        spec.below_normal_priority = true;
        spec.end_with_program = true;
        spec.args = {"-m", model_path(row.model_file).string(), "--mmproj", model_path(row.projector_file).string()};
        if (row.id == "gemma4-e2b") spec.args.push_back("--no-mmproj-offload");
        const std::vector<std::string> rest = {
            "--slot-save-path", cache_dir().string(), "--host", "127.0.0.1", "--port", std::to_string(*port),
            "--api-key-file", key_file.string(), "-c", "16384", "-np", "2", "-t", std::to_string(threads),
            "--jinja", "--reasoning", "off", "--reasoning-budget", "0", "--swa-full", "--no-webui",
            "--device", device ? device->id : std::string("none")};
        spec.args.insert(spec.args.end(), rest.begin(), rest.end());

        started_ms = clock_->now_ms();
        process::OutputFile* out = &*log;
        auto child =
            co_await on_blocking(runtime_.blocking(), [&spec, out] { return process::spawn_to_file(spec, *out); });
        if (!child) {
            (void)files::remove(key_file);
            if (child.error().stage == process::SpawnError::Stage::output)
                co_return std::unexpected(child.error().text);
            core::write_log("local ai: server didn't start: " + child.error().text);
            co_return std::unexpected(core::tr(kCouldNotStart));
        }

        auto candidate =
            std::make_unique<Server>(Server{std::move(*child), *port, *key, row.id, std::move(config_key)});
        const std::string address = candidate->address();
        bool taken = false;  // someone else listens on the port
        for (;;) {
            // The port is on the command line, where every user can read it:
            // only a listener of our own child may hear the key or a question.
            const auto owner = process::loopback_listener_owner(candidate->child.pid(), *port);
            if (owner == process::ListenerOwner::other) {
                taken = true;
                break;
            }
            const std::optional<bool> ended = candidate->child.has_ended();
            if (ended && *ended) {
                (void)files::remove(key_file);
                core::write_log("local ai: server stopped while loading: " + log_tail());
                co_return std::unexpected(core::tr(kCouldNotStart));
            }
            bool loaded = false;
            if (owner == process::ListenerOwner::process) {
                core::http::Request health = core::http::Request::get(address + "/health");
                health.no_proxy = true;
                health.connect_timeout = kHealthLimit;
                health.timeout = kHealthLimit;
                health.idle_timeout = milliseconds(0);
                auto answer = co_await http_.send(std::move(health));
                loaded = answer && answer->status() >= 200 && answer->status() < 300;
            }
            if (loaded) break;
            if (clock_->now_ms() - started_ms > kLoadLimitMs) {
                co_await end_server(std::move(candidate));
                (void)files::remove(key_file);
                core::write_log("local ai: server took too long to load");
                co_return std::unexpected(core::tr(kTookTooLong));
            }
            (void)co_await clock_->sleep(kHealthStep);
        }
        if (!taken) {
            server = std::move(candidate);
            break;
        }
        config_key = candidate->config_key;
        co_await end_server(std::move(candidate));
        (void)files::remove(key_file);
        core::write_log("local ai: port " + std::to_string(*port) + " is held by another program; " +
                        (attempt < kPortAttempts ? "trying another" : "giving up"));
        if (attempt >= kPortAttempts) co_return std::unexpected(core::tr(kCouldNotStart));
    }
    // The server read its key when it started.
    (void)files::remove(key_file);

    core::write_log("local ai: server up in " + std::to_string(clock_->now_ms() - started_ms) + " ms on " +
                    (device ? device->name : std::string("the processor")) + " with " + std::to_string(threads) +
                    " threads");
    loading_ = false;
    const LocalConnection connection{server->address(), server->key};
    server_ = std::move(server);
    set_loaded(row.id);
    command_slot_saved_ = false;

    if (row.id == "gemma4-e2b") {
        const fs::path slot = cache_dir() / slot_file_name();
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(slot, ec)) && !ec) {
            core::Json body = core::Json::object();
            body["filename"] = slot_file_name();
            auto restored = co_await local_ai_post(*this, kRestoreLimit, connection, "/slots/0?action=restore",
                                                   std::move(body));
            if (restored) command_slot_saved_ = true;
            else (void)files::remove(slot);
        }
    }
    last_use_ = clock_->now_ms();
    co_return std::expected<void, std::string>();
}

void LocalAi::start_watcher_once() {
    if (watcher_started_.exchange(true)) return;
    asio::co_spawn(runtime_.executor(), watch(weak_from_this(), clock_), asio::detached);
}

asio::awaitable<void> LocalAi::watch(std::weak_ptr<LocalAi> weak, std::shared_ptr<Clock> clock) {
    for (;;) {
        if (!co_await clock->sleep(kWatchStep)) co_return;
        std::shared_ptr<LocalAi> ai = weak.lock();
        if (!ai) co_return;
        try {
            const std::uint32_t keep =
                ai->settings_.read([](const settings::Settings& s) { return s.aiKeepMinutes; });
            AsyncMutex::Lock lock = ai->server_mutex_.try_lock();
            if (!lock.owns()) continue;  // a start or a stop is on its way
            const std::uint64_t now = clock->now_ms(), last = ai->last_use_;
            const std::uint64_t idle = now > last ? now - last : 0;
            if (keep == 0 || !ai->server_ || ai->in_use_ != 0 || idle < std::uint64_t{keep} * 60'000) continue;
            lock.unlock();
            co_await stop_local_server(*ai);
        } catch (const std::exception& e) {
            core::write_log(std::string("local ai: idle watch failed: ") + e.what());
        }
    }
}

asio::awaitable<void> stop_local_server(LocalAi& ai) { co_await ai.stop(); }

asio::awaitable<void> LocalAi::stop() {
    AsyncMutex::Lock lock = co_await server_mutex_.lock();
    std::unique_ptr<Server> old = std::move(server_);
    if (old) {
        co_await end_server(std::move(old));
        core::write_log("local ai: server closed");
    }
    set_loaded(std::nullopt);
    lock.unlock();
    emit_ai_status();
}

void store_global_app_handle(const std::shared_ptr<LocalAi>& ai) {
    std::lock_guard lock(g_handle_mutex);
    // Kept once; a handle whose run has ended counts as none.
    if (g_handle.expired()) g_handle = ai;
}

void warm_local_ai() {
    std::shared_ptr<LocalAi> ai;
    {
        std::lock_guard lock(g_handle_mutex);
        ai = g_handle.lock();
    }
    if (!ai || !llama_server_ready() || !default_model_present()) return;
    asio::co_spawn(ai->runtime_.executor(), warm(ai), asio::detached);
}

}  // namespace tovel::local_ai
