#pragma once
// The manual finance sheet: a local copy of the user's spreadsheet with a
// queue of changes the spreadsheet has not confirmed yet, kept in
// finance-manual.json so the pages can show and change it offline, and the
// sync that sends the queue through the Apps Script bridge one run at a time.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/async_mutex.h"
#include "core/command.h"
#include "core/http.h"
#include "core/json.h"

namespace tovel::core {
class Host;
}
namespace tovel::secrets {
class Secrets;
}

namespace tovel::organizer {

// One queued change: "upsert" or "delete" of the row named by its "id".
struct FinOp {
    std::string sheet;
    std::string op;
    core::Json row;
    bool operator==(const FinOp&) const = default;
};

struct ManualStore {
    std::string url;
    core::Json sheets = core::Json::object();  // tab name → rows, in the order received
    std::vector<FinOp> pending;                // oldest first
    std::uint64_t syncedAt = 0;                // ms since 1970; 0 = never
    bool operator==(const ManualStore&) const = default;
};

// Readers of both records as objects (other keys ignored) or positional
// arrays (missing trailing values take their defaults); every key of an op is
// required. The error names the field.
std::expected<FinOp, std::string> read_fin_op(const core::Json& value, const std::string& at = "");
std::expected<ManualStore, std::string> read_manual_store(const core::Json& value);
// Keys in the order of the records.
core::Json write_fin_op(const FinOp& op);
core::Json write_manual_store(const ManualStore& store);
core::Json write_manual_store(ManualStore&& store);
// The file's compact text, the same as json_text of write_manual_store.
std::string manual_store_text(const ManualStore& store);

// Lays one change over the sheets: upsert replaces or appends the row with
// the same "id", delete removes it; a missing tab is added empty first.
void apply_fin_op(core::Json& sheets, const FinOp& op);

// The bridge's errors as the sheet and the notes report them: the script
// older than the action is "oldScript", a permission not granted yet (Apps
// Script names the scope's address) is "noAccess".
std::string script_feature_error(std::string error);
inline constexpr std::string_view kScopePrefix = "googleapis.com/auth/";

// The process's copy of the sheet: loaded from its file on first use, the
// only copy changed from then on, saved after every change.
class ManualFinance {
  public:
    explicit ManualFinance(std::filesystem::path file);

    ManualStore load();
    // Applies and queues the changes and saves the file (also with none).
    ManualStore write(const std::vector<FinOp>& ops);

    // The steps of one sync around the network call: what to send, and the
    // reply laid in. `sent` is how many queued changes the call carried.
    std::vector<FinOp> pending();
    ManualStore confirm(const core::Json& data, std::size_t sent, std::uint64_t now_ms);

    // Held by one sync for its whole run, so syncs go one at a time in the
    // order they asked.
    local_ai::AsyncMutex& sync_lock() { return sync_lock_; }

  private:
    ManualStore& get();  // under mutex_
    void save(const ManualStore& store);

    std::filesystem::path file_;
    std::mutex mutex_;
    std::optional<ManualStore> store_;
    local_ai::AsyncMutex sync_lock_;
};

struct ManualFinanceServices {
    std::shared_ptr<core::http::Client> http;
    std::shared_ptr<const secrets::Secrets> secrets;
    core::Host& host;
    asio::any_io_executor io;
    std::shared_ptr<ManualFinance> state;
};

// Sends the queue ("fin_write") or asks for the sheet ("fin_read"), trims
// exactly what was sent, lays the rest over the new sheets, and tells every
// window with "manual-fin". A failure changes nothing and tells no one.
asio::awaitable<std::expected<ManualStore, std::string>> sync_manual_finance(
    std::shared_ptr<ManualFinanceServices> services);

// manual_fin_load, manual_fin_write, manual_fin_sync.
std::vector<core::CommandSpec> manual_finance_command_rows(
    std::shared_ptr<ManualFinanceServices> services);

}  // namespace tovel::organizer
