#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/store.h"
#include "platform/notifications.h"
#include "support/notification_server.h"
#include "support/programs.h"
#include "support/temp_env.h"

namespace tovel::platform {
namespace {

using namespace std::chrono_literals;

// A 1 × 1 PNG.
constexpr unsigned char kPngBytes[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
    0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
const std::string kPng(reinterpret_cast<const char*>(kPngBytes), sizeof kPngBytes);

// Waits until the centre holds `count` notifications; what it holds then.
std::vector<Toast> wait_for(NotificationListener& listener, size_t count) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    std::vector<Toast> got;
    while (std::chrono::steady_clock::now() < until) {
        auto toasts = listener.toasts();
        if (toasts) got = std::move(*toasts);
        if (got.size() == count) return got;
        std::this_thread::sleep_for(20ms);
    }
    return got;
}

struct BusRig {
    test::TempEnv env;
    test::ScopedEnv data{"XDG_DATA_HOME", (env.root() / "data").string()};
    test::NotificationServer server;
    std::shared_ptr<NotificationListener> listener;

    BusRig() {
        test::write_file(env.root() / "data/applications/org.example.Chatty.desktop",
                         "[Desktop Entry]\nType=Application\nName=Chatty Chat\nExec=true\n");
        listener = session_bus_notifications().value();
    }
};

TEST(BusNotifications, ReadsNotifyCallsAndTheirIds) {
    BusRig r;
    // Shown before the listener watched: unknown to it.
    ASSERT_TRUE(r.server.send({"--app-name=Early", "Before"}));
    ASSERT_EQ(r.listener->access(), NotificationAccess::allowed);
    EXPECT_EQ(session_bus_notifications().value(), r.listener);
    const auto id =
        r.server.send({"--app-name=chatty", "--hint=string:desktop-entry:org.example.Chatty",
                       " Ana ", "Hi <b>there</b> &amp; you\nsecond line"});
    ASSERT_TRUE(id);
    const auto icon = r.env.root() / "logo.png";
    test::write_file(icon, kPng);
    ASSERT_TRUE(r.server.send({"--app-name=Plain", "--icon=" + icon.string(), "Bob"}));

    auto toasts = wait_for(*r.listener, 2);
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[0].id.value(), *id);
    EXPECT_EQ(toasts[0].app_id.value(), "org.example.Chatty");
    EXPECT_EQ(toasts[0].app_name.value(), "Chatty Chat");
    EXPECT_EQ(toasts[0].lines.value(),
              (std::vector<std::string>{" Ana ", "Hi there & you", "second line"}));
    EXPECT_EQ(toasts[1].app_id.value(), "Plain");
    EXPECT_EQ(toasts[1].app_name.value(), "Plain");
    ASSERT_TRUE(toasts[1].logo);
    auto stream = (*toasts[1].logo)();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->content_type, "image/png");
    EXPECT_EQ(stream->read(stream->size).value(), kPng);

    // Replacing keeps one.
    ASSERT_EQ(r.server.send({"--app-name=Plain", "--replace-id=" + std::to_string(*toasts[1].id),
                             "Bob again"}),
              *toasts[1].id);
    toasts = wait_for(*r.listener, 2);
    auto replaced = wait_for(*r.listener, 2);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (replaced[1].lines.value()[0] != "Bob again" &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
        replaced = wait_for(*r.listener, 2);
    }
    EXPECT_EQ(replaced[1].lines.value()[0], "Bob again");
}

TEST(BusNotifications, ClosedOnesLeaveExpiredOnesStay) {
    BusRig r;
    ASSERT_EQ(r.listener->access(), NotificationAccess::allowed);
    std::vector<std::uint32_t> ids;
    for (const char* text : {"one", "two", "three", "four"})
        ids.push_back(r.server.send({"--app-name=A", text}).value());
    ASSERT_EQ(wait_for(*r.listener, 4).size(), 4u);
    ASSERT_TRUE(r.server.emit_closed(ids[0], 1));  // expired: stays
    ASSERT_TRUE(r.server.emit_closed(ids[1], 2));  // dismissed
    ASSERT_TRUE(r.server.close(ids[2]));           // closed by a call
    auto left = wait_for(*r.listener, 2);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id.value(), ids[0]);
    EXPECT_EQ(left[1].id.value(), ids[3]);
}

TEST(BusNotifications, KeepsABoundedNumberPerApp) {
    BusRig r;
    ASSERT_EQ(r.listener->access(), NotificationAccess::allowed);
    // One sender, many notifications, through one bus client: gdbus would be slow.
    std::string script =
        "import dbus\nb = dbus.SessionBus()\n"
        "n = dbus.Interface(b.get_object('org.freedesktop.Notifications', "
        "'/org/freedesktop/Notifications'),"
        " 'org.freedesktop.Notifications')\n"
        "for i in range(" +
        std::to_string(kToastsPerApp + 5) +
        "):\n"
        "    n.Notify('Many', 0, '', 'n%d' % i, '', [], {}, -1)\n"
        "n.Notify('Other', 0, '', 'o', '', [], {}, -1)\n";
    ASSERT_TRUE(test::run_program({"/usr/bin/python3", "-c", script}, {}, "", 20s));
    auto toasts = wait_for(*r.listener, kToastsPerApp + 1);
    ASSERT_EQ(toasts.size(), kToastsPerApp + 1);
    EXPECT_EQ(toasts[0].lines.value()[0], "n5");
    EXPECT_EQ(toasts.back().app_id.value(), "Other");

    // Many apps: the oldest of all go, those of Many and Other first.
    const std::string many =
        "import dbus\n"
        "n = dbus.Interface(dbus.SessionBus().get_object('org.freedesktop.Notifications', "
        "'/org/freedesktop/Notifications'), 'org.freedesktop.Notifications')\n"
        "for i in range(" +
        std::to_string(kToastsKept) +
        "):\n"
        "    n.Notify('App %d' % (i % 40), 0, '', 'm%d' % i, '', [], {}, -1)\n";
    ASSERT_TRUE(test::run_program({"/usr/bin/python3", "-c", many}, {}, "", 60s));
    toasts = wait_for(*r.listener, kToastsKept);
    ASSERT_EQ(toasts.size(), kToastsKept);
    auto last = toasts.back().lines.value()[0];
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (last != "m" + std::to_string(kToastsKept - 1) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
        toasts = r.listener->toasts().value();
        last = toasts.back().lines.value()[0];
    }
    EXPECT_EQ(toasts[0].lines.value()[0], "m0");
    EXPECT_EQ(last, "m" + std::to_string(kToastsKept - 1));
}

TEST(BusNotifications, PixelsOfTheHintBecomeAPng) {
    BusRig r;
    ASSERT_EQ(r.listener->access(), NotificationAccess::allowed);
    // A 2 × 1 picture with alpha, one whose rows are cut short, and one 8-bit RGB of 1 × 1.
    const std::string script =
        "import dbus\n"
        "n = dbus.Interface(dbus.SessionBus().get_object('org.freedesktop.Notifications',"
        " '/org/freedesktop/Notifications'), 'org.freedesktop.Notifications')\n"
        "def img(w, h, stride, alpha, ch, data):\n"
        "    return dbus.Struct((w, h, stride, alpha, 8, ch, dbus.ByteArray(bytes(data))), "
        "signature='iiibiiay')\n"
        "n.Notify('A', 0, '', 'ok', '', [], {'image-data': img(2, 1, 8, True, 4, [255, 0, 0, 255, "
        "0, 0, 255, 128])}, -1)\n"
        "n.Notify('B', 0, '', 'short', '', [], {'image-data': img(4, 4, 16, True, 4, [1, 2, 3])}, "
        "-1)\n"
        "n.Notify('C', 0, '', 'rgb', '', [], {'image_data': img(1, 1, 3, False, 3, [9, 9, 9])}, "
        "-1)\n";
    ASSERT_TRUE(test::run_program({"/usr/bin/python3", "-c", script}, {}, "", 20s));
    auto toasts = wait_for(*r.listener, 3);
    ASSERT_EQ(toasts.size(), 3u);
    for (size_t i : {0u, 2u}) {
        ASSERT_TRUE(toasts[i].logo) << i;
        auto stream = (*toasts[i].logo)();
        ASSERT_TRUE(stream) << i;
        EXPECT_EQ(stream->content_type, "image/png");
        const std::string bytes = stream->read(stream->size).value();
        EXPECT_EQ(bytes.substr(0, 8), kPng.substr(0, 8));
        EXPECT_EQ(bytes.size(), stream->size);
    }
    ASSERT_TRUE(toasts[1].logo);
    EXPECT_FALSE((*toasts[1].logo)().has_value());
}

TEST(BusNotificationsWithoutABus, AccessFails) {
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovel-bus");
    auto listener = session_bus_notifications().value();
    EXPECT_FALSE(listener->access().has_value());
    EXPECT_FALSE(listener->toasts().has_value());
}

}  // namespace
}  // namespace tovel::platform
