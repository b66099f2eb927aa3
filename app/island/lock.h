#pragma once
// The password lock: a salted PBKDF2-HMAC-SHA256 record in the credential
// store ("tovel-lock"), the check of a typed password with a lockout after
// repeated failures, the reset after the system has confirmed the user, and
// the seven lock commands. The password itself is never stored, logged or
// sent; the buffers that held it are wiped.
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
#include <vector>

#include "core/command.h"
#include "platform/credentials.h"
#include "shell/shell.h"

namespace tovel::core {
class Runtime;
}

namespace tovel::island::lock {

inline constexpr std::string_view kLockName = "tovel-lock";
inline constexpr std::uint32_t kIterations = 210000;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kHashBytes = 32;
inline constexpr std::size_t kMinPasswordLength = 4;
inline constexpr std::chrono::seconds kResetWindow{300};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// PBKDF2 (RFC 8018) with HMAC-SHA256: `length` bytes; empty when OpenSSL fails.
std::vector<std::uint8_t> pbkdf2_sha256(std::string_view password, std::span<const std::uint8_t> salt,
                                        std::uint32_t iterations, std::size_t length);

// Standard alphabet, no padding. Decoding refuses "=", any other character
// outside the alphabet, a length of 1 modulo 4 and non-zero leftover bits.
std::string encode_unpadded(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> decode_unpadded(std::string_view text);

struct Record {
    std::uint32_t iterations = 0;
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> hash;
};
// "v1$210000$<16-byte salt>$<32-byte hash>", the form hash_password writes;
// nothing for any other record.
std::optional<Record> parse_record(std::string_view text);

// The record of a new password, or "random" when the random source failed.
std::expected<std::string, std::string> hash_password(std::string_view password);

// Unicode code points of UTF-8 text (an invalid byte counts as one).
std::size_t code_points(std::string_view text);

struct LockError {
    enum class Kind { short_password, wrong, wait, not_set, store, not_allowed };
    Kind kind;
    std::uint64_t seconds = 0;  // wait
    std::string message;        // store
    bool operator==(const LockError&) const = default;
};
std::string lock_error_text(const LockError& error);

// Consecutive failures and the instant before which every check is refused.
// With a file, both are kept there (user-only) so that a restart does not
// forget them; the wait is stored as a wall-clock instant and never read back
// as longer than the longest wait.
class LockoutState {
  public:
    explicit LockoutState(Clock clock, std::optional<std::filesystem::path> file = std::nullopt);
    // The remaining wait in whole seconds (at least 1), when one runs.
    std::optional<std::uint64_t> waiting() const;
    // Counts a check before its password is compared, so that checks running
    // at once are counted one at a time: the check's number among the
    // consecutive failures, or the remaining wait (nothing counted). From the
    // fifth number on the wait starts at once and is renewed by finish().
    std::expected<std::uint32_t, std::uint64_t> begin();
    // Takes back check `number` that could not be made (no record, a store
    // failure), unless a later check has been counted since.
    void cancel(std::uint32_t number);
    // The outcome of check `number`: nothing on a match or below the fifth, else the wait.
    std::optional<std::uint64_t> finish(std::uint32_t number, bool matched);
    void clear();
    std::uint32_t failures() const;
    std::chrono::steady_clock::time_point now() const { return clock_(); }

  private:
    void save() const;  // under mutex_
    Clock clock_;
    std::optional<std::filesystem::path> file_;
    mutable std::mutex mutex_;
    std::uint32_t failures_ = 0;
    std::optional<std::chrono::steady_clock::time_point> until_;
    std::optional<std::chrono::steady_clock::time_point> until_before_;  // before the last begin()
};

// What the system's confirmation of the user is made of. The program's
// implementation lives beside the platform seam; tests script every step.
class Confirmation {
  public:
    virtual ~Confirmation() = default;
    enum class Hello { available, unavailable };
    // Whether the biometric or PIN sign-in of the system can be asked;
    // an error reads as unavailable.
    virtual std::expected<Hello, std::string> hello_availability() = 0;
    // True when it verified the user; an error text when the request failed.
    virtual std::expected<bool, std::string> hello_verify(const std::string& message) = 0;
    struct Typed {
        std::uint32_t code = 0;  // 0, or the dialog's error (1223: cancelled)
        bool has_buffer = true;
        std::string user, domain, password;  // what the dialog unpacked
        std::optional<std::string> unpack_error;
    };
    // The modal credential prompt offering only the current user.
    virtual Typed prompt(const std::string& caption, const std::string& message) = 0;
    // Whether the system accepts the password for that user (and domain).
    virtual bool logon(const std::string& user, const std::optional<std::string>& domain,
                       const std::string& password) = 0;
};
inline constexpr std::uint32_t kPromptCancelled = 1223;

// Confirms the user: true when confirmed, false when not; an error text
// ("credui N" or the system's message) when it could not be asked.
std::expected<bool, std::string> confirm_user(Confirmation& confirmation, const std::string& message);

// The program's confirmation: no biometric sign-in on this system; the
// prompt is the one given (a modal password dialog of the shell, offering
// only the signed-in user); the logon is the system password check (PAM) of
// the signed-in user, refused for any other name.
using PasswordPrompt = std::function<Confirmation::Typed(const std::string& caption, const std::string& message)>;
std::unique_ptr<Confirmation> system_confirmation(PasswordPrompt prompt);
// The dialog's answer when the program has no prompt to show.
inline constexpr std::uint32_t kPromptNotSupported = 50;

// Hands a password prompt to the shell's main thread; false when it cannot.
using ShowPasswordPrompt = std::function<bool(shell::PasswordPromptSpec, shell::PasswordDone)>;
// The program's credential prompt: the shell's modal password prompt for the
// signed-in user, owned by the island window. Waits (off the main thread)
// until the user answers or the shell lets the prompt go; a prompt that could
// not be shown answers kPromptNotSupported, a cancelled one kPromptCancelled.
Confirmation::Typed prompt_signed_in_user(const ShowPasswordPrompt& show, const std::string& caption,
                                          const std::string& message);

// The reset's message in the interface language.
std::string confirmation_message();

class Lock {
  public:
    struct Parts {
        platform::Credentials& store;
        Clock clock;
        Confirmation* confirmation = nullptr;
        // Where the lockout survives a restart; in memory only without one.
        std::optional<std::filesystem::path> lockout_file = std::nullopt;
    };
    explicit Lock(Parts parts);

    // True when a record exists or the store cannot be read now (a locked
    // keyring: locked until it can be checked); false when none exists or the
    // session has no secret store at all.
    bool status() const;
    // Asks the store to open itself (the keyring's own unlock prompt).
    std::expected<void, std::string> unlock_store();
    std::expected<void, LockError> verify(std::string_view password);
    std::expected<void, LockError> set(std::string_view password, std::optional<std::string_view> current);
    std::expected<void, LockError> clear(std::string_view current);
    // "cancelled", "credui N" or a system message.
    std::expected<void, std::string> forgot();
    std::expected<void, LockError> reset(std::string_view password);

    LockoutState& lockout() { return lockout_; }

    // Leaving locked mode takes a successful check of this flow: lock_verify
    // (or a reset) grants it, lock_mode takes it, locking again drops it.
    void grant_unlock();
    bool take_unlock();
    void drop_unlock();

  private:
    // The record's text; nothing when the entry is confirmed absent, the
    // store's message when it could not be read.
    std::expected<std::optional<std::string>, std::string> read_record() const;
    std::expected<void, LockError> write_new(std::string_view password);

    Parts p_;
    LockoutState lockout_;
    std::mutex window_mutex_;
    std::optional<std::chrono::steady_clock::time_point> reset_until_;
    std::atomic<bool> unlock_granted_{false};
};

// What locked mode switches besides the flag; each runs on the main thread.
struct LockMode {
    std::function<void()> rebuild_tray;
    std::function<void()> unregister_shortcuts;
    std::function<void()> register_shortcuts;  // from a copy of the settings' map
    std::function<bool()> settings_open;
    std::function<void()> close_settings;
};
// Sets locked mode and switches the tray, the shortcuts and the settings window.
void set_locked_mode(const LockMode& mode, bool on);

// Runs a command's body off the main thread and answers with what it gives.
using Blocking = std::function<void(std::function<void()>)>;
Blocking runtime_blocking(core::Runtime& runtime);

// lock_status, lock_mode, lock_verify, lock_set, lock_clear, lock_forgot,
// lock_reset and lock_unlock_store; the rows borrow the lock.
std::vector<core::CommandSpec> command_rows(Lock& lock, LockMode mode, Blocking blocking);

}  // namespace tovel::island::lock
