#include "mail/inbox.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <stdexcept>
#include <thread>

#include "core/log.h"
#include "mail/message_cache.h"
#include "settings/store.h"
#include "support/fake_host.h"
#include "support/temp_env.h"

namespace tovel::mail {
namespace {

using namespace std::chrono_literals;

void clear_shared_state() {
    while (wait_inbox_wake(0ms)) {
    }
    (void)take_inbox_stale();
    (void)take_watch_arrival();
    for (InboxCache* cache : {&gmail_inbox_cache(), &outlook_inbox_cache()}) {
        std::lock_guard lock(cache->mutex);
        cache->snapshots.clear();
    }
    std::lock_guard lock(watched_accounts().mutex);
    watched_accounts().ids.clear();
}

InboxSnapshot ok_snapshot(std::string account, std::uint32_t uid) {
    InboxSnapshot s = new_inbox_snapshot(account, "ok");
    s.items.push_back(
        {account, uid, "Ana", "ana@example.com", "Hi", 1'700'000'000'000, true, "Bo"});
    s.total = 1;
    s.fresh = {uid};
    return s;
}

std::vector<std::string> inbox_events(const test::FakeHost& host) {
    std::vector<std::string> out;
    for (const auto& e : host.events())
        if (e.event == "mail-inbox")
            out.push_back(e.payload["account"].get<std::string>() + ":" +
                          e.payload["status"].get<std::string>());
    return out;
}

TEST(MailInbox, SnapshotsKeepTheirKeyOrder) {
    clear_shared_state();
    test::FakeHost host;
    store_gmail_snapshot(host, ok_snapshot("gmail", 7));
    host.drain();
    ASSERT_EQ(host.events().size(), 1u);
    EXPECT_EQ(host.events()[0].label, "");  // to every window
    EXPECT_EQ(host.events()[0].payload.dump(),
              R"({"account":"gmail","folder":"inbox","status":"ok","items":[{"account":"gmail",)"
              R"("uid":7,"fromName":"Ana","fromAddress":"ana@example.com","subject":"Hi",)"
              R"("date":1700000000000,"unread":true,"toName":"Bo"}],"total":1,"fresh":[7]})");
    EXPECT_EQ(
        to_json(new_inbox_snapshot("outlook-2", "none")).dump(),
        R"({"account":"outlook-2","folder":"inbox","status":"none","items":[],"total":0,"fresh":[]})");
}

TEST(MailInbox, AnswersGmailThenOutlookWithPlaceholders) {
    clear_shared_state();
    test::FakeHost host;
    auto accounts = [](const core::Json& answer) {
        std::vector<std::string> out;
        for (const auto& s : answer)
            out.push_back(s["account"].get<std::string>() + ":" + s["status"].get<std::string>());
        return out;
    };
    EXPECT_EQ(accounts(inbox_answer()), (std::vector<std::string>{"gmail:none", "outlook:none"}));
    store_gmail_snapshot(host, ok_snapshot("gmail-3", 1));
    store_gmail_snapshot(host, ok_snapshot("gmail", 2));
    store_outlook_snapshot(host, ok_snapshot("outlook-2", 3));
    EXPECT_EQ(accounts(inbox_answer()),
              (std::vector<std::string>{"gmail:ok", "gmail-3:ok", "outlook-2:ok"}));
}

TEST(MailInbox, TheCommandAsksForARefreshOnlyWhenTold) {
    clear_shared_state();
    const auto rows = inbox_command_rows(nullptr);
    ASSERT_EQ(rows[0].name, "mail_inbox");
    auto call = [&](core::Json args) {
        core::Invocation inv;
        inv.command = "mail_inbox";
        inv.args = std::move(args);
        std::optional<core::Reply> reply;
        rows[0].handler(inv, [&](core::Reply r) { reply = std::move(r); });
        return *reply;
    };
    auto asked = call({{"refresh", true}});
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->size(), 2u);
    EXPECT_TRUE(take_inbox_stale());
    EXPECT_TRUE(wait_inbox_wake(0ms));
    ASSERT_TRUE(call({{"refresh", false}}));
    EXPECT_FALSE(take_inbox_stale());
    EXPECT_FALSE(call({{"refresh", "yes"}}));
    EXPECT_FALSE(call(core::Json::object()));
}

TEST(MailInbox, AccountsOfAProviderInSettingsOrder) {
    settings::Settings s;
    s.mailAccounts.gmail = "a@gmail.com";
    s.mailAccounts.extra = {{"outlook-3", "c@outlook.com"},
                            {"gmail-4", "d@gmail.com"},
                            {"gmail-2", ""},
                            {"gmail-3", "b@gmail.com"}};
    settings::SettingsStore store(s);
    EXPECT_EQ(mail_accounts_of(&store, "gmail"),
              (std::vector<std::string>{"gmail", "gmail-4", "gmail-3"}));
    EXPECT_EQ(mail_accounts_of(&store, "outlook"), (std::vector<std::string>{"outlook-3"}));
    EXPECT_TRUE(mail_accounts_of(nullptr, "gmail").empty());
}

// A refresher on a virtual clock: each wait moves it on 10 s unless a
// wake-up was waiting, which ends the wait at once.
class Refresher : public ::testing::Test {
  protected:
    void SetUp() override { clear_shared_state(); }

    RefresherHooks hooks() {
        RefresherHooks h;
        h.host = &host_;
        h.now = [this] { return now_; };
        h.wait = [this](std::chrono::seconds limit) -> asio::awaitable<void> {
            if (before_wait_) before_wait_(waits_);
            ++waits_;
            if (!wait_inbox_wake(0ms)) now_ += limit.count();
            co_return;
        };
        h.locked = [this] { return locked_; };
        h.paused = [this] { return paused_; };
        h.accounts = [this](std::string_view provider) {
            return provider == "gmail" ? gmail_ : outlook_;
        };
        h.check_gmail = [this](std::string account) -> asio::awaitable<void> {
            passes_.push_back("g" + std::to_string(now_) + ":" + account);
            if (in_gmail_check_) in_gmail_check_(account);
            co_return;
        };
        h.check_outlook = [this](std::string account) -> asio::awaitable<void> {
            passes_.push_back("o" + std::to_string(now_) + ":" + account);
            co_return;
        };
        h.start_watch = [this](std::string account) { watches_.push_back(account); };
        h.forget_gmail = [this](std::string account) { forgotten_.push_back("g:" + account); };
        h.forget_outlook = [this](std::string account) { forgotten_.push_back("o:" + account); };
        return h;
    }

    void run(RefresherHooks h) {
        asio::io_context io;
        asio::co_spawn(io, mail_refresher(std::move(h)), asio::detached);
        io.run_for(10s);
        host_.drain();
    }

    test::TempEnv env_;
    test::FakeHost host_;
    std::int64_t now_ = 1000;
    int waits_ = 0;
    bool locked_ = false;
    bool paused_ = false;
    std::vector<std::string> gmail_{"gmail"};
    std::vector<std::string> outlook_{"outlook"};
    std::function<void(int)> before_wait_;
    std::function<void(const std::string&)> in_gmail_check_;
    std::vector<std::string> passes_;
    std::vector<std::string> watches_;
    std::vector<std::string> forgotten_;
};

TEST_F(Refresher, RunsEachPassWhenDueAskedOrJustUnlocked) {
    struct Tick {
        bool locked = false;
        bool paused = false;
        bool refresh = false;
        bool arrival = false;
    };
    // The clock after each wait; a wake-up keeps it where it was.
    const std::vector<Tick> ticks = {
        {},                                 // 1010 first tick: both
        {},                                 // 1010 woken by the request made in the pass: both
        {},                                 // 1020 nothing due
        {},                                 // 1030
        {},                                 // 1040 Outlook due (30 s)
        {.arrival = true},                  // 1040 woken: a watch arrival runs Gmail only
        {.locked = true, .refresh = true},  // 1040 woken, locked: nothing, the request is spent
        {.locked = true},                   // 1050
        {},                                 // 1060 just unlocked: both
        {.paused = true, .refresh = true},  // 1060 woken, paused: nothing
        {},                                 // 1070 the spent request is not replayed
        {},                                 // 1080
        {},                                 // 1090 Outlook due
    };
    before_wait_ = [&](int i) {
        if (i >= static_cast<int>(ticks.size())) return;
        locked_ = ticks[i].locked;
        paused_ = ticks[i].paused;
        if (ticks[i].refresh) mark_inbox_stale();
        if (ticks[i].arrival) note_watch_arrival();
    };
    bool asked = false;
    in_gmail_check_ = [&](const std::string&) {
        if (!std::exchange(asked, true)) mark_inbox_stale();
    };
    RefresherHooks h = hooks();
    h.max_ticks = ticks.size();
    run(std::move(h));
    EXPECT_EQ(passes_, (std::vector<std::string>{"g1010:gmail", "o1010:outlook", "g1010:gmail",
                                                 "o1010:outlook", "o1040:outlook", "g1040:gmail",
                                                 "g1060:gmail", "o1060:outlook", "o1090:outlook"}));
    EXPECT_FALSE(take_inbox_stale());
    // One live watch per Gmail account, started once.
    EXPECT_EQ(watches_, (std::vector<std::string>{"gmail"}));
}

TEST_F(Refresher, GmailComesAgainAfterTwoMinutes) {
    struct Case {
        std::int64_t step;  // seconds per wait
        std::size_t ticks;
        std::vector<std::string> passes;
    };
    const Case cases[] = {
        {10,
         13,
         {"g1010:gmail", "o1010:outlook", "o1040:outlook", "o1070:outlook", "o1100:outlook",
          "g1130:gmail", "o1130:outlook"}},
        // A clock that jumps far ahead makes both due on every tick.
        {500, 2, {"g1500:gmail", "o1500:outlook", "g2000:gmail", "o2000:outlook"}},
    };
    for (const Case& c : cases) {
        clear_shared_state();
        passes_.clear();
        now_ = 1000;
        RefresherHooks h = hooks();
        h.wait = [this, step = c.step](std::chrono::seconds) -> asio::awaitable<void> {
            now_ += step;
            co_return;
        };
        h.max_ticks = c.ticks;
        run(std::move(h));
        EXPECT_EQ(passes_, c.passes) << "step " << c.step;
    }
}

TEST_F(Refresher, NoAccountsGiveOnePlaceholderEachOnce) {
    gmail_.clear();
    outlook_.clear();
    RefresherHooks h = hooks();
    h.wait = [this](std::chrono::seconds) -> asio::awaitable<void> {
        now_ += 200;  // every pass due every tick
        co_return;
    };
    h.max_ticks = 3;
    run(std::move(h));
    EXPECT_EQ(inbox_events(host_), (std::vector<std::string>{"gmail:none", "outlook:none"}));
    EXPECT_EQ(gmail_inbox_cache().snapshots.size(), 1u);
    EXPECT_EQ(outlook_inbox_cache().snapshots.size(), 1u);
    EXPECT_TRUE(passes_.empty());
}

TEST_F(Refresher, RemovedAccountsAreDroppedAndAnnounced) {
    store_gmail_snapshot(host_, ok_snapshot("gmail", 1));
    store_gmail_snapshot(host_, ok_snapshot("gmail-2", 2));
    store_gmail_snapshot(host_, ok_snapshot("gmail-3", 3));
    store_outlook_snapshot(host_, ok_snapshot("outlook-2", 4));
    host_.drain();
    host_.clear_events();
    gmail_ = {"gmail-3"};
    outlook_ = {};
    RefresherHooks h = hooks();
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await gmail_pass(h);
            co_await outlook_pass(h);
            co_await gmail_pass(h);  // nothing left to announce
        },
        asio::detached);
    io.run_for(10s);
    host_.drain();
    EXPECT_EQ(inbox_events(host_), (std::vector<std::string>{"gmail:none", "gmail-2:none",
                                                             "outlook-2:none", "outlook:none"}));
    EXPECT_EQ(forgotten_, (std::vector<std::string>{"g:gmail", "g:gmail-2", "o:outlook-2"}));
    // The main slot stays as "none", the extra one is gone.
    EXPECT_EQ(gmail_inbox_cache().snapshots.at("gmail").status, "none");
    EXPECT_FALSE(gmail_inbox_cache().snapshots.contains("gmail-2"));
    EXPECT_EQ(gmail_inbox_cache().snapshots.at("gmail-3").status, "ok");
    EXPECT_FALSE(outlook_inbox_cache().snapshots.contains("outlook-2"));
    EXPECT_EQ(passes_, (std::vector<std::string>{"g1000:gmail-3", "g1000:gmail-3"}));
}

TEST_F(Refresher, AFaultyCheckIsLoggedAndTheOthersGoOn) {
    gmail_ = {"gmail", "gmail-2"};
    RefresherHooks h = hooks();
    h.check_gmail = [this](std::string account) -> asio::awaitable<void> {
        passes_.push_back(account);
        if (account == "gmail") throw std::runtime_error("bad record");
        co_return;
    };
    h.max_ticks = 2;
    run(std::move(h));
    EXPECT_EQ(passes_, (std::vector<std::string>{"gmail", "gmail-2", "o1010:outlook"}));
    EXPECT_NE(test::read_file(core::local_dir() / "tovel.log")
                  .find("mail: gmail check failed (bad record)"),
              std::string::npos);
}

TEST(RefresherWait, EndsAtAWakeUpOrAStoredPermit) {
    clear_shared_state();
    // A thread that wakes the wait is joined before its context goes: a
    // wake-up still on its way would post to a context that is gone.
    std::thread waker;
    auto timed = [&waker](std::function<void(asio::io_context&)> during) {
        asio::io_context io;
        bool done = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                co_await wait_tick_or_wake(10s);
                done = true;
            },
            asio::detached);
        if (during) during(io);
        const auto start = std::chrono::steady_clock::now();
        io.run_for(8s);
        EXPECT_TRUE(done);
        const auto took = std::chrono::steady_clock::now() - start;
        if (waker.joinable()) waker.join();
        return took;
    };
    mark_inbox_stale();  // before the wait: kept for it
    EXPECT_LT(timed({}), 5s);
    EXPECT_FALSE(wait_inbox_wake(0ms));
    // During the wait, from another thread.
    EXPECT_LT(timed([&waker](asio::io_context& io) {
                  asio::post(io, [&waker] { waker = std::thread([] { wake_inbox_refresher(); }); });
              }),
              5s);
    EXPECT_FALSE(wait_inbox_wake(0ms));  // the permit was spent by that wait
}

}  // namespace
}  // namespace tovel::mail
