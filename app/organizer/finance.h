#pragma once
// What the open-finance commands share: the provider's address, the stored
// items, the cached API key and the rules for reading the provider's JSON.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/local_ai.h"
#include "core/command.h"
#include "core/host.h"
#include "core/http.h"
#include "core/json.h"

namespace tovel::secrets {
class Secrets;
}
namespace tovel::settings {
class SettingsStore;
}

namespace tovel::organizer {

inline constexpr std::string_view kFinanceBase = "https://api.pluggy.ai";
inline constexpr std::string_view kClientIdEntry = "pluggy-client-id";
inline constexpr std::string_view kClientSecretEntry = "pluggy-client-secret";
inline constexpr std::string_view kItemsEntry = "pluggy-items";
inline constexpr std::chrono::seconds kApiKeyLife{6'000};
inline constexpr std::chrono::seconds kFinanceTimeout{30};
inline constexpr std::size_t kFinanceBodyLimit = 8u << 20;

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

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// A request to the provider: its path after the base, 30 s in all, and a
// redirect is the final answer.
core::http::Request finance_request(std::string method, std::string_view path,
                                    const QueryPairs& query = {});

// The API key for a client id and secret, or "auth", "offline", "api: …".
asio::awaitable<std::expected<std::string, std::string>> finance_auth(core::http::Client& http,
                                                                      std::string client_id,
                                                                      std::string client_secret);

// A keyed GET answered with its JSON, or "notFound", "auth" (the cached key
// is dropped), "offline", "api: …".
asio::awaitable<std::expected<core::Json, std::string>> finance_get(core::http::Client& http,
                                                                    ApiKeyCache& cache,
                                                                    std::string key,
                                                                    std::string path,
                                                                    QueryPairs query = {});

// The cached key while it is fresh, else a new one from the stored client;
// "none" when no client is stored.
asio::awaitable<std::expected<std::string, std::string>> finance_api_key(
    core::http::Client& http, ApiKeyCache& cache, const secrets::Secrets& secrets);

// The items stored by the last connection, in order.
std::vector<std::string> stored_item_ids(const secrets::Secrets& secrets);

inline constexpr std::string_view kLogoDomain = "pluggy.ai";
inline constexpr std::chrono::seconds kInstitutionsLife{86'400};
inline constexpr int kInstitutionPages = 10;
inline constexpr std::size_t kLogoLimit = 524'288;

// One entry of the provider's list of institutions ("connectors").
struct Institution {
    std::string name;
    std::string type;       // such as "PERSONAL_BANK"
    std::string image_url;  // may be empty
    std::string colour;     // #RRGGBB or ""
};

// The institution list with the instant it was fetched, reused for a day;
// the lock is never held across a request.
class InstitutionCache {
  public:
    explicit InstitutionCache(std::shared_ptr<local_ai::Clock> clock);

    std::optional<std::vector<Institution>> fresh();
    void store(std::vector<Institution> list);

  private:
    std::shared_ptr<local_ai::Clock> clock_;
    std::mutex m_;
    std::optional<std::vector<Institution>> list_;
    std::uint64_t at_ms_ = 0;
};

// The program's one list, on the monotonic clock.
InstitutionCache& institution_cache();

// The institution that stands for a bank of that name: the same alias row, or
// without one the very same words; a personal-banking entry first, then the
// shorter name, the later one on a tie. Only entries with an image count.
std::optional<std::size_t> matching_institution(std::string_view bank_name,
                                                const std::vector<Institution>& list);

// What matching needs of each institution, worked out once for a whole list.
struct InstitutionKeys {
    std::optional<std::string_view> alias;  // the display name of its alias row
    std::vector<std::string> words;
    int score = 0;
};
std::vector<InstitutionKeys> institution_keys(const std::vector<Institution>& list);
std::optional<std::size_t> matching_institution(std::string_view bank_name,
                                                const std::vector<Institution>& list,
                                                const std::vector<InstitutionKeys>& keys);

// Logos come only over https from the provider's own domain.
bool logo_address_allowed(std::string_view address);

// A bank's logo file name without its extension: its name's words joined by "-".
std::string bank_slug(std::string_view name);

struct LogoType {
    std::string_view extension;
    std::string_view media_type;
};
inline constexpr LogoType kLogoTypes[] = {
    {"svg", "image/svg+xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"}, {"webp", "image/webp"}};

// "data:<type>;base64,<bytes>".
std::string logo_data_address(std::string_view media_type, std::string_view bytes);

struct FinanceServices {
    std::shared_ptr<core::http::Client> http;
    std::shared_ptr<const secrets::Secrets> secrets;
    std::shared_ptr<settings::SettingsStore> settings;
    core::Host& host;
    asio::any_io_executor io;
    ApiKeyCache& keys = api_key_cache();
    std::shared_ptr<local_ai::Clock> clock = local_ai::steady_clock();
    InstitutionCache& institutions = institution_cache();
};

// The provider's institutions (at most kInstitutionPages pages), from the
// cache while it is fresh; a failed page ends the fetch with what came before.
asio::awaitable<std::vector<Institution>> institutions(FinanceServices& services,
                                                       const std::string& key);

// Gives the snapshot's banks their institution's logo, from the file kept in
// the logo folder or else downloaded once, and its colour where they have
// none. Never fails.
asio::awaitable<void> attach_logos(FinanceServices& services, const std::string& key,
                                   core::Json& banks);

// Sets financeBanks, saves the settings (a failure only logged) and tells the pages.
void set_finance_banks(FinanceServices& services, std::string banks);

// Checks the client and every item with the provider, then stores them and
// answers the connected banks' names ("Pluggy" when none has one).
asio::awaitable<std::expected<std::string, std::string>> finance_connect(FinanceServices& services,
                                                                         std::string client_id,
                                                                         std::string client_secret,
                                                                         std::string items);

std::expected<void, std::string> finance_disconnect(FinanceServices& services);

inline constexpr int kTransactionPages = 8;

// The "after" cursor of a transactions page's "next" address, percent-decoded.
std::optional<std::string> next_cursor(const core::Json& answer);

// Records of the snapshot, read from the provider's answers with their defaults.
core::Json read_account(const core::Json& account);
core::Json read_bill(const core::Json& bill);
core::Json read_transaction(const core::Json& transaction);
core::Json read_investment(const core::Json& investment);

// Every stored item's bank with its accounts, bills, transactions since
// `from` (YYYY-MM-DD) and investments; a bank that cannot be read carries its
// error. "none", "api: bad date", and "offline" or "auth" from any item end it.
asio::awaitable<std::expected<core::Json, std::string>> finance_snapshot(FinanceServices& services,
                                                                         std::string from);

inline constexpr std::chrono::seconds kSyncPoll{4};
inline constexpr std::chrono::seconds kSyncLimit{150};

// Items whose update the provider refuses for its personal aggregator; not
// asked again during this run.
class SyncSkipList {
  public:
    bool contains(const std::string& id);
    void add(std::string id);

  private:
    std::mutex m_;
    std::vector<std::string> ids_;
};
SyncSkipList& sync_skip_list();

// Asks the provider to update every item from its bank, then polls until
// none is still updating or the time limit passes.
asio::awaitable<std::expected<core::Json, std::string>> finance_sync(FinanceServices& services,
                                                                     SyncSkipList& skip);

std::vector<core::CommandSpec> finance_command_rows(std::shared_ptr<FinanceServices> services);

}  // namespace tovel::organizer
