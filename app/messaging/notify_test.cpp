#include "messaging/notify.h"

#include <gtest/gtest.h>

#include "platform/fake/launch.h"
#include "platform/fake/notifications.h"
#include "support/commands.h"

namespace tovel::messaging {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeNotifications;
using platform::fake::toast;

struct Sent {
    std::string event;
    core::Json payload;
};

// The watch over a fake centre; every step is one turn of the virtual clock.
struct Rig {
    std::shared_ptr<FakeNotifications> centre = std::make_shared<FakeNotifications>();
    std::shared_ptr<FakeNotifications> next = std::make_shared<FakeNotifications>();
    NotifySwitches switches;
    std::vector<Sent> sent;
    std::vector<std::string> log;
    std::map<std::string, int> icon_lookups;
    int requests = 0;
    std::unique_ptr<NotifyWatch> watch;

    Rig() {
        switches.on = true;
        switches.applied = true;
        NotifyHooks hooks{[this](std::string_view event, const core::Json& payload) {
                              sent.push_back({std::string(event), payload});
                          },
                          [this](std::string_view line) { log.emplace_back(line); },
                          [this](const platform::Toast&, const std::string& id,
                                 const std::string&) -> std::optional<std::string> {
                              ++icon_lookups[id];
                              if (id == "noicon") return std::nullopt;
                              return "data:image/png;base64,AA==";
                          }};
        watch = std::make_unique<NotifyWatch>(
            centre,
            [this]()
                -> std::expected<std::shared_ptr<platform::NotificationListener>, std::string> {
                ++requests;
                return next;
            },
            switches, std::move(hooks));
    }

    std::vector<Sent> of(std::string_view event) const {
        std::vector<Sent> out;
        for (const auto& s : sent)
            if (s.event == event) out.push_back(s);
        return out;
    }
    std::vector<Sent> take(std::string_view event) {
        auto out = of(event);
        std::erase_if(sent, [&](const Sent& s) { return s.event == event; });
        return out;
    }
};

TEST(NotifyListener, BaselineAtStartThenEachNewToastOnce) {
    Rig r;
    r.centre->set({toast(1, "whatsapp", "WhatsApp", {"Ana", "old"})});
    EXPECT_EQ(r.watch->step(), 3000ms);
    EXPECT_TRUE(r.of("notification").empty());
    EXPECT_EQ(r.log, std::vector<std::string>{"notify: watching every app"});

    r.centre->add(toast(2, "whatsapp", "WhatsApp", {" Bia ", "  Hi\tthere ", ""}));
    EXPECT_EQ(r.watch->step(), 3000ms);
    auto got = r.of("notification");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(
        got[0].payload.dump(),
        R"({"id":2,"app":"WhatsApp","appId":"whatsapp","sender":"Bia","text":"Hi there","icon":"data:image/png;base64,AA=="})");
    r.watch->step();
    EXPECT_EQ(r.of("notification").size(), 1u);
    // One icon lookup for the app, whatever it is used for.
    EXPECT_EQ(r.icon_lookups["whatsapp"], 1);
}

TEST(NotifyListener, WhichAppsAreCounted) {
    struct Case {
        const char* id;
        const char* name;
        bool counted;
    } cases[] = {
        {"MSTeams_8wekyb3d8bbwe!MSTeams", "Microsoft Teams", true},
        {"", "Messenger Mail", false},
        {"com.example.chat", " LINE ", true},
        {"com.example.chat", "Line", false},
        {"Microsoft.Office.OUTLOOK.EXE.15", "Outlook", false},
        {"org.telegram.desktop", "Telegram Desktop", true},
        {"", "ÁGUA TELEGRAM", true},
        {"", "Calculator", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_messaging_app(c.id, c.name), c.counted) << c.name;
}

TEST(NotifyListener, CountsSendersOncePerAppInOrderAndAtMostEight) {
    Rig r;
    std::vector<platform::Toast> toasts;
    for (std::uint32_t i = 1; i <= 9; ++i)
        toasts.push_back(toast(i, "slack", "Slack", {"Sender " + std::to_string(i), "text"}));
    toasts.push_back(toast(10, "discord", "Discord", {"Rui", "a"}));
    toasts.push_back(toast(11, "discord", "Discord", {"Rui", "b"}));
    toasts.push_back(toast(12, "discord", "Discord", {}));  // counted, no sender
    toasts.push_back(toast(13, "calc", "Calculator", {"Done"}));
    r.centre->set(toasts);
    r.watch->step();
    auto counts = r.of("message-counts");
    ASSERT_EQ(counts.size(), 1u);
    const core::Json& rows = counts[0].payload;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(
        rows[0].dump(),
        R"({"app":"Discord","appId":"discord","icon":"data:image/png;base64,AA==","count":3,"senders":["Rui"]})");
    EXPECT_EQ(rows[1]["app"], "Slack");
    EXPECT_EQ(rows[1]["count"], 9);
    ASSERT_EQ(rows[1]["senders"].size(), 8u);
    EXPECT_EQ(rows[1]["senders"][7], "Sender 8");
}

TEST(NotifyListener, ClipsLongSendersAndTexts) {
    Rig r;
    r.watch->step();
    const std::string long_sender =
        std::string(59, 'a') + " " + std::string(10, 'b');  // 70 characters
    r.centre->add(toast(5, "signal", "Signal", {long_sender, std::string(200, 'x')}));
    r.watch->step();
    auto items = r.of("notification");
    ASSERT_EQ(items.size(), 1u);
    // The cut falls after the blank, which is dropped.
    EXPECT_EQ(items[0].payload["sender"], std::string(59, 'a') + "\u2026");
    EXPECT_EQ(items[0].payload["text"], std::string(160, 'x') + "\u2026");
    auto counts = r.of("message-counts");
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].payload[0]["senders"][0], std::string(40, 'a') + "\u2026");

    struct Case {
        const char* in;
        size_t n;
        const char* out;
    } cases[] = {{"  Ana \n  Bia ", 60, "Ana Bia"},
                 {"ação é", 4, "ação\u2026"},
                 {"abc", 3, "abc"},
                 {"", 5, ""}};
    for (const auto& c : cases) EXPECT_EQ(clip_text(c.in, c.n), c.out) << c.in;
}

TEST(NotifyListener, SenderAndTextFromTheLines) {
    Rig r;
    r.watch->step();
    r.centre->add(toast(1, "telegram", "Telegram", {"Ana", "Hi", "there"}));
    r.centre->add(toast(2, "telegram", "Telegram", {"Ana"}));
    r.centre->add(toast(3, "telegram", "Telegram", {" ", ""}));  // counted, not forwarded
    platform::Toast unreadable = toast(4, "telegram", "Telegram", {});
    unreadable.id = std::unexpected(std::string("gone"));
    r.centre->add(unreadable);
    r.watch->step();
    auto items = r.of("notification");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].payload["sender"], "Ana");
    EXPECT_EQ(items[0].payload["text"], "Hi there");
    EXPECT_EQ(items[1].payload["text"], "");
    EXPECT_EQ(r.of("message-counts").back().payload[0]["count"], 3);
}

TEST(NotifyListener, SendsCountsOnlyWhenTheyChange) {
    Rig r;
    r.centre->set({toast(1, "whatsapp", "WhatsApp", {"Ana", "x"})});
    r.watch->step();
    r.watch->step();
    EXPECT_EQ(r.of("message-counts").size(), 1u);
    r.centre->add(toast(2, "whatsapp", "WhatsApp", {"Ana", "y"}));
    r.watch->step();
    auto counts = r.of("message-counts");
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[1].payload[0]["count"], 2);
    // A centre with nothing to count sends nothing at all at the start.
    Rig empty;
    empty.watch->step();
    EXPECT_TRUE(empty.of("message-counts").empty());
}

TEST(NotifyListener, OffSendsOneEmptyTableAndOnStartsABaseline) {
    Rig r;
    r.centre->set({toast(1, "whatsapp", "WhatsApp", {"Ana", "x"})});
    r.watch->step();
    r.take("message-counts");
    r.switches.on = false;
    EXPECT_EQ(r.watch->step(), 5000ms);
    EXPECT_EQ(r.watch->step(), 5000ms);
    auto counts = r.take("message-counts");
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].payload, core::Json::array());
    r.centre->add(toast(2, "whatsapp", "WhatsApp", {"Bia", "while off"}));
    r.switches.on = true;
    r.watch->step();
    EXPECT_TRUE(r.of("notification").empty());
    EXPECT_EQ(r.take("message-counts").size(), 1u);
    EXPECT_EQ(r.centre->reads(), 2);
}

TEST(NotifyListener, ChangedAppListStartsABaseline) {
    Rig r;
    r.watch->step();
    r.centre->add(toast(1, "whatsapp", "WhatsApp", {"Ana", "x"}));
    r.switches.apps_changed = true;
    r.watch->step();
    EXPECT_TRUE(r.of("notification").empty());
    EXPECT_FALSE(r.switches.apps_changed.load());
    EXPECT_EQ(r.log.size(), 2u);
}

TEST(NotifyListener, SkipsItsOwnApp) {
    Rig r;
    r.watch->step();
    r.centre->add(toast(1, "x", "TOVEL", {"a", "b"}));
    r.centre->add(toast(2, "br.haldenvoss.Tovel.telegram", "Telegram", {"a", "b"}));
    r.centre->add(toast(3, "x", "Tovel2", {"a", "b"}));
    r.watch->step();
    auto items = r.of("notification");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].payload["app"], "Tovel2");
    EXPECT_TRUE(r.of("message-counts").empty());
}

TEST(NotifyListener, LogsARefusalOncePerStretch) {
    Rig r;
    r.centre->set_access(platform::NotificationAccess::denied);
    EXPECT_EQ(r.watch->step(), 5000ms);
    r.centre->set_access(std::unexpected(std::string("no bus")));
    EXPECT_EQ(r.watch->step(), 5000ms);
    EXPECT_EQ(r.log,
              std::vector<std::string>{"notify: Windows doesn't allow reading notifications"});
    EXPECT_EQ(r.centre->reads(), 0);
    r.centre->set_access(platform::NotificationAccess::allowed);
    r.watch->step();
    r.centre->set_access(platform::NotificationAccess::denied);
    r.watch->step();
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(),
                         "notify: Windows doesn't allow reading notifications"),
              2);
}

TEST(NotifyListener, AFailedReadObtainsTheListenerAgain) {
    Rig r;
    r.centre->set({toast(1, "whatsapp", "WhatsApp", {"Ana", "x"})});
    r.watch->step();
    r.take("message-counts");
    r.centre->fail_reads(1);
    EXPECT_EQ(r.watch->step(), 3000ms);
    EXPECT_EQ(r.log.back(), "notify: the centre failed");
    EXPECT_EQ(r.requests, 1);
    // The baseline and the last table survive: the new listener's toast is new, and its table
    // differs.
    r.next->set({toast(1, "whatsapp", "WhatsApp", {"Ana", "x"}),
                 toast(7, "whatsapp", "WhatsApp", {"Bia", "y"})});
    r.watch->step();
    EXPECT_EQ(r.of("notification").size(), 1u);
    EXPECT_EQ(r.of("message-counts").size(), 1u);
    EXPECT_EQ(r.centre->reads(), 2);
    EXPECT_EQ(r.next->reads(), 1);
}

TEST(NotifyListener, ThreadEndsWithoutAListener) {
    NotifySwitches switches;
    std::vector<std::string> log;
    int sleeps = 0;
    notification_listener(
        [] {
            return std::expected<std::shared_ptr<platform::NotificationListener>, std::string>(
                std::unexpected("no bus"));
        },
        switches, {{}, [&](std::string_view line) { log.emplace_back(line); }, {}},
        [&](std::chrono::milliseconds) { ++sleeps; });
    EXPECT_EQ(log, std::vector<std::string>{"notify: no notification listener (no bus)"});
    EXPECT_EQ(sleeps, 0);
}

TEST(NotifyListener, SortsByLowerCasedName) {
    Rig r;
    r.centre->set({toast(1, "b", "slack", {"a"}), toast(2, "a", "Ábaco Messenger", {"a"}),
                   toast(3, "c", "Discord", {"a"}), toast(4, "d", "discord", {"a"})});
    r.watch->step();
    std::vector<std::string> names;
    const auto counts = r.of("message-counts");
    ASSERT_EQ(counts.size(), 1u);
    for (const auto& row : counts[0].payload) names.push_back(row["appId"]);
    EXPECT_EQ(names, (std::vector<std::string>{"c", "d", "b", "a"}));
}

TEST(NotifyCommands, KnownAppsOnceEachSorted) {
    auto centre = std::make_shared<FakeNotifications>();
    centre->set({toast(1, "s", "Slack", {"a"}), toast(2, "s2", "slack", {"b"}),
                 toast(3, "t", "Telegram", {"c"}), toast(4, "w", "", {"d"}),
                 toast(5, "tovel", "Tovel", {"e"}), toast(6, "a", "atlas", {"f"}),
                 toast(7, "s", "Slack", {"g"})});
    platform::ListenerRequest request =
        [centre]() -> std::expected<std::shared_ptr<platform::NotificationListener>, std::string> {
        return centre;
    };
    EXPECT_EQ(notify_known_apps(request), (std::vector<std::string>{"atlas", "Slack", "Telegram"}));
    centre->set_access(platform::NotificationAccess::denied);
    EXPECT_TRUE(notify_known_apps(request).empty());
    centre->set_access(platform::NotificationAccess::allowed);
    centre->fail_reads(1);
    EXPECT_TRUE(notify_known_apps(request).empty());
    EXPECT_TRUE(
        notify_known_apps(
            []() -> std::expected<std::shared_ptr<platform::NotificationListener>, std::string> {
                return std::unexpected(std::string("none"));
            })
            .empty());
}

TEST(NotifyCommands, OpenStartsOnlyAValidId) {
    platform::fake::RecordingLauncher launcher;
    launcher.install_app("org.example.Chat");
    asio::thread_pool pool(1);
    auto rows = notify_command_rows({{}, launcher, pool});
    EXPECT_EQ(test::invoke(rows, "notify_open", {{"appId", "org.example.Chat"}}), core::Json(true));
    for (std::string bad :
         {std::string("-x"), std::string("a b"), std::string(200, 'a'), std::string(".x")})
        EXPECT_EQ(test::invoke(rows, "notify_open", {{"appId", bad}}), core::Json(false)) << bad;
    EXPECT_EQ(test::invoke(rows, "notify_open", {{"appId", "org.example.Other"}}),
              core::Json(false));
    EXPECT_FALSE(test::invoke(rows, "notify_open", {{"appId", 3}}).has_value());
    EXPECT_EQ(launcher.launches().size(), 1u);
    pool.join();
}

}  // namespace
}  // namespace tovel::messaging
