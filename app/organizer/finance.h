#pragma once
// What the open-finance commands share: the provider's address, the stored
// items, the cached API key and the rules for reading the provider's JSON.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/local_ai.h"
#include "core/json.h"

namespace tovel::organizer {

inline constexpr std::string_view kFinanceBase = "https://api.pluggy.ai";
inline constexpr std::string_view kClientIdEntry = "pluggy-client-id";
inline constexpr std::string_view kClientSecretEntry = "pluggy-client-secret";
inline constexpr std::string_view kItemsEntry = "pluggy-items";
inline constexpr std::chrono::seconds kApiKeyLife{6'000};

// 36 characters: hexadecimal digits with "-" at 8, 13, 18 and 23.
bool is_item_id(std::string_view text);

// The item ids in a text as typed or pasted: split at white space, "," and
// ";", quotes around each stripped, invalid ones and repeats dropped, in order.
std::vector<std::string> parse_item_ids(std::string_view text);

// The provider's API key with the instant it was obtained. Keys are reused
// until they are kApiKeyLife old; the lock is never held across a request.
class ApiKeyCache {
  public:
    explicit ApiKeyCache(std::shared_ptr<local_ai::Clock> clock);

    std::optional<std::string> fresh();
    void store(std::string key);
    void clear();

  private:
    std::shared_ptr<local_ai::Clock> clock_;
    std::mutex m_;
    std::optional<std::string> key_;
    std::uint64_t at_ms_ = 0;
};

// The program's one cache, on the monotonic clock.
ApiKeyCache& api_key_cache();

// Fields of the provider's answers; a value that is no object has none.
std::string json_str(const core::Json& value, std::string_view key);
std::optional<std::string> json_opt_str(const core::Json& value,
                                        std::string_view key);  // "" missing
std::optional<double> json_num(const core::Json& value, std::string_view key);
// A field only when it is a whole number as written (2, not 2.0).
std::optional<std::int64_t> json_int(const core::Json& value, std::string_view key);
std::vector<core::Json> json_results(const core::Json& value);

}  // namespace tovel::organizer
