#pragma once
// Generic secrets by entry: a service and a user, stored by the system's secret
// store (the Secret Service here). Values are UTF-8 texts of at most 1,280
// UTF-16 units (2,560 bytes of UTF-16LE); the size rule is checked before
// anything reaches the store. Error texts are the ones the features show, and
// never hold the value.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovel::platform {

struct CredentialEntry {
    std::string service;
    std::string user;
    // The name the store lists the entry under: "github-token.br.haldenvoss.tovel".
    std::string target() const { return user + "." + service; }
};

// The limit of a stored value, in bytes of UTF-16LE.
inline constexpr std::size_t kCredentialValueBytes = 2560;
// Every call of the system store gives up after this long.
inline constexpr std::chrono::seconds kCredentialCallBound{5};

// Windows error numbers the credential texts speak in.
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_INVALID_FLAGS = 1004;
inline constexpr std::uint32_t ERROR_NOT_FOUND = 1168;
inline constexpr std::uint32_t ERROR_NO_SUCH_LOGON_SESSION = 1312;
inline constexpr std::uint32_t ERROR_BAD_USERNAME = 2202;

// "Windows ERROR_NOT_FOUND", or "Windows error code N" for a number without a name.
std::string windows_error_text(std::uint32_t code);
// The store cannot be reached at all (no session, no service).
std::string no_store_access_text();
// Any other failure of the store, with its own words.
std::string store_failure_text(std::string_view detail);
// "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars".
std::string value_too_long_text();

// The value's length in UTF-16 units (an invalid byte counts as one unit).
std::size_t utf16_units(std::string_view utf8);
// The size rule: nothing when the value fits, else the too-long text.
std::optional<std::string> check_value_size(std::string_view value);

class Credentials {
  public:
    virtual ~Credentials() = default;
    // The stored value, nothing when no entry exists, or the store's failure.
    virtual std::expected<std::optional<std::string>, std::string> read(
        const CredentialEntry& entry) = 0;
    // Creates or replaces the entry.
    virtual std::expected<void, std::string> write(const CredentialEntry& entry,
                                                   std::string_view value) = 0;
    // Deletes the entry; a missing entry is success.
    virtual std::expected<void, std::string> remove(const CredentialEntry& entry) = 0;
    // Opens a locked store with the store's own prompt to the user; success
    // when it is open. A store that cannot be opened so says why.
    virtual std::expected<void, std::string> unlock() {
        return std::unexpected(store_failure_text("the store cannot be unlocked from here"));
    }
};

// How long the store's unlock prompt may wait for the user.
inline constexpr std::chrono::seconds kCredentialUnlockBound{120};

// The Secret Service of the session bus (libsecret), one item per entry in the
// default collection. No call but unlock() starts an unlock prompt: a locked
// collection is a failure. There is no fallback to a file. Each call but
// unlock() gives up after `call_bound`.
std::unique_ptr<Credentials> secret_service_credentials(
    std::chrono::seconds call_bound = kCredentialCallBound);

}  // namespace tovel::platform
