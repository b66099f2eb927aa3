#pragma once
// The inbox refresher: one background task that every 10 s, or at once when
// woken, checks the Gmail accounts (at most every 120 s unless asked) and the
// Outlook accounts (at most every 30 s unless asked), keeps each account's
// last inbox snapshot and sends it to every window as mail-inbox. Also the
// two commands that read those snapshots and remove an account.
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"
#include "mail/accounts.h"
#include "mail/folder_commands.h"
#include "mail/outlook_inbox.h"

namespace tovel::core {
class Host;
}
namespace tovel::settings {
class SettingsStore;
}

namespace tovel::mail {

struct MailServices;

inline constexpr std::chrono::seconds kRefreshTick{10};
inline constexpr std::int64_t kGmailEvery = 120;   // seconds between unasked Gmail passes
inline constexpr std::int64_t kOutlookEvery = 30;  // the same for Outlook

// A snapshot of the account's inbox with no items.
InboxSnapshot new_inbox_snapshot(std::string_view account, std::string_view status);
// Copies of the cache's snapshots in account-id order; the caller holds its lock.
std::vector<InboxSnapshot> inbox_snapshots(const InboxCache& cache);
// Keeps a copy under its account, then sends it to every window as mail-inbox.
void store_gmail_snapshot(core::Host& host, const InboxSnapshot& snapshot);
void store_outlook_snapshot(core::Host& host, const InboxSnapshot& snapshot);

// The configured accounts of a provider: its main slot when it holds an
// address, then its extra accounts with an address, in the settings' order.
std::vector<std::string> mail_accounts_of(const settings::SettingsStore* store,
                                          std::string_view provider);

// Set by a live watch when new mail came; wakes the refresher for a Gmail pass.
void note_watch_arrival();
bool take_watch_arrival();

// The Gmail accounts with a running live watch.
struct WatchedAccounts {
    std::mutex mutex;
    std::vector<std::string> ids;
};
WatchedAccounts& watched_accounts();

// What the refresher remembers between ticks.
struct RefresherClock {
    std::optional<std::int64_t> last_gmail;  // start of the last pass, monotonic seconds
    std::optional<std::int64_t> last_outlook;
    bool was_locked = false;
};

struct TickInput {
    std::int64_t now = 0;  // monotonic seconds
    bool locked = false;
    bool paused = false;
    bool refresh = false;  // taken from the stale flag
    bool arrival = false;  // taken from the watch flag
};

struct TickPlan {
    bool gmail = false;
    bool outlook = false;
    bool operator==(const TickPlan&) const = default;
};

// Which passes one tick runs; notes their start in the clock.
TickPlan plan_tick(RefresherClock& clock, const TickInput& input);

// Everything the refresher reaches outside itself, so tests can run it on a
// virtual clock.
struct RefresherHooks {
    core::Host* host = nullptr;
    std::function<std::int64_t()> now;  // monotonic seconds
    // Ends after the time, or sooner when the refresher is woken.
    std::function<asio::awaitable<void>(std::chrono::seconds)> wait;
    std::function<bool()> locked;
    std::function<bool()> paused;
    std::function<std::vector<std::string>(std::string_view provider)> accounts;
    // One account's check; it stores and sends its own snapshot.
    std::function<asio::awaitable<void>(std::string account)> check_gmail;
    std::function<asio::awaitable<void>(std::string account)> check_outlook;
    std::function<void(std::string account)> start_watch;
    // Drop what a removed account left in the message caches and states.
    std::function<void(std::string account)> forget_gmail;
    std::function<void(std::string account)> forget_outlook;
    std::size_t max_ticks = SIZE_MAX;  // tests end the loop; the program never does
};

// Ends after the time or at the refresher's next wake-up, whichever is first.
asio::awaitable<void> wait_tick_or_wake(std::chrono::seconds limit);

asio::awaitable<void> gmail_pass(RefresherHooks& hooks);
asio::awaitable<void> outlook_pass(RefresherHooks& hooks);
asio::awaitable<void> mail_refresher(RefresherHooks hooks);

// The program's hooks over the services: the stale flag's wake-up, the
// account checks and live watches, the message caches and states, and the
// lock and pause checks given.
RefresherHooks refresher_hooks(MailServices& services, std::function<bool()> locked,
                               std::function<bool()> paused);
// Spawns the refresher on the services' executor and returns at once.
void start_mail_refresher(MailServices& services, std::function<bool()> locked,
                          std::function<bool()> paused);

// mail_inbox's answer: the Gmail snapshots, then the Outlook ones, each list
// a "none" placeholder when its cache is empty.
core::Json inbox_answer();

// Empties the account's slot (or removes its extra entries), writes the
// settings and sends settings-changed.
void remove_mail_account(settings::SettingsStore& store, core::Host& host, std::string_view id);

// Deletes the account's stored secrets, then removes it; an error text when a
// secret cannot be deleted (the settings then stay as they were).
std::optional<std::string> mail_disconnect(MailServices& services, std::string_view id);

std::vector<core::CommandSpec> inbox_command_rows(std::shared_ptr<MailServices> services);

}  // namespace tovel::mail
