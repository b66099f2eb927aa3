#pragma once
// The single gate to the credential store: a fixed allow-list of entry names,
// the four operations native code uses, and the settings page's three
// commands, which refuse the entries that belong to a connect flow of their own.
#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "platform/credentials.h"

namespace tovel::secrets {

inline constexpr std::string_view kService = "br.haldenvoss.tovel";

// The allow-list, in its fixed order. Matching is exact and byte-wise.
inline constexpr std::array<std::string_view, 41> kSecretNames = {
    "anthropic-api-key",
    "gemini-api-key",
    "openai-api-key",
    "google-api-key",
    "openrouter-api-key",
    "openai-compatible-key",
    "n8n-url",
    "n8n-api-key",
    "vercel-token",
    "github-token",
    "stripe-api-key",
    "resend-api-key",
    "notion-api-key",
    "calcom-api-key",
    "gmail-app-password",
    "outlook-token-1",
    "outlook-token-2",
    "outlook-token-3",
    "outlook-token-4",
    "gmail-app-password-2",
    "gmail-app-password-3",
    "gmail-app-password-4",
    "outlook-2-token-1",
    "outlook-2-token-2",
    "outlook-2-token-3",
    "outlook-2-token-4",
    "outlook-3-token-1",
    "outlook-3-token-2",
    "outlook-3-token-3",
    "outlook-3-token-4",
    "outlook-4-token-1",
    "outlook-4-token-2",
    "outlook-4-token-3",
    "outlook-4-token-4",
    "calendar-url",
    "calendar-key",
    "pluggy-client-id",
    "pluggy-client-secret",
    "pluggy-items",
    "spotify-refresh-token",
    "tovel-lock",
};

// The store entry of a listed name; nothing for any other name.
std::optional<platform::CredentialEntry> secret_entry(std::string_view name);

class Secrets {
  public:
    explicit Secrets(platform::Credentials& store) : store_(store) {}

    // The stored text; nothing for an unlisted name, no entry, an empty value
    // or any failure of the store.
    std::optional<std::string> read_secret(std::string_view name) const;
    // An empty value deletes the entry (and succeeds whatever the deletion says).
    std::expected<void, std::string> write_secret(std::string_view name,
                                                  std::string_view value) const;
    // A missing entry is success.
    std::expected<void, std::string> delete_secret(std::string_view name) const;
    bool secret_exists(std::string_view name) const { return read_secret(name).has_value(); }

  private:
    platform::Credentials& store_;
};

// What a change of the GitHub token sets off: the GitHub integration drops its
// cached records and fetches again. Called on the main thread.
using ResetGithubState = std::function<void()>;

// secret_present, secret_set and secret_clear.
std::vector<core::CommandSpec> command_rows(const Secrets& secrets,
                                            ResetGithubState reset_github_state);

}  // namespace tovel::secrets
