#pragma once
// The developer services' widget data as the island receives it: one entry
// per fetch, the texts of failed calls, the table that tells whether a poll
// found something new, and the pure readers of each service's answers.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tovel::core {
class Host;
}

namespace tovel::feeds {

inline constexpr std::string_view kCalcomId = "integration_calcom";
inline constexpr std::string_view kNotionId = "integration_notion";
inline constexpr std::string_view kResendId = "integration_resend";
inline constexpr std::string_view kN8nId = "integration_n8n";
inline constexpr std::string_view kVercelId = "integration_vercel";
inline constexpr std::string_view kStripeId = "integration_stripe";
inline constexpr std::string_view kGithubId = "integration_github";

inline constexpr std::string_view kNotionRoot = "https://www.notion.so";

// Something new that a fetch announces on the island.
struct IntegrationEvent {
    bool success = true;
    std::string label;
    std::optional<std::string> detail;
};

struct IntegrationEntry {
    std::string id;
    core::Json data = core::Json::object();
    std::optional<std::string> error;
    std::optional<IntegrationEvent> event;
};

// {"id","data","error","event"} in that order; absent parts are null.
core::Json entry_json(const IntegrationEntry& entry);

// Sends the entry as "integration" to the island window only; a missing
// window or a failed delivery drops it.
void emit_integration(core::Host& host, IntegrationEntry entry);

// The text for a status outside 200..299: 401 the invalid-key text, 403 the
// service's own text as given, any other "API error <status>".
std::string status_error_text(int status, std::string_view forbidden_text);

// The services' texts for status 403, in the interface language.
std::string key_lacks_access();          // Cal.com, Resend
std::string integration_lacks_access();  // Notion
std::string token_lacks_access();        // Vercel
std::string secret_key_hint();           // Stripe

// The newest item seen per source ("n8n", "vercel", "stripe"); starts empty
// with every run of the program.
class LastSeen {
  public:
    // Records the value; true only when an earlier, different one was recorded.
    bool changed_since_last(std::string_view key, std::string_view value);
    // Records the value only when the key has none yet.
    void record_if_absent(std::string_view key, std::string_view value);

  private:
    std::mutex m_;
    std::map<std::string, std::string, std::less<>> seen_;
};
LastSeen& last_seen();

// Milliseconds since 1970 (0 before it).
std::uint64_t ms_since_1970(std::chrono::system_clock::time_point at);
std::uint64_t now_ms();

// ---- the services' answers, element by element (nothing: the element is dropped)

std::optional<core::Json> parse_booking(const core::Json& booking);
std::optional<core::Json> parse_notion_page(const core::Json& result);
std::optional<core::Json> parse_resend_email(const core::Json& email);
std::optional<core::Json> parse_deployment(const core::Json& deployment);
std::optional<core::Json> parse_payment(const core::Json& charge);

// The widget data of a whole answer (any JSON; a non-object gives empty lists).
core::Json calcom_data(const core::Json& body);
core::Json notion_data(const core::Json& body);
core::Json resend_data(const core::Json& body);
core::Json vercel_data(const core::Json& body);

struct StripeBalance {
    std::int64_t balance = 0;
    std::string currency;
};
// The available then pending amounts in the first entry's currency ("eur"
// when it has none); amounts of other currencies and sums that would
// overflow are left out.
StripeBalance stripe_balance(const core::Json& body);
// "12.50" for 1250, with "," in Portuguese.
std::string stripe_amount_label(std::int64_t amount);

// The announcement's detail of a finished n8n run, from its execution body.
std::optional<std::string> n8n_run_summary(const core::Json& execution, bool success);

// n8n's final run states.
bool n8n_finished(std::string_view status);

}  // namespace tovel::feeds
