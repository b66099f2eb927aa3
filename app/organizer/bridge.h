#pragma once
// The one road to the user's own Apps Script web app: the address rule, the
// shared key that guards the web app, and the call that posts one action and
// reads the reply envelope. Calendar, finance sheet and notes all go through it.
#include <asio/awaitable.hpp>
#include <expected>
#include <string>
#include <string_view>

#include "core/http.h"
#include "core/json.h"

namespace tovel::secrets {
class Secrets;
}

namespace tovel::organizer {

// The web app's host, and the host its answers are redirected to.
inline constexpr std::string_view kScriptHost = "script.google.com";
inline constexpr std::string_view kContentHost = "script.googleusercontent.com";

inline constexpr std::size_t kBridgeBodyLimit = 4u << 20;
inline constexpr std::chrono::seconds kBridgeTimeout{40};
// Addresses requested before the last redirect that is still followed.
inline constexpr int kBridgeMaxAddresses = 5;

// The normalised address of a deployed web app, or "badUrl".
std::expected<std::string, std::string> check_bridge_url(std::string_view text);

// The shared key ("calendar-key"), made on first need: 32 URL-safe
// characters. Serialised across the process, so two first uses make one key.
std::expected<std::string, std::string> bridge_key(const secrets::Secrets& secrets);

// How the reply's `data` is read: as it comes, or refusing a key given twice
// in any object inside it (for callers whose readers are strict).
enum class BridgeData { lenient, strict };

// Posts `fields` then `key` then `action` and answers the reply's `data`, or
// "offline", "access", "badKey", "notFound", "api: …".
asio::awaitable<std::expected<core::Json, std::string>> bridge_post(
    core::http::Client& http, std::string url, std::string key, std::string action,
    core::Json fields, BridgeData read = BridgeData::lenient);

// The same with the saved address and key; "none" without either.
asio::awaitable<std::expected<core::Json, std::string>> bridge_request(
    core::http::Client& http, const secrets::Secrets& secrets, std::string action,
    core::Json fields, BridgeData read = BridgeData::lenient);

}  // namespace tovel::organizer
