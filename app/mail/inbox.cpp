#include "mail/inbox.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <exception>

#include "core/dispatch.h"
#include "core/host.h"
#include "core/log.h"
#include "core/secrets.h"
#include "mail/gmail_check.h"
#include "mail/gmail_connect.h"
#include "mail/live_watch.h"
#include "mail/message_cache.h"
#include "mail/outlook.h"
#include "mail/outlook_inbox.h"
#include "settings/store.h"

namespace tovel::mail {

namespace {

std::atomic<bool>& arrival_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

bool holds(const std::vector<std::string>& ids, std::string_view id) {
    return std::ranges::find(ids, id) != ids.end();
}

void store_in(InboxCache& cache, core::Host& host, const InboxSnapshot& snapshot) {
    {
        std::lock_guard lock(cache.mutex);
        cache.snapshots[snapshot.account] = snapshot;
    }
    (void)host.emit("mail-inbox", to_json(snapshot));
}

bool has_entry(InboxCache& cache, std::string_view account) {
    std::lock_guard lock(cache.mutex);
    return cache.snapshots.contains(std::string(account));
}

// Accounts gone from the settings: a main slot stays as "none", an extra
// account leaves the cache; both are announced once.
void clean_up(InboxCache& cache, core::Host& host, const std::vector<std::string>& ids,
              std::string_view primary, const std::function<void(std::string)>& forget) {
    std::vector<std::string> gone;
    {
        std::lock_guard lock(cache.mutex);
        for (const auto& [id, snapshot] : cache.snapshots)
            if (!holds(ids, id) && snapshot.status != "none") gone.push_back(id);
    }
    for (const std::string& id : gone) {
        if (forget) forget(id);
        const InboxSnapshot none = new_inbox_snapshot(id, "none");
        if (id == primary) {
            store_in(cache, host, none);
            continue;
        }
        {
            std::lock_guard lock(cache.mutex);
            cache.snapshots.erase(id);
        }
        (void)host.emit("mail-inbox", to_json(none));
    }
}

// One account check that throws must not end the refresher.
asio::awaitable<void> guarded(const std::function<asio::awaitable<void>(std::string)>& check,
                              std::string account) {
    if (!check) co_return;
    std::string why;
    try {
        co_await check(account);
        co_return;
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown error";
    }
    core::write_log("mail: " + account + " check failed (" + why + ")");
}

asio::awaitable<void> provider_pass(RefresherHooks& hooks, std::string_view provider,
                                    InboxCache& cache,
                                    const std::function<asio::awaitable<void>(std::string)>& check,
                                    const std::function<void(std::string)>& forget) {
    const std::vector<std::string> ids =
        hooks.accounts ? hooks.accounts(provider) : std::vector<std::string>{};
    clean_up(cache, *hooks.host, ids, provider, forget);
    if (ids.empty()) {
        if (!has_entry(cache, provider))
            store_in(cache, *hooks.host, new_inbox_snapshot(provider, "none"));
        co_return;
    }
    for (const std::string& id : ids) co_await guarded(check, id);
}

void start_watches(RefresherHooks& hooks) {
    if (!hooks.accounts || !hooks.start_watch) return;
    auto& watched = watched_accounts();
    for (const std::string& id : hooks.accounts("gmail")) {
        {
            std::lock_guard lock(watched.mutex);
            if (holds(watched.ids, id)) continue;
            watched.ids.push_back(id);
        }
        hooks.start_watch(id);
    }
}

void forget_gmail_caches(const std::string& account) {
    forget_gmail_seen(account);
    {
        auto lock = lock_inbox_message_cache();
        inbox_message_cache().entries.erase(account);
    }
    auto& folders = folder_message_cache();
    std::lock_guard lock(folders.mutex);
    std::erase_if(folders.entries, [&](const auto& entry) { return entry.first.first == account; });
}

}  // namespace

asio::awaitable<void> wait_tick_or_wake(std::chrono::seconds limit) {
    // A permit stored before the wait ends it at once.
    if (wait_inbox_wake(std::chrono::milliseconds(0))) co_return;
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, limit);
    // Only the wait owns the timer: a wake-up after the runtime ended finds none.
    set_inbox_wake_listener([weak = std::weak_ptr(timer)] {
        if (auto held = weak.lock())
            asio::post(held->get_executor(), [weak] {
                if (auto t = weak.lock()) t->cancel();
            });
    });
    // A wake-up between the check above and the listener is not lost.
    if (!wait_inbox_wake(std::chrono::milliseconds(0))) {
        std::error_code ec;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    set_inbox_wake_listener({});
    (void)wait_inbox_wake(std::chrono::milliseconds(0));
}

InboxSnapshot new_inbox_snapshot(std::string_view account, std::string_view status) {
    InboxSnapshot snapshot;
    snapshot.account = account;
    snapshot.folder = "inbox";
    snapshot.status = status;
    return snapshot;
}

std::vector<InboxSnapshot> inbox_snapshots(const InboxCache& cache) {
    std::vector<InboxSnapshot> out;
    out.reserve(cache.snapshots.size());
    for (const auto& entry : cache.snapshots) out.push_back(entry.second);
    return out;
}

void store_gmail_snapshot(core::Host& host, const InboxSnapshot& snapshot) {
    store_in(gmail_inbox_cache(), host, snapshot);
}

void store_outlook_snapshot(core::Host& host, const InboxSnapshot& snapshot) {
    store_in(outlook_inbox_cache(), host, snapshot);
}

std::vector<std::string> mail_accounts_of(const settings::SettingsStore* store,
                                          std::string_view provider) {
    const settings::MailAccountsPref accounts = mail_accounts(store);
    std::vector<std::string> ids;
    const std::string& primary = provider == "gmail" ? accounts.gmail : accounts.outlook;
    if ((provider == "gmail" || provider == "outlook") && !primary.empty())
        ids.emplace_back(provider);
    for (const settings::ExtraMailAccount& extra : accounts.extra)
        if (account_provider(extra.id) == provider && !extra.address.empty())
            ids.push_back(extra.id);
    return ids;
}

void note_watch_arrival() {
    arrival_flag().store(true, std::memory_order_seq_cst);
    wake_inbox_refresher();
}

bool take_watch_arrival() { return arrival_flag().exchange(false, std::memory_order_seq_cst); }

WatchedAccounts& watched_accounts() {
    static WatchedAccounts watched;
    return watched;
}

TickPlan plan_tick(RefresherClock& clock, const TickInput& input) {
    const bool unlocked_now = !input.locked && clock.was_locked;
    clock.was_locked = input.locked;
    if (input.locked || input.paused) return {};
    const bool gmail_due = !clock.last_gmail || input.now - *clock.last_gmail >= kGmailEvery;
    const bool outlook_due =
        !clock.last_outlook || input.now - *clock.last_outlook >= kOutlookEvery;
    TickPlan plan;
    plan.gmail = gmail_due || input.refresh || input.arrival || unlocked_now;
    plan.outlook = outlook_due || input.refresh || unlocked_now;
    // Both starts are the tick's instant: the clock is read once per tick.
    if (plan.gmail) clock.last_gmail = input.now;
    if (plan.outlook) clock.last_outlook = input.now;
    return plan;
}

asio::awaitable<void> gmail_pass(RefresherHooks& hooks) {
    co_await provider_pass(hooks, "gmail", gmail_inbox_cache(), hooks.check_gmail,
                           hooks.forget_gmail);
}

asio::awaitable<void> outlook_pass(RefresherHooks& hooks) {
    co_await provider_pass(hooks, "outlook", outlook_inbox_cache(), hooks.check_outlook,
                           hooks.forget_outlook);
}

asio::awaitable<void> mail_refresher(RefresherHooks hooks) {
    RefresherClock clock;
    for (std::size_t tick = 0; tick < hooks.max_ticks; ++tick) {
        start_watches(hooks);
        co_await hooks.wait(kRefreshTick);
        TickInput input;
        input.locked = hooks.locked && hooks.locked();
        // Both flags are taken even when the tick does nothing.
        input.refresh = take_inbox_stale();
        input.arrival = take_watch_arrival();
        input.paused = hooks.paused && hooks.paused();
        input.now = hooks.now();
        const TickPlan plan = plan_tick(clock, input);
        if (plan.gmail) co_await gmail_pass(hooks);
        if (plan.outlook) co_await outlook_pass(hooks);
    }
}

RefresherHooks refresher_hooks(MailServices& services, std::function<bool()> locked,
                               std::function<bool()> paused) {
    RefresherHooks hooks;
    hooks.host = &services.host;
    hooks.now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    hooks.wait = [](std::chrono::seconds limit) -> asio::awaitable<void> {
        co_await wait_tick_or_wake(limit);
    };
    hooks.locked = std::move(locked);
    hooks.paused = std::move(paused);
    auto settings = services.settings;
    hooks.accounts = [settings](std::string_view provider) {
        return mail_accounts_of(settings.get(), provider);
    };
    MailServices* mail = &services;
    hooks.check_gmail = [mail](std::string account) -> asio::awaitable<void> {
        co_await gmail_inbox_check(*mail, std::move(account));
    };
    hooks.start_watch = [mail](std::string account) {
        start_live_watch(*mail, std::move(account));
    };
    hooks.forget_gmail = forget_gmail_caches;
    hooks.check_outlook = [mail](std::string account) -> asio::awaitable<void> {
        co_await outlook_inbox_check(*mail, std::move(account));
    };
    hooks.forget_outlook = [](std::string account) { forget_outlook_state(account); };
    return hooks;
}

void start_mail_refresher(MailServices& services, std::function<bool()> locked,
                          std::function<bool()> paused) {
    asio::co_spawn(asio::make_strand(services.io),
                   mail_refresher(refresher_hooks(services, std::move(locked), std::move(paused))),
                   asio::detached);
}

core::Json inbox_answer() {
    core::Json out = core::Json::array();
    auto add = [&out](InboxCache& cache, std::string_view placeholder) {
        std::vector<InboxSnapshot> snapshots;
        {
            std::lock_guard lock(cache.mutex);
            snapshots = inbox_snapshots(cache);
        }
        if (snapshots.empty()) snapshots.push_back(new_inbox_snapshot(placeholder, "none"));
        for (const InboxSnapshot& s : snapshots) out.push_back(to_json(s));
    };
    add(gmail_inbox_cache(), "gmail");
    add(outlook_inbox_cache(), "outlook");
    return out;
}

void remove_mail_account(settings::SettingsStore& store, core::Host& host, std::string_view id) {
    auto change = store.change([&](settings::Settings& s) {
        auto& accounts = s.mailAccounts;
        if (id == "outlook")
            accounts.outlook.clear();
        else if (id == "gmail")
            accounts.gmail.clear();
        else
            std::erase_if(accounts.extra, [&](const auto& extra) { return extra.id == id; });
    });
    // A failed write is logged by the store; the pages still hear of the change.
    (void)store.save(change, &host);
}

std::optional<std::string> mail_disconnect(MailServices& services, std::string_view id) {
    const std::string_view provider = account_provider(id);
    if (provider == "gmail") {
        if (auto deleted = services.secrets->delete_secret(gmail_password_entry(id)); !deleted)
            return deleted.error();
        remove_mail_account(*services.settings, services.host, id);
        core::write_log("mail: Gmail " + std::string(id) + " disconnected");
    } else if (provider == "outlook") {
        forget_outlook_token(id);
        for (const std::string& name : refresh_token_entry_names(id))
            if (auto deleted = services.secrets->delete_secret(name); !deleted)
                return deleted.error();
        remove_mail_account(*services.settings, services.host, id);
        core::write_log("mail: Outlook " + std::string(id) + " disconnected");
    } else {
        return "api: unsupported";
    }
    mark_inbox_stale();
    return std::nullopt;
}

std::vector<core::CommandSpec> inbox_command_rows(std::shared_ptr<MailServices> services) {
    std::vector<core::CommandSpec> rows;
    rows.push_back(
        {"mail_inbox", core::Runs::main, [](const core::Invocation& inv, core::Responder respond) {
             auto refresh = core::arg<bool>(inv, "refresh");
             if (!refresh) return respond(std::unexpected(refresh.error()));
             if (*refresh) mark_inbox_stale();
             respond(inbox_answer());
         }});
    rows.push_back({"mail_disconnect", core::Runs::main,
                    [services](const core::Invocation& inv, core::Responder respond) {
                        auto account = core::arg<std::string>(inv, "account");
                        if (!account) return respond(std::unexpected(account.error()));
                        if (auto failed = mail_disconnect(*services, *account))
                            return respond(std::unexpected(std::move(*failed)));
                        respond(core::Json());
                    }});
    return rows;
}

}  // namespace tovel::mail
