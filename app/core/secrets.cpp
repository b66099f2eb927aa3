#include "core/secrets.h"

#include <algorithm>

#include "core/dispatch.h"

namespace tovel::secrets {

namespace {

// Rows 15 to 34: the mail accounts' entries.
bool is_mail_name(std::string_view name) {
    const auto first = std::find(kSecretNames.begin(), kSecretNames.end(), "gmail-app-password");
    return std::find(first, first + 20, name) != first + 20;
}

// The command that owns an entry the settings page may not set.
std::optional<std::string_view> set_refusal(std::string_view key) {
    if (key == "tovel-lock") return "use lock_set";
    if (key == "openai-compatible-key") return "use local_set_key";
    if (is_mail_name(key)) return "use mail_connect";
    if (key == "calendar-url" || key == "calendar-key") return "use calendar_connect";
    if (key == "pluggy-client-id" || key == "pluggy-client-secret" || key == "pluggy-items")
        return "use finance_connect";
    if (key == "spotify-refresh-token") return "use spotify_connect";
    return std::nullopt;
}

// The custom server's key is cleared here when the user disconnects it.
std::optional<std::string_view> clear_refusal(std::string_view key) {
    if (key == "tovel-lock") return "use lock_clear";
    if (is_mail_name(key)) return "use mail_disconnect";
    if (key == "calendar-url" || key == "calendar-key") return "use calendar_disconnect";
    if (key == "pluggy-client-id" || key == "pluggy-client-secret" || key == "pluggy-items")
        return "use finance_disconnect";
    if (key == "spotify-refresh-token") return "use spotify_disconnect";
    return std::nullopt;
}

std::string unknown_key(std::string_view name) { return "unknown key " + std::string(name); }

void answer(core::Responder& respond, const std::expected<void, std::string>& done) {
    if (done)
        respond(core::Json(nullptr));
    else
        respond(std::unexpected(done.error()));
}

}  // namespace

std::optional<platform::CredentialEntry> secret_entry(std::string_view name) {
    if (std::find(kSecretNames.begin(), kSecretNames.end(), name) == kSecretNames.end())
        return std::nullopt;
    return platform::CredentialEntry{std::string(kService), std::string(name)};
}

std::optional<std::string> Secrets::read_secret(std::string_view name) const {
    auto entry = secret_entry(name);
    if (!entry) return std::nullopt;
    auto read = store_.read(*entry);
    if (!read || !*read || (*read)->empty()) return std::nullopt;
    return std::move(**read);
}

std::expected<void, std::string> Secrets::write_secret(std::string_view name,
                                                       std::string_view value) const {
    auto entry = secret_entry(name);
    if (!entry) return std::unexpected(unknown_key(name));
    if (value.empty()) {
        (void)store_.remove(*entry);
        return {};
    }
    return store_.write(*entry, value);
}

std::expected<void, std::string> Secrets::delete_secret(std::string_view name) const {
    auto entry = secret_entry(name);
    if (!entry) return std::unexpected(unknown_key(name));
    return store_.remove(*entry);
}

std::vector<core::CommandSpec> command_rows(const Secrets& secrets,
                                            ResetGithubState reset_github_state) {
    std::vector<core::CommandSpec> rows;
    rows.push_back({"secret_present", core::Runs::main,
                    [&secrets](const core::Invocation& inv, core::Responder respond) {
                        auto key = core::arg<std::string>(inv, "key");
                        if (!key) return respond(std::unexpected(key.error()));
                        respond(core::Json(secrets.secret_exists(*key)));
                    }});
    rows.push_back(
        {"secret_set", core::Runs::main,
         [&secrets, reset_github_state](const core::Invocation& inv, core::Responder respond) {
             auto key = core::arg<std::string>(inv, "key");
             if (!key) return respond(std::unexpected(key.error()));
             auto value = core::arg<std::string>(inv, "value");
             if (!value) return respond(std::unexpected(value.error()));
             if (auto refused = set_refusal(*key))
                 return respond(std::unexpected(std::string(*refused)));
             const bool github = *key == "github-token";
             const auto before = github ? secrets.read_secret(*key) : std::nullopt;
             if (auto written = secrets.write_secret(*key, *value); !written)
                 return answer(respond, written);
             if (github && secrets.read_secret(*key) != before && reset_github_state)
                 reset_github_state();
             respond(core::Json(nullptr));
         }});
    rows.push_back(
        {"secret_clear", core::Runs::main,
         [&secrets, reset_github_state](const core::Invocation& inv, core::Responder respond) {
             auto key = core::arg<std::string>(inv, "key");
             if (!key) return respond(std::unexpected(key.error()));
             if (auto refused = clear_refusal(*key))
                 return respond(std::unexpected(std::string(*refused)));
             const bool github = *key == "github-token";
             const bool had_token = github && secrets.secret_exists(*key);
             if (auto deleted = secrets.delete_secret(*key); !deleted)
                 return answer(respond, deleted);
             if (had_token && reset_github_state) reset_github_state();
             respond(core::Json(nullptr));
         }});
    return rows;
}

}  // namespace tovel::secrets
