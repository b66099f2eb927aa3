#pragma once
// The built-in local model: the catalogue of models and the files of the
// local AI folder, the one model server the program starts on demand (and
// stops when idle), and the requests sent to it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "ai/async_mutex.h"
#include "core/http.h"
#include "core/json.h"

namespace tovel::core {
class Host;
class Runtime;
}  // namespace tovel::core
namespace tovel::platform {
class Machine;
}
namespace tovel::settings {
struct Settings;
class SettingsStore;
}  // namespace tovel::settings

namespace tovel::local_ai {

namespace fs = std::filesystem;

// ---- The catalogue

// The server release the program runs; it also names the archive, the slot
// file and the content of the version marker.
inline constexpr std::string_view kServerBuild = "b12020";
// Where the files come from: data that comes with the catalogue and is not
// known to this build, so the downloads refuse them.
inline constexpr std::string_view kModelHubHost = "";
inline constexpr std::string_view kReleaseHost = "";

struct DownloadFile {
    std::string url;     // https
    std::string sha256;  // 64 lower-case hexadecimal characters (empty: not known)
    std::uint64_t size = 0;
};

struct CatalogueModel {
    std::string id;
    std::string name;
    std::string tier;  // "leve", "medio", "forte", "muito_forte"
    std::string model_file;
    std::string projector_file;
    double ram_gb = 0;
    double vram_gb = 0;
    DownloadFile model_download;
    DownloadFile projector_download;
    bool screen = false;             // can look at screenshots
    bool thousandth_coords = false;  // answers screen positions in thousandths
};

// The four rows, lightest first; the first is the default model.
std::span<const CatalogueModel> catalogue();
const CatalogueModel& default_model();
// The server's release archive (this platform's build).
const DownloadFile& server_archive();

// ---- The local AI folder

fs::path local_ai_dir();                          // "ia" in the local data folder
fs::path models_dir();                            // "modelos"
fs::path model_path(std::string_view file_name);  // in "modelos"
fs::path part_path(const fs::path& path);         // ".part" appended to the file name
fs::path llama_dir();                             // the unpacked server
fs::path llama_new_dir();                         // where an archive is unpacked first
fs::path server_program_path();                   // "llama-server" in "llama"
fs::path version_marker_path();                   // "VERSION" in "llama"
fs::path archive_path();                          // "llama-b12020.zip"
fs::path cache_dir();                             // the server's slot-save folder
std::string slot_file_name();                     // "comandos-b12020.bin"
fs::path server_log_path();                       // "servidor.log": the last start's output
fs::path server_key_path();                       // the running server's key, for its eyes only

// The row with exactly this id (byte for byte), or none.
const CatalogueModel* find_catalogue_model(std::string_view id);
// That row when its files are complete; otherwise the default row.
const CatalogueModel& catalogue_model(std::string_view id);
// Both files are in "modelos" with exactly the row's sizes.
bool model_files_complete(const CatalogueModel& row);
bool default_model_present();
// The server program is a regular file (no folder, no link) and the version
// marker holds exactly the build (blanks around it aside).
bool llama_server_ready();
// 0 when the file has exactly `size` bytes; otherwise what its ".part" file
// still lacks (all of it without one, 0 when it is larger).
std::uint64_t remaining_bytes(std::uint64_t size, const fs::path& path);
// What the default setup still has to download: the archive (unless the
// server is ready) and the default model's two files.
std::uint64_t default_setup_bytes();
// The sizes of every file below the folder; links count 0 and are not entered.
std::uint64_t folder_size(const fs::path& folder);
// Physical memory in bytes; 0 when unknown.
std::uint64_t total_memory(platform::Machine& machine);

// ---- The video device

struct VideoDevice {
    std::string id;    // the server's name: "Vulkan" and its index
    std::string name;  // such as the graphics card's name
    std::optional<std::uint64_t> memory_mib;
};

// The device the server should use, from its device listing: the first
// discrete-looking card, else the first device; none without a device line.
std::optional<VideoDevice> choose_video_device(std::string_view listing);

// ---- The server

// Threads for the server: "max" all logical processors, "light" a quarter and
// anything else half, at least 2 (4 processors when the count is unknown).
unsigned thread_count(std::string_view performance, unsigned processors);

// What ends a task's wait early. At most one wake is pending: raised while
// the task waits it ends that wait at once; raised while nobody waits, it ends
// the next wait at once; several such wakes count as one.
class WakeSignal {
public:
    void raise();
    // Takes the pending wake, if there is one.
    bool take();

    // For clocks: keeps `on_wake` for the next raise, which calls it instead
    // of leaving a wake pending; `on_wake` answers false when its wait had
    // already ended, and the wake then stays pending. Answers 0 (keeping
    // nothing) when a wake was pending, which it takes; else the waiter's id.
    std::uint64_t arm(std::function<bool()> on_wake);
    // Forgets the waiter of that id, when it is still the one kept.
    void disarm(std::uint64_t id);

private:
    std::mutex m_;
    bool pending_ = false;
    std::uint64_t waiter_id_ = 0;
    std::uint64_t next_id_ = 0;
    std::function<bool()> waiter_;
};

enum class WaitEnd { elapsed, woken, stopped };

// The end of one wait, which its time or its wake claims, whichever comes
// first; the other then finds it taken.
class WaitOnce {
public:
    explicit WaitOnce(std::move_only_function<void(WaitEnd)> done) : done_(std::move(done)) {}
    // False when the wait had already ended.
    bool finish(WaitEnd end);

private:
    std::mutex m_;
    std::move_only_function<void(WaitEnd)> done_;
};

// Milliseconds since the clock was first read, and waits on it. Tests hold
// one that moves only when they say.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t now_ms() = 0;
    // False when the wait was cut short.
    virtual asio::awaitable<bool> sleep(std::chrono::milliseconds duration) = 0;
    // A wait that `wake` ends early; stopped when the runtime ends it.
    virtual asio::awaitable<WaitEnd> wait(std::chrono::milliseconds duration, WakeSignal& wake) = 0;
};
std::shared_ptr<Clock> steady_clock();

class LocalAi;

// The server's address ("http://127.0.0.1:<port>") and its bearer key.
struct LocalConnection {
    std::string address;
    std::string key;
};

// One request's use of the server: counted in `in_use` from before the
// server is handed out until it is dropped, when the last use is stamped.
class InUse {
public:
    InUse() = default;
    InUse(InUse&& other) noexcept = default;
    InUse& operator=(InUse&& other) noexcept;
    ~InUse() { release(); }
    void release();

private:
    friend class LocalAi;
    explicit InUse(std::shared_ptr<LocalAi> ai) : ai_(std::move(ai)) {}
    std::shared_ptr<LocalAi> ai_;
};

struct ServerLease {
    LocalConnection connection;
    InUse in_use;
};

// Everything of the built-in model that lives for the whole run: the one
// server, its lock and the values read beside it. One per program.
class LocalAi : public std::enable_shared_from_this<LocalAi> {
public:
    struct Parts {
        core::Host& host;
        core::Runtime& runtime;
        settings::SettingsStore& settings;
        platform::Machine& machine;
        std::shared_ptr<Clock> clock = steady_clock();
    };
    static std::shared_ptr<LocalAi> create(Parts parts);
    ~LocalAi();
    LocalAi(const LocalAi&) = delete;
    LocalAi& operator=(const LocalAi&) = delete;

    // Read without the lock, from any thread.
    bool loading() const { return loading_; }
    unsigned in_use() const { return in_use_; }
    std::uint64_t last_use_ms() const { return last_use_; }
    bool command_slot_saved() const { return command_slot_saved_; }
    void set_command_slot_saved(bool saved) { command_slot_saved_ = saved; }
    // Sets the flag and answers what it was, in one step.
    bool exchange_command_slot_saved(bool saved) { return command_slot_saved_.exchange(saved); }
    std::optional<std::string> loaded_model_id() const;
    std::uint64_t now_ms() { return clock_->now_ms(); }

    // Probes the server's devices the first time (blocking: call it only
    // when the server is ready); the stored outcome every later time.
    std::optional<VideoDevice> probe_video_device();
    // The stored outcome; none while the probe has not run.
    std::optional<VideoDevice> probed_video_device() const;
    std::uint64_t total_memory();

    // A server is held, or a start or a stop holds the lock right now.
    bool running();

    // Told whenever the state the status shows changes.
    void set_status_listener(std::function<void()> listener);

    core::Host& host() { return host_; }
    core::Runtime& runtime() { return runtime_; }
    settings::SettingsStore& settings() { return settings_; }

private:
    friend class InUse;
    friend asio::awaitable<std::expected<ServerLease, std::string>> ensure_local_server(
        LocalAi& ai, const settings::Settings& settings, const CatalogueModel& row);
    friend asio::awaitable<void> stop_local_server(LocalAi& ai);
    friend asio::awaitable<std::expected<core::Json, std::string>> local_ai_post(
        LocalAi& ai, std::chrono::milliseconds limit, LocalConnection connection, std::string path,
        core::Json body);
    friend void warm_local_ai();

    struct Server;
    explicit LocalAi(Parts parts);

    asio::awaitable<std::expected<ServerLease, std::string>> ensure(std::string performance,
                                                                    const CatalogueModel& row);
    asio::awaitable<std::expected<void, std::string>> start(const CatalogueModel& row,
                                                            unsigned threads,
                                                            std::string config_key);
    asio::awaitable<void> stop();
    asio::awaitable<void> end_server(std::unique_ptr<Server> server);
    ServerLease hand_out();
    void set_loaded(std::optional<std::string> id);
    void emit_ai_status();
    void start_watcher_once();
    static asio::awaitable<void> watch(std::weak_ptr<LocalAi> weak, std::shared_ptr<Clock> clock);

    core::Host& host_;
    core::Runtime& runtime_;
    settings::SettingsStore& settings_;
    platform::Machine& machine_;
    std::shared_ptr<Clock> clock_;
    core::http::Client http_;

    AsyncMutex server_mutex_;
    std::unique_ptr<Server> server_;  // under server_mutex_

    std::atomic<bool> loading_{false};
    std::atomic<unsigned> in_use_{0};
    std::atomic<std::uint64_t> last_use_{0};
    std::atomic<bool> command_slot_saved_{false};
    std::atomic<bool> watcher_started_{false};

    mutable std::mutex loaded_mutex_;
    std::optional<std::string> loaded_model_id_;

    std::once_flag probe_once_;
    mutable std::mutex probe_mutex_;
    std::optional<std::optional<VideoDevice>> probe_;

    std::mutex status_mutex_;
    std::function<void()> status_listener_;
};

// Starts (or reuses) the server for the row and hands it out, counted in use
// until the lease's guard is dropped. Only `aiPerformance` is read of the
// settings. Fails with a text the pages show.
asio::awaitable<std::expected<ServerLease, std::string>> ensure_local_server(
    LocalAi& ai, const settings::Settings& settings, const CatalogueModel& row);

// Ends the running server, if any, and announces the state.
asio::awaitable<void> stop_local_server(LocalAi& ai);

// The run's LocalAi, for code that has no handle of its own; kept once.
void store_global_app_handle(const std::shared_ptr<LocalAi>& ai);

// Starts the default model's server in the background, so that a request
// that follows finds it loaded. Nothing before the run's handle is stored or
// while the server or the default model is not installed. Cheap enough for
// every key press.
void warm_local_ai();

// ---- Requests

// POST of a JSON body to the server under the time limit (the whole
// exchange), with its key. The answer's JSON for 2xx; any failure is the one
// text the pages show, and a refusal is logged with the server's message.
asio::awaitable<std::expected<core::Json, std::string>> local_ai_post(
    LocalAi& ai, std::chrono::milliseconds limit, LocalConnection connection, std::string path,
    core::Json body);

// Asks the default model for an answer that follows the JSON schema, in the
// server's second slot, and answers the parsed object.
asio::awaitable<std::expected<core::Json, std::string>> local_ai_json(LocalAi& ai,
                                                                      std::string user,
                                                                      std::string system,
                                                                      core::Json schema,
                                                                      std::uint32_t max_tokens);

}  // namespace tovel::local_ai
