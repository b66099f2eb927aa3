#pragma once
// Keeping the program up to date: the update check against the release
// manifest, the signed package's download, check and installer start, the
// hourly background check, the three update commands and their events.
//
// The manifest is a JSON object {"version", "notes", "platforms": {TARGET:
// {"url", "signature"}}}: the version as dotted numbers, the notes as text, and
// per platform the package's address and the base64 of its minisign signature
// file. The public key is the base64 of a minisign public-key file.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "core/command.h"
#include "core/json.h"

namespace tovel::core {
class Host;
namespace http {
class Client;
}
}  // namespace tovel::core

namespace tovel::core::updater {

// The build's deployment values; without a key every check is "notReady".
struct UpdaterConfig {
    std::vector<std::string> endpoints;  // manifest addresses, tried in this order
    std::string pubkey;                  // base64 of a minisign public-key file
    std::string install_mode = "passive";
    std::string current_version;         // the running program's, dotted numbers
    std::string target;                  // the manifest's platform key; empty: this machine's
};

// The platform key of this build: "linux-" and the processor ("x86_64", "aarch64").
std::string_view this_target();

// Dotted whole numbers ("1.0.34"; missing places count as 0); nothing for
// anything else, a leading "v" included.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);
// Whether `candidate` is a later version than `running`; false when either is no version.
bool is_newer(std::string_view candidate, std::string_view running);
// The same version as numbers ("1.0.40" and "1.0.40.0"); texts that are no
// versions are compared as they are.
bool same_version(std::string_view a, std::string_view b);
// The last path segment of a package address.
std::string package_file_name(std::string_view url);
// The signed comment's tab-separated "file:" and "version:" fields must name
// this package; the error says what it names instead.
std::expected<void, std::string> check_trusted_comment(std::string_view comment, std::string_view file,
                                                       std::string_view version);
// Removes the "*.part-XXXXXX" files an interrupted download left in `dir`.
void remove_partial_downloads(const std::filesystem::path& dir);

// --- minisign ------------------------------------------------------------------------

struct PublicKey {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, 32> key{};
};

// The key of a minisign public-key file given as base64; the error says what is wrong.
std::expected<PublicKey, std::string> read_public_key(std::string_view base64_of_file);

// Why a package was refused: the signature is not valid base64 (then the
// text says so), or it did not pass the check (not text, not a minisign
// signature, another key, a changed file or trusted comment).
struct SignatureError {
    enum class Kind { not_base64, refused, unreadable };
    Kind kind = Kind::refused;
    std::string text;
};

// Checks the file against the signature (the base64 of a minisign signature
// file), in the legacy form (the file signed as it is) or the prehashed one
// (its BLAKE2b-512 digest signed), key id and trusted comment's signature included.
std::expected<void, SignatureError> verify_file(const PublicKey& key, std::string_view signature_base64,
                                                const std::filesystem::path& file);
// The same over bytes in memory.
std::expected<void, SignatureError> verify_bytes(const PublicKey& key, std::string_view signature_base64,
                                                 std::string_view bytes);

// --- the release and the updater --------------------------------------------------------

// What the pages are told about an available release.
struct UpdateInfo {
    std::string version;
    std::string notes;
    Json to_json() const;  // {"version", "notes"} in this order
};

// Everything an install needs of a release a check found.
struct Release {
    std::string version;
    std::string notes;
    std::string url;
    std::string signature;  // base64 of the minisign signature file
    PublicKey key;
    std::string install_mode;
};

// The manifest's answer: a newer release for the target, nothing when the
// manifest's version is not newer, or what is wrong with the manifest.
std::expected<std::optional<Release>, std::string> read_manifest(std::string_view body, const UpdaterConfig& config,
                                                                 const PublicKey& key);

// The progress events' rule: a step of total / 100 bytes (at least 1) when the
// size is known, else 262,144; an event once `done` has grown a step past the
// last event, and always when it reaches a known total. At most one per chunk.
class ProgressSteps {
  public:
    explicit ProgressSteps(std::optional<std::uint64_t> total);
    // Adds a chunk's length; true when it should be announced.
    bool add(std::uint64_t length);
    std::uint64_t done() const { return done_; }
    std::optional<std::uint64_t> total() const { return total_; }

  private:
    std::optional<std::uint64_t> total_;
    std::uint64_t step_;
    std::uint64_t done_ = 0;
    std::uint64_t last_ = 0;
};

// Why an install failed, and the text for the log.
struct InstallError {
    enum class Kind { offline, signature, other };
    Kind kind = Kind::other;
    std::string text;
};
// The reason the pages get: "offline", "signature" or "install: " and the text.
std::string install_reason(const InstallError& error);

// The arguments the installer gets in an install mode: progress only, as an
// update, starting the program again when it is done.
std::vector<std::string> installer_args(std::string_view install_mode);

// Starts the installer detached; it outlives this program. The error is the
// text for the log.
using StartInstaller =
    std::function<std::expected<void, std::string>(const std::filesystem::path&, const std::vector<std::string>&)>;

class Updater {
  public:
    // Reads the key and the endpoints (https, or http on a loopback address);
    // the error names what is wrong.
    static std::expected<Updater, std::string> create(const UpdaterConfig& config);

    // Why a check found nothing to use: the last endpoint's error, and whether
    // it was the way there (no answer, an error status) rather than what came.
    struct CheckError {
        std::string text;
        bool offline = true;
    };
    // Fetches the manifest from the endpoints in turn; the first that answers
    // with a readable manifest decides. The error is the last endpoint's.
    asio::awaitable<std::expected<std::optional<Release>, CheckError>> check(http::Client& client) const;

    const UpdaterConfig& config() const { return config_; }

  private:
    Updater(UpdaterConfig config, PublicKey key) : config_(std::move(config)), key_(key) {}
    UpdaterConfig config_;
    PublicKey key_;
};

// Streams the package into `dir` (made private, 0700) and checks its
// signature; gives the file, which then has its run bit. `on_chunk` sees each
// chunk's length and the declared total; `on_downloaded` runs once the body is in.
asio::awaitable<std::expected<std::filesystem::path, InstallError>> download_package(
    http::Client& client, const Release& release, const std::filesystem::path& dir,
    std::function<void(std::size_t, std::optional<std::uint64_t>)> on_chunk, std::function<void()> on_downloaded);

// --- the program's update feature -------------------------------------------------------

// The two settings the updates read.
struct UpdatePrefs {
    bool auto_update = true;
    std::string update_skipped;
};

struct UpdatesDeps {
    Host& host;
    std::shared_ptr<http::Client> client;
    // The current settings' values; nothing when the shared state is gone.
    std::function<std::optional<UpdatePrefs>()> read_settings;
    // Sets updateSkipped, saves the settings and announces them; false when
    // the shared state is gone.
    std::function<bool(const std::string&)> skip_version;
    StartInstaller start_installer;
    std::function<void(int)> end_process;  // does not return in the program
    std::function<void()> restart;         // the shell's restart
    std::filesystem::path download_dir;
};

// A failed check or install: the reason the pages get.
using Outcome = std::expected<std::optional<UpdateInfo>, std::string>;

class Updates : public std::enable_shared_from_this<Updates> {
  public:
    explicit Updates(UpdatesDeps deps);

    // The build's updater values; until set, every check is "notReady".
    void set_config(UpdaterConfig config);
    void set_restart(std::function<void()> restart);

    // One check. `ignore_skipped` false: a release whose version the user
    // declined is not announced. `announce`: "update-none" and "update-failed"
    // are sent too.
    asio::awaitable<Outcome> check_for_update(bool ignore_skipped, bool announce);
    // Sends "update-failed" with the reason when announcing; gives the reason.
    std::string fail_update(bool announce, std::string reason);
    UpdatePrefs settings_or_defaults() const;
    // The last release a check found.
    std::optional<Release> pending_update() const;

    // Downloads, checks and starts the pending release's installer, then ends
    // the program; the error is the reason.
    asio::awaitable<std::expected<void, std::string>> update_install();
    // Remembers the version as declined.
    void update_skip(const std::string& version);

    // The tray's check: announcing, its result dropped.
    void spawn_manual_check(asio::io_context::executor_type executor);

  private:
    UpdatesDeps deps_;
    mutable std::mutex config_mutex_;
    std::optional<UpdaterConfig> config_;
    mutable std::mutex pending_mutex_;
    std::optional<Release> pending_;
    std::atomic<bool> installing_{false};
};

// Waits the duration on some clock; false once the wait was cut short (the
// runtime is stopping), which ends the loop.
using Sleep = std::function<asio::awaitable<bool>(std::chrono::seconds)>;
inline constexpr std::chrono::seconds kFirstCheckDelay{20};
inline constexpr std::chrono::seconds kCheckInterval{3'600};

// The background checks: 20 s after the start, then an hour after each check
// ends (or after each look at a setting that was off); `auto_update` is read
// at every wake-up.
asio::awaitable<void> run_update_loop(Sleep sleep, std::function<bool()> auto_update,
                                      std::function<asio::awaitable<void>()> check);
// The program's loop over its own updates, on the runtime's clock.
asio::awaitable<void> update_loop(std::shared_ptr<Updates> updates);
// A sleep on the executor's steady clock.
Sleep steady_sleep();

// update_check, update_install (tasks) and update_skip (main thread).
std::vector<CommandSpec> command_rows(std::shared_ptr<Updates> updates, asio::io_context::executor_type executor);

}  // namespace tovel::core::updater
