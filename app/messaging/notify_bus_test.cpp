// The listener over real notification traffic: a server and notify-send on
// a private session bus. NotifyBusDaemon runs under a display of its own
// with the desktop's own notification daemon as the server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/base64.h"
#include "island/app_icon.h"
#include "messaging/notify.h"
#include "platform/fake/app_icons.h"
#include "platform/launch.h"
#include "support/notification_server.h"
#include "support/temp_env.h"

namespace tovel::messaging {
namespace {

using namespace std::chrono_literals;

struct Sent {
    std::string event;
    core::Json payload;
};

struct BusWatch {
    test::TempEnv env;
    test::ScopedEnv data{"XDG_DATA_HOME", (env.root() / "data").string()};
    test::NotificationServer server;
    platform::fake::FakeAppIcons apps;
    island::AppIconCache cache;
    NotifySwitches switches;
    std::vector<Sent> sent;
    std::unique_ptr<NotifyWatch> watch;

    explicit BusWatch(std::vector<std::string> program = {}) : server(std::move(program)) {
        test::write_file(env.root() / "data/applications/org.example.Chatty.desktop",
                         "[Desktop Entry]\nType=Application\nName=Chatty Messenger\nExec=true\n");
        switches.on = true;
        switches.applied = true;
        auto listener = platform::session_bus_notifications().value();
        watch = std::make_unique<NotifyWatch>(
            listener, platform::session_bus_notifications, switches,
            NotifyHooks{[this](std::string_view event, const core::Json& payload) {
                            sent.push_back({std::string(event), payload});
                        },
                        [](std::string_view) {}, toast_icon(apps, cache)});
    }

    std::vector<core::Json> of(std::string_view event) const {
        std::vector<core::Json> out;
        for (const auto& s : sent)
            if (s.event == event) out.push_back(s.payload);
        return out;
    }

    // Steps until the events of that name number `count` (at most 10 s).
    std::vector<core::Json> until(std::string_view event, size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (of(event).size() < count && std::chrono::steady_clock::now() < deadline) {
            watch->step();
            if (of(event).size() < count) std::this_thread::sleep_for(20ms);
        }
        return of(event);
    }
};

void forwards_and_counts(BusWatch& w) {
    ASSERT_TRUE(w.server.send({"--app-name=chatty", "Before", "start"}));
    w.watch->step();  // the baseline: what was there is not forwarded
    const auto icon = w.env.root() / "logo.png";
    const std::string png = core::decode_base64(
                                "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHw"
                                "AFAAH/iZk9HQAAAABJRU5ErkJggg==")
                                .value();
    test::write_file(icon, png);
    const auto id =
        w.server.send({"--app-name=chatty", "--hint=string:desktop-entry:org.example.Chatty",
                       "--icon=" + icon.string(), "Ana", "Hi <i>there</i>\nagain"});
    ASSERT_TRUE(id);
    auto items = w.until("notification", 1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["id"], *id);
    EXPECT_EQ(items[0]["app"], "Chatty Messenger");
    EXPECT_EQ(items[0]["appId"], "org.example.Chatty");
    EXPECT_EQ(items[0]["sender"], "Ana");
    EXPECT_EQ(items[0]["text"], "Hi there again");
    EXPECT_EQ(items[0]["icon"], "data:image/png;base64," + core::encode_base64(png));
    // Counted once the reads agree.
    auto counts = w.until("message-counts", 1);
    ASSERT_FALSE(counts.empty());
    const auto second =
        w.server.send({"--hint=string:desktop-entry:org.example.Chatty", "Bia", "yo"});
    ASSERT_TRUE(second);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        counts = w.of("message-counts");
        if (!counts.empty() && counts.back().size() == 1 && counts.back()[0]["count"] == 2) break;
        w.watch->step();
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(counts.back().size(), 1u);
    EXPECT_EQ(counts.back()[0]["count"], 2);
    EXPECT_EQ(counts.back()[0]["senders"], (core::Json{"Ana", "Bia"}));
    EXPECT_EQ(w.until("notification", 2).size(), 2u);

    ASSERT_TRUE(w.server.close(*id));
    const auto closed = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < closed) {
        counts = w.of("message-counts");
        if (counts.back()[0]["count"] == 1) break;
        w.watch->step();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(counts.back()[0]["count"], 1);
    EXPECT_EQ(counts.back()[0]["senders"], core::Json{"Bia"});
    EXPECT_EQ(w.of("notification").size(), 2u);
}

TEST(NotifyOpen, StartsTheAppThroughItsDesktopEntry) {
    test::TempEnv env;
    test::ScopedEnv data{"XDG_DATA_HOME", (env.root() / "data").string()};
    const auto mark = env.root() / "started";
    test::write_file(env.root() / "data/applications/org.example.Rec.desktop",
                     "[Desktop Entry]\nType=Application\nName=Rec\nExec=sh -c \"echo started > " +
                         mark.string() + "\"\n");
    auto launcher = platform::system_launcher();
    EXPECT_FALSE(notify_open(*launcher, "org.example.Missing"));
    ASSERT_TRUE(notify_open(*launcher, "org.example.Rec"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(mark) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(std::filesystem::exists(mark));
}

TEST(NotifyBus, ForwardsNewNotificationsAndCountsThemPerApp) {
    BusWatch w;
    forwards_and_counts(w);
}

TEST(NotifyBusDaemon, TheDesktopsOwnServer) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    BusWatch w({"/usr/lib/notification-daemon/notification-daemon", "--replace"});
    forwards_and_counts(w);
}

}  // namespace
}  // namespace tovel::messaging
