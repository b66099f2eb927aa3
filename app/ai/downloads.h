#pragma once
// Putting the local AI on the PC and taking it off again: the server's
// archive downloaded and unpacked, the model files downloaded, every file
// resumed from its partial download and checked by size and SHA-256 before
// it takes its name; progress reported through the status event.
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ai/local_ai.h"
#include "core/http.h"

namespace tovel::platform {
class Network;
}

namespace tovel::local_ai {

namespace fs = std::filesystem;

// The system's tar program, which unpacks the server's zip archive.
inline constexpr std::string_view kSystemTar = "/usr/bin/bsdtar";
// Less memory than this (7.5 GiB) cannot hold the local AI.
inline constexpr std::uint64_t kEnoughMemory = 8'053'063'680;

// The download's state that the status shows.
struct DownloadProgress {
    std::optional<std::string> error;  // the last download's failure
    std::string phase;                 // "download", "extract", "verify"; empty when none runs
    std::uint64_t done = 0;            // may pass `total` after a resume
    std::uint64_t total = 0;           // what was missing when the download began
};

// SHA-256 of the file as 64 lower-case hexadecimal characters. Blocking.
std::expected<std::string, std::string> hash_file(const fs::path& path);

// Unpacks the archive into "llama.new" with the tar program, which keeps its
// safe defaults: absolute paths, ".." members and writes through links are
// refused. Owners and set-id bits are not taken from it, and devices, pipes
// and links that leave the folder are removed. The server program must then lie at the top level, a regular file
// with its run bit; the version marker is written beside it. Blocking.
std::expected<void, std::string> unpack_server_archive(const fs::path& tar,
                                                       const fs::path& archive);
// Puts "llama.new" in the place of "llama".
std::expected<void, std::string> install_unpacked_server();
// Both of the above.
std::expected<void, std::string> install_server_archive(const fs::path& tar,
                                                        const fs::path& archive);

// Nothing when a download of the row can check every file it would fetch;
// otherwise the text that says this build cannot download it and where the
// files go by hand.
std::optional<std::string> cannot_download(const CatalogueModel& row);

// The downloads of the run: one at a time, each one task on the runtime.
class Downloads : public std::enable_shared_from_this<Downloads> {
  public:
    using Hasher = std::function<std::expected<std::string, std::string>(const fs::path&)>;
    struct Parts {
        std::shared_ptr<LocalAi> ai;
        platform::Network& network;
        fs::path tar = fs::path(kSystemTar);
        // How long the next piece of a file may take.
        std::chrono::milliseconds stall_limit{60'000};
        Hasher hash = hash_file;
        // Paces the progress reports.
        std::shared_ptr<Clock> clock = steady_clock();
    };
    // Also makes the local AI's status changes reach every window.
    static std::shared_ptr<Downloads> create(Parts parts);
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

    LocalAi& ai() { return *ai_; }
    platform::Network& network() { return network_; }
    bool downloading() const { return downloading_; }
    DownloadProgress progress() const;
    std::optional<std::string> downloading_model_id() const;

    // The server (when missing) and the default model; nothing when a
    // download runs already.
    std::expected<void, std::string> download();
    // The server (when missing) and the catalogue model with that id.
    std::expected<void, std::string> download_model(std::string_view id);
    // The running download stops at its next piece.
    void cancel() { cancel_ = true; }
    // The server, the default model, the partial downloads and the slot cache.
    asio::awaitable<void> remove();
    // One model's files; the chosen model falls back to the default.
    asio::awaitable<std::expected<void, std::string>> remove_model(std::string id);

    // One file to its place, resumed from its partial download; `counter`
    // holds the bytes of the files this run has finished.
    asio::awaitable<std::expected<void, std::string>> download_file(const DownloadFile& file,
                                                                    fs::path target,
                                                                    std::uint64_t& counter);

    // Sends the status to every window.
    void emit_ai_status();

  private:
    explicit Downloads(Parts parts);
    void begin(std::uint64_t total);
    asio::awaitable<void> run(const CatalogueModel& row, bool model_task);
    asio::awaitable<std::expected<void, std::string>> fetch(const CatalogueModel& row);
    void set_phase(std::string phase);
    void remove_files(const CatalogueModel& row);

    std::shared_ptr<LocalAi> ai_;
    platform::Network& network_;
    fs::path tar_;
    std::chrono::milliseconds stall_limit_;
    Hasher hash_;
    std::shared_ptr<Clock> clock_;
    core::http::Client http_;

    std::atomic<bool> downloading_{false};
    std::atomic<bool> cancel_{false};
    mutable std::mutex mutex_;  // the two below
    DownloadProgress progress_;
    std::optional<std::string> model_id_;
    // Held while a finished file takes its name and while a removal deletes,
    // so that a removal cannot come between the task's last look at the
    // cancel flag and the rename.
    std::mutex finish_mutex_;
};

}  // namespace tovel::local_ai
