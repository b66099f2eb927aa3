// The MPRIS sessions against players of the test's own on a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/media.h"
#include "support/programs.h"
#include "support/session_bus.h"

namespace tovel::platform {
namespace {

const char kXml[] = R"(<node>
<interface name="org.mpris.MediaPlayer2">
  <property name="DesktopEntry" type="s" access="read"/>
  <property name="Identity" type="s" access="read"/>
</interface>
<interface name="org.mpris.MediaPlayer2.Player">
  <method name="PlayPause"/><method name="Next"/><method name="Previous"/>
  <method name="SetPosition"><arg type="o" direction="in"/><arg type="x" direction="in"/></method>
  <signal name="Seeked"><arg type="x"/></signal>
  <property name="PlaybackStatus" type="s" access="read"/>
  <property name="Metadata" type="a{sv}" access="read"/>
  <property name="Position" type="x" access="read"/>
  <property name="CanPlay" type="b" access="read"/>
  <property name="CanPause" type="b" access="read"/>
  <property name="CanGoNext" type="b" access="read"/>
  <property name="CanGoPrevious" type="b" access="read"/>
  <property name="CanSeek" type="b" access="read"/>
  <property name="Shuffle" type="b" access="readwrite"/>
  <property name="LoopStatus" type="s" access="readwrite"/>
</interface>
</node>)";

// A small MPRIS player serving from a thread of its own: properties the test
// sets (a missing one is not served), the requests it received.
class TestPlayer {
  public:
    TestPlayer(std::string address, std::string name, std::map<std::string, GVariant*> props)
        : name_(std::move(name)), props_(std::move(props)) {
        for (auto& [k, v] : props_) g_variant_ref_sink(v);
        thread_ = std::thread([this, address] { serve(address); });
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_; });
    }
    ~TestPlayer() {
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
        for (auto& [k, v] : props_) g_variant_unref(v);
    }
    // Changes a property and announces it, from the player's thread.
    void change(const std::string& key, GVariant* value) {
        g_variant_ref_sink(value);
        g_main_context_invoke(
            context_,
            +[](gpointer data) -> gboolean {
                auto* job =
                    static_cast<std::pair<TestPlayer*, std::pair<std::string, GVariant*>>*>(data);
                job->first->set(job->second.first, job->second.second);
                g_variant_unref(job->second.second);
                delete job;
                return G_SOURCE_REMOVE;
            },
            new std::pair<TestPlayer*, std::pair<std::string, GVariant*>>(this, {key, value}));
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void set(const std::string& key, GVariant* value) {
        {
            std::lock_guard lock(mutex_);
            if (props_.contains(key)) g_variant_unref(props_[key]);
            props_[key] = g_variant_ref(value);
        }
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&changed, "{sv}", key.c_str(), value);
        g_dbus_connection_emit_signal(
            bus_, nullptr, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
            "PropertiesChanged",
            g_variant_new("(sa{sv}as)", "org.mpris.MediaPlayer2.Player", &changed, nullptr),
            nullptr);
    }

    void serve(const std::string& address) {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* params, GDBusMethodInvocation* call, gpointer self) {
                auto* p = static_cast<TestPlayer*>(self);
                std::string line = method;
                if (line == "SetPosition") {
                    const gchar* track = nullptr;
                    gint64 at = 0;
                    g_variant_get(params, "(&ox)", &track, &at);
                    line += std::string(" ") + track + " " + std::to_string(at);
                }
                {
                    std::lock_guard lock(p->mutex_);
                    p->requests_.push_back(line);
                }
                if (line == "PlayPause") {
                    const bool playing = [&] {
                        std::lock_guard lock(p->mutex_);
                        return std::string(g_variant_get_string(p->props_["PlaybackStatus"],
                                                                nullptr)) == "Playing";
                    }();
                    p->set("PlaybackStatus", g_variant_new_string(playing ? "Paused" : "Playing"));
                }
                g_dbus_method_invocation_return_value(call, nullptr);
            },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
               GError** error, gpointer self) -> GVariant* {
                auto* p = static_cast<TestPlayer*>(self);
                std::lock_guard lock(p->mutex_);
                auto it = p->props_.find(property);
                if (it == p->props_.end()) {
                    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "none");
                    return nullptr;
                }
                return g_variant_ref(it->second);
            },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
               GVariant* value, GError**, gpointer self) -> gboolean {
                auto* p = static_cast<TestPlayer*>(self);
                {
                    std::lock_guard lock(p->mutex_);
                    gchar* shown = g_variant_print(value, FALSE);
                    p->requests_.push_back(std::string("set ") + property + " " + shown);
                    g_free(shown);
                }
                p->set(property, value);
                return TRUE;
            },
            {}};
        for (int i = 0; node->interfaces[i]; ++i)
            g_dbus_connection_register_object(bus_, "/org/mpris/MediaPlayer2", node->interfaces[i],
                                              &vtable, this, nullptr, nullptr);
        g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                     nullptr, nullptr, nullptr);
        // Owned once a round trip to the bus has passed.
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) g_variant_unref(r);
        loop_ = g_main_loop_new(context_, FALSE);
        {
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        cv_.notify_all();
        g_main_loop_run(loop_);
        g_main_loop_unref(loop_);
        g_dbus_node_info_unref(node);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    std::string name_;
    std::map<std::string, GVariant*> props_;
    std::vector<std::string> requests_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ready_ = false;
    GMainContext* context_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    GMainLoop* loop_ = nullptr;
};

GVariant* metadata(const char* title, const char* art = nullptr) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path("/track/1"));
    g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(title));
    const gchar* artists[] = {"First", "Second", nullptr};
    g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_strv(artists, -1));
    g_variant_builder_add(&b, "{sv}", "xesam:album", g_variant_new_string("Album"));
    g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(180'000'000));
    if (art) g_variant_builder_add(&b, "{sv}", "mpris:artUrl", g_variant_new_string(art));
    return g_variant_builder_end(&b);
}

std::map<std::string, GVariant*> player_props(const char* status, const char* title, bool shuffle,
                                              const char* art = nullptr) {
    std::map<std::string, GVariant*> p = {
        {"DesktopEntry", g_variant_new_string("testplayer")},
        {"PlaybackStatus", g_variant_new_string(status)},
        {"Metadata", metadata(title, art)},
        {"Position", g_variant_new_int64(90'000'000)},
        {"CanPlay", g_variant_new_boolean(true)},
        {"CanPause", g_variant_new_boolean(true)},
        {"CanGoNext", g_variant_new_boolean(true)},
        {"CanGoPrevious", g_variant_new_boolean(false)},
        {"CanSeek", g_variant_new_boolean(true)},
        {"LoopStatus", g_variant_new_string("Playlist")},
    };
    if (shuffle) p["Shuffle"] = g_variant_new_boolean(true);
    return p;
}

// Waits for a callback, with a deadline.
struct Signal {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    std::function<void()> callback() {
        return [this] {
            std::lock_guard lock(m);
            ++count;
            cv.notify_all();
        };
    }
    bool wait_until(const std::function<bool()>& done) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] {
            lock.unlock();
            const bool ok = done();
            lock.lock();
            return ok;
        });
    }
};

// The test's players live in its own process, which the program's manager leaves out.
auto any_player() {
    return mpris_media_manager_skipping([](std::uint32_t) { return false; });
}

TEST(MprisSessions, ReadsFollowsAndControlsPlayers) {
    test::SessionBus bus;
    auto art = bus.root() / "cover.png";
    std::ofstream(art, std::ios::binary) << "\x89PNG1234";
    TestPlayer first(bus.address(), "org.mpris.MediaPlayer2.first",
                     player_props("Paused", "One", false));

    auto manager = any_player();
    ASSERT_TRUE(manager) << manager.error();
    Signal changed;
    ASSERT_TRUE((*manager)->subscribe(ManagerChange::current_session, changed.callback()));
    auto current = (*manager)->current_session();
    ASSERT_TRUE(current && *current);
    auto session = *current;
    EXPECT_EQ(session->app_id(), "testplayer");
    auto props = session->properties();
    ASSERT_TRUE(props);
    EXPECT_EQ(props->title, "One");
    EXPECT_EQ(props->artist, "First");
    EXPECT_FALSE(props->thumbnail);
    auto info = session->playback_info();
    ASSERT_TRUE(info && info->controls);
    EXPECT_EQ(info->status, 5);
    EXPECT_EQ(info->controls->next, true);
    EXPECT_EQ(info->controls->previous, false);
    EXPECT_EQ(info->controls->shuffle, false);  // the player has no Shuffle
    EXPECT_EQ(info->repeat_mode, 2);
    auto line = session->timeline();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->end, 1'800'000'000);
    EXPECT_EQ(line->position, 900'000'000);

    // The requests reach the player, and a toggle announces itself.
    Signal session_changed;
    ASSERT_TRUE(session->subscribe(SessionChange::playback, session_changed.callback()));
    EXPECT_TRUE(session->try_toggle_play_pause());
    EXPECT_TRUE(session_changed.wait_until([&] {
        auto now = session->playback_info();
        return now && now->status == 4;
    }));
    EXPECT_TRUE(session->try_change_position(600'000'000));
    EXPECT_TRUE(session->try_change_repeat(1));
    EXPECT_EQ(first.requests(),
              (std::vector<std::string>{"PlayPause", "SetPosition /track/1 60000000",
                                        "set LoopStatus 'Track'"}));

    // A second player that starts playing becomes current; its cover is a file.
    const std::string url = "file://" + art.string();
    TestPlayer second(bus.address(), "org.mpris.MediaPlayer2.second",
                      player_props("Paused", "Two", true, url.c_str()));
    // The one playing stays current while another appears.
    ASSERT_TRUE(changed.wait_until([&] { return changed.count > 0; }));
    EXPECT_EQ(*(*manager)->current_session(), session);
    first.change("PlaybackStatus", g_variant_new_string("Paused"));
    second.change("PlaybackStatus", g_variant_new_string("Playing"));
    std::shared_ptr<MediaSession> other;
    ASSERT_TRUE(changed.wait_until([&] {
        auto now = (*manager)->current_session();
        if (!now || !*now || *now == session) return false;
        other = *now;
        return true;
    }));
    auto cover = other->properties()->thumbnail;
    ASSERT_TRUE(cover);
    auto stream = (*cover)();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->size, 8u);
    EXPECT_EQ(stream->read(stream->size), "\x89PNG1234");
    EXPECT_EQ(other->playback_info()->shuffle_active, true);
}

TEST(MprisSessions, PlayerLeavingIsNoSession) {
    test::SessionBus bus;
    auto manager = any_player();
    ASSERT_TRUE(manager);
    Signal changed;
    ASSERT_TRUE((*manager)->subscribe(ManagerChange::sessions, changed.callback()));
    EXPECT_EQ(*(*manager)->current_session(), nullptr);
    {
        TestPlayer only(bus.address(), "org.mpris.MediaPlayer2.only",
                        player_props("Playing", "One", false));
        ASSERT_TRUE(changed.wait_until([&] { return *(*manager)->current_session() != nullptr; }));
    }
    EXPECT_TRUE(changed.wait_until([&] { return *(*manager)->current_session() == nullptr; }));
}

// The web views publish the program's own page sounds as players: the island
// would follow itself. Players of this process and of its children are left out.
TEST(MprisSessions, LeavesOutThePlayersOfThisProgram) {
    test::SessionBus bus;
    TestPlayer own(bus.address(), "org.mpris.MediaPlayer2.own",
                   player_props("Playing", "Blip", false));
    auto manager = mpris_media_manager();
    ASSERT_TRUE(manager) << manager.error();
    EXPECT_EQ(*(*manager)->current_session(), nullptr);
    auto seen = any_player();
    ASSERT_TRUE(seen);
    EXPECT_NE(*(*seen)->current_session(), nullptr);

    EXPECT_TRUE(own_or_started_process(static_cast<std::uint32_t>(::getpid())));
    EXPECT_FALSE(own_or_started_process(1));
    EXPECT_FALSE(own_or_started_process(0));
    auto child = test::spawn({"sleep", "5"}, {}, false, false);
    ASSERT_GT(child.pid, 0);
    EXPECT_TRUE(own_or_started_process(static_cast<std::uint32_t>(child.pid)));
    ::kill(child.pid, SIGTERM);
    test::wait_child(child.pid, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tovel::platform
