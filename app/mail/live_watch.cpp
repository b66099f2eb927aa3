#include "mail/live_watch.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "ai/blocking.h"
#include "core/http.h"
#include "core/log.h"
#include "mail/gmail_connect.h"
#include "mail/imap.h"
#include "mail/inbox.h"
#include "mail/text.h"

namespace tovel::mail {

namespace {

using Clock = std::chrono::steady_clock;
using Failed = std::unexpected<std::string>;
using Done = std::expected<void, std::string>;

// Lines a server may send before it takes the IDLE or ends it.
constexpr int kLinesBeforeAnswer = 1000;

bool configured(MailServices& services, std::string_view account) {
    const auto ids = mail_accounts_of(services.settings.get(), "gmail");
    return std::ranges::find(ids, account) != ids.end();
}

std::string line_text(std::string_view line) {
    return std::string(trim(core::http::decode_utf8_lossy(line)));
}

void look_at(std::string_view account, std::string_view line) {
    if (!announces_arrival(line)) return;
    core::write_log("mail: " + std::string(account) + " live watch: something arrived");
    note_watch_arrival();
}

// One IDLE: its continuation, the wait to the cycle's end with every line
// looked at, then DONE and the tagged completion.
asio::awaitable<Done> idle_cycle(ImapSession& session, std::string_view account,
                                 std::chrono::milliseconds cycle) {
    const std::string tag = imap_next_tag(session);
    if (auto written = co_await imap_write(session, tag + " IDLE\r\n"); !written)
        co_return Failed("offline");
    std::string line;
    for (int n = 0;; ++n) {
        line.clear();
        if (auto read = co_await imap_read_line(session, line); !read)
            co_return Failed(std::move(read.error()));
        if (line.starts_with('+')) break;
        // News the server held back until this command, such as a count
        // that grew between two cycles, may come before its continuation.
        if (!line.starts_with("* ") || n >= kLinesBeforeAnswer)
            co_return Failed("api: " + line_text(line));
        look_at(account, line);
    }

    const auto deadline = Clock::now() + cycle;
    line.clear();
    for (;;) {
        auto read = co_await imap_read_line_until(session, line, deadline);
        if (!read) co_return Failed("offline");
        if (!*read) break;  // the cycle is over
        look_at(account, line);
        line.clear();
    }

    if (auto written = co_await imap_write(session, "DONE\r\n"); !written)
        co_return Failed("offline");
    const auto answer_by = Clock::now() + session.line_limit;
    for (int n = 0; n < kLinesBeforeAnswer; ++n) {
        // A line cut by the cycle's end goes on here.
        auto read = co_await imap_read_line_until(session, line, answer_by);
        if (!read) co_return Failed(std::move(read.error()));
        if (!*read) co_return Failed("offline");
        if (line.starts_with(tag + " ")) co_return Done{};
        line.clear();
    }
    co_return Failed("offline");
}

// Connected, watching, until a failure or the account's removal (success).
asio::awaitable<Done> watch_once(MailServices& services, const std::string& account,
                                 const LiveWatchOptions& options) {
    auto creds = co_await local_ai::on_blocking(services.blocking, [&] {
        return gmail_credentials(*services.settings, *services.secrets, account);
    });
    if (!creds) co_return Failed(std::move(creds.error()));
    auto session = co_await imap_connect(services.blocking, creds->address, creds->app_password,
                                         services.imap);
    if (!session) co_return Failed(std::move(session.error()));
    auto examined = co_await imap_read_response(*session, "EXAMINE INBOX");
    if (!examined) co_return Failed(std::move(examined.error()));
    core::write_log("mail: " + account + " live watch on");
    for (;;) {
        if (!configured(services, account)) {
            co_await imap_logout(*session);
            co_return Done{};
        }
        if (auto cycle = co_await idle_cycle(*session, account, options.cycle); !cycle)
            co_return cycle;
    }
}

asio::awaitable<void> timer_sleep(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

std::string whole_seconds(std::chrono::milliseconds delay) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
}

}  // namespace

std::chrono::milliseconds next_watch_delay(std::chrono::milliseconds delay) {
    return std::min(delay * 2, kLongestWatchDelay);
}

bool announces_arrival(std::string_view line) {
    return line.starts_with("* ") && trim_end(line).ends_with("EXISTS");
}

asio::awaitable<void> gmail_live_watch(MailServices& services, std::string account,
                                       LiveWatchOptions options) {
    std::chrono::milliseconds delay = options.first_delay;
    // Ends with the account; each round waits out an IDLE cycle or a delay.
    for (;;) {
        if (!configured(services, account)) {
            auto& watched = watched_accounts();
            std::lock_guard lock(watched.mutex);
            std::erase(watched.ids, account);
            co_return;
        }
        auto watched = co_await watch_once(services, account, options);
        if (watched) {
            delay = options.first_delay;
            continue;
        }
        core::write_log("mail: " + account + " live watch failed (" + watched.error() +
                        "), again in " + whole_seconds(delay) + "s");
        if (options.sleep)
            co_await options.sleep(delay);
        else
            co_await timer_sleep(delay);
        delay = next_watch_delay(delay);
    }
}

void start_live_watch(MailServices& services, std::string account) {
    asio::co_spawn(asio::make_strand(services.io), gmail_live_watch(services, std::move(account)),
                   asio::detached);
}

}  // namespace tovel::mail
