// Media sessions over MPRIS2: every org.mpris.MediaPlayer2.* name on the
// session bus is a player. Its changes arrive as PropertiesChanged, Seeked
// and NameOwnerChanged on a main loop of this module's own; every call to a
// player waits at most kCallMs.
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/media.h"
#include "platform/top_windows.h"

namespace tovel::platform {

namespace {

constexpr int kCallMs = 2000;
constexpr char kPrefix[] = "org.mpris.MediaPlayer2.";
constexpr char kPath[] = "/org/mpris/MediaPlayer2";
constexpr char kPlayer[] = "org.mpris.MediaPlayer2.Player";

std::string error_text(GError* error) {
    std::string text = error ? error->message : "failed";
    if (error) g_error_free(error);
    return text;
}

double now_ms() {
    using namespace std::chrono;
    return static_cast<double>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// A dictionary of properties, owned.
struct Props {
    GVariant* dict = nullptr;
    Props() = default;
    explicit Props(GVariant* d) : dict(d) {}
    Props(Props&& o) noexcept : dict(std::exchange(o.dict, nullptr)) {}
    Props& operator=(Props&&) = delete;
    ~Props() {
        if (dict) g_variant_unref(dict);
    }
    GVariant* get(const char* key, const GVariantType* type) const {
        return dict ? g_variant_lookup_value(dict, key, type) : nullptr;
    }
    std::optional<bool> boolean(const char* key) const {
        GVariant* v = get(key, G_VARIANT_TYPE_BOOLEAN);
        if (!v) return std::nullopt;
        const bool b = g_variant_get_boolean(v);
        g_variant_unref(v);
        return b;
    }
    std::optional<std::string> text(const char* key) const {
        GVariant* v = get(key, G_VARIANT_TYPE_STRING);
        if (!v) v = get(key, G_VARIANT_TYPE_OBJECT_PATH);
        if (!v) return std::nullopt;
        std::string s = g_variant_get_string(v, nullptr);
        g_variant_unref(v);
        return s;
    }
    std::optional<std::int64_t> int64(const char* key) const {
        GVariant* v = get(key, nullptr);
        if (!v) return std::nullopt;
        std::optional<std::int64_t> out;
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64))
            out = g_variant_get_int64(v);
        else if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64))
            out = static_cast<std::int64_t>(g_variant_get_uint64(v));
        else if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32))
            out = g_variant_get_int32(v);
        g_variant_unref(v);
        return out;
    }
};

class Bus;

class MprisSession : public MediaSession {
  public:
    MprisSession(GDBusConnection* bus, std::string name) : bus_(bus), name_(std::move(name)) {
        g_object_ref(bus_);
    }
    ~MprisSession() override { g_object_unref(bus_); }

    std::expected<std::string, std::string> app_id() override {
        auto props = get_all("org.mpris.MediaPlayer2");
        if (props) {
            if (auto entry = props->text("DesktopEntry"); entry && !entry->empty()) return *entry;
        }
        const auto dot = name_.rfind('.');
        return name_.substr(dot + 1);
    }

    std::expected<MediaProperties, std::string> properties() override {
        auto props = get_all(kPlayer);
        if (!props) return std::unexpected(props.error());
        Props meta(props->get("Metadata", G_VARIANT_TYPE_VARDICT));
        MediaProperties out;
        out.title = meta.text("xesam:title").value_or("");
        out.album = meta.text("xesam:album").value_or("");
        if (GVariant* artists = meta.get("xesam:artist", G_VARIANT_TYPE_STRING_ARRAY)) {
            gsize n = 0;
            const gchar** list = g_variant_get_strv(artists, &n);
            out.artist = std::string(n > 0 ? list[0] : "");
            g_free(list);
            g_variant_unref(artists);
        }
        if (auto art = meta.text("mpris:artUrl"); art && art->starts_with("file://")) {
            gchar* path = g_filename_from_uri(art->c_str(), nullptr, nullptr);
            if (path) {
                std::string file = path;
                g_free(path);
                out.thumbnail = [file]() -> std::expected<ImageStream, std::string> {
                    std::error_code ec;
                    const auto size = std::filesystem::file_size(file, ec);
                    if (ec) return std::unexpected(ec.message());
                    return ImageStream{
                        size,
                        {},
                        [file](std::uint64_t count) -> std::expected<std::string, std::string> {
                            std::ifstream in(file, std::ios::binary);
                            std::string bytes(count, '\0');
                            in.read(bytes.data(), static_cast<std::streamsize>(count));
                            if (!in && in.gcount() == 0)
                                return std::unexpected(std::string("unreadable"));
                            bytes.resize(static_cast<std::size_t>(in.gcount()));
                            return bytes;
                        }};
                };
            }
        }
        return out;
    }

    std::expected<MediaPlaybackInfo, std::string> playback_info() override {
        auto props = get_all(kPlayer);
        if (!props) return std::unexpected(props.error());
        MediaPlaybackInfo info;
        if (auto status = props->text("PlaybackStatus"))
            info.status = *status == "Playing"   ? 4
                          : *status == "Paused"  ? 5
                          : *status == "Stopped" ? 3
                                                 : 0;
        MediaControls c;
        c.play = props->boolean("CanPlay");
        c.pause = props->boolean("CanPause");
        c.play_pause_toggle = c.play.value_or(false) && c.pause.value_or(false);
        c.next = props->boolean("CanGoNext");
        c.previous = props->boolean("CanGoPrevious");
        c.seek = props->boolean("CanSeek");
        info.shuffle_active = props->boolean("Shuffle");
        c.shuffle = info.shuffle_active.has_value();
        if (auto loop = props->text("LoopStatus")) {
            c.repeat = true;
            info.repeat_mode = *loop == "Track" ? 1 : *loop == "Playlist" ? 2 : 0;
        } else {
            c.repeat = false;
        }
        info.controls = c;
        return info;
    }

    std::expected<MediaTimeline, std::string> timeline() override {
        auto props = get_all(kPlayer);
        if (!props) return std::unexpected(props.error());
        Props meta(props->get("Metadata", G_VARIANT_TYPE_VARDICT));
        MediaTimeline line;
        line.start = 0;
        // Microseconds to ticks.
        if (auto length = meta.int64("mpris:length")) line.end = *length * 10;
        if (auto position = props->int64("Position")) line.position = *position * 10;
        line.last_updated_ms = now_ms();
        return line;
    }

    bool try_toggle_play_pause() override { return call("PlayPause", nullptr); }
    bool try_skip_next() override { return call("Next", nullptr); }
    bool try_skip_previous() override { return call("Previous", nullptr); }
    bool try_change_shuffle(bool active) override {
        return set("Shuffle", g_variant_new_boolean(active));
    }
    bool try_change_repeat(int mode) override {
        return set("LoopStatus", g_variant_new_string(mode == 1   ? "Track"
                                                      : mode == 2 ? "Playlist"
                                                                  : "None"));
    }
    bool try_change_position(std::int64_t ticks) override {
        auto props = get_all(kPlayer);
        if (!props) return false;
        Props meta(props->get("Metadata", G_VARIANT_TYPE_VARDICT));
        auto track = meta.text("mpris:trackid");
        if (!track || !g_variant_is_object_path(track->c_str())) return false;
        return call("SetPosition", g_variant_new("(ox)", track->c_str(), ticks / 10));
    }

    std::expected<Token, std::string> subscribe(SessionChange,
                                                std::function<void()> callback) override {
        std::lock_guard lock(mutex_);
        callbacks_[++next_] = std::move(callback);
        return next_;
    }
    void unsubscribe(Token token) override {
        std::lock_guard lock(mutex_);
        callbacks_.erase(token);
    }
    void fire() {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(mutex_);
            for (auto& [t, c] : callbacks_) calls.push_back(c);
        }
        for (auto& c : calls) c();
    }
    const std::string& name() const { return name_; }

    std::expected<Props, std::string> get_all(const char* iface) {
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(
            bus_, name_.c_str(), kPath, "org.freedesktop.DBus.Properties", "GetAll",
            g_variant_new("(s)", iface), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, kCallMs,
            nullptr, &error);
        if (!r) return std::unexpected(error_text(error));
        GVariant* dict = g_variant_get_child_value(r, 0);
        g_variant_unref(r);
        return Props(dict);
    }

  private:
    bool call(const char* method, GVariant* args) {
        GVariant* r =
            g_dbus_connection_call_sync(bus_, name_.c_str(), kPath, kPlayer, method, args, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
        if (!r) return false;
        g_variant_unref(r);
        return true;
    }
    bool set(const char* property, GVariant* value) {
        GVariant* r = g_dbus_connection_call_sync(
            bus_, name_.c_str(), kPath, "org.freedesktop.DBus.Properties", "Set",
            g_variant_new("(ssv)", kPlayer, property, value), nullptr, G_DBUS_CALL_FLAGS_NONE,
            kCallMs, nullptr, nullptr);
        if (!r) return false;
        g_variant_unref(r);
        return true;
    }

    GDBusConnection* bus_;
    std::string name_;
    std::mutex mutex_;
    std::map<Token, std::function<void()>> callbacks_;
    Token next_ = 0;
};

struct Player {
    std::string name;  // the well-known name
    std::shared_ptr<MprisSession> session;
    bool playing = false;
    std::uint64_t playing_since = 0;
    std::uint64_t seen = 0;
};

class MprisManager : public MediaSessionManager {
  public:
    static std::expected<std::unique_ptr<MediaSessionManager>, std::string> make(
        std::function<bool(std::uint32_t)> skip) {
        auto manager = std::unique_ptr<MprisManager>(new MprisManager(std::move(skip)));
        if (auto started = manager->start(); !started) return std::unexpected(started.error());
        return manager;
    }

    ~MprisManager() override {
        if (loop_) {
            g_main_loop_quit(loop_);
            thread_.join();
            g_main_loop_unref(loop_);
        }
        if (bus_) {
            for (guint id : signals_) g_dbus_connection_signal_unsubscribe(bus_, id);
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        if (context_) g_main_context_unref(context_);
    }

    std::expected<std::shared_ptr<MediaSession>, std::string> current_session() override {
        std::lock_guard lock(mutex_);
        const Player* best = nullptr;
        for (auto& [owner, p] : players_) {
            if (!best)
                best = &p;
            else if (p.playing != best->playing)
                best = p.playing ? &p : best;
            else if (p.playing)
                best = p.playing_since > best->playing_since ? &p : best;
            else
                best = p.seen > best->seen ? &p : best;
        }
        return best ? std::shared_ptr<MediaSession>(best->session) : nullptr;
    }

    std::expected<Token, std::string> subscribe(ManagerChange,
                                                std::function<void()> callback) override {
        std::lock_guard lock(mutex_);
        callbacks_[++next_] = std::move(callback);
        return next_;
    }
    void unsubscribe(Token token) override {
        std::lock_guard lock(mutex_);
        callbacks_.erase(token);
    }

  private:
    explicit MprisManager(std::function<bool(std::uint32_t)> skip) : skip_(std::move(skip)) {}

    // The owner's process is one to leave out; an owner whose process cannot be told is kept.
    bool skipped(const std::string& owner) {
        if (!skip_) return false;
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", owner.c_str()),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
        if (!r) return false;
        guint32 pid = 0;
        g_variant_get(r, "(u)", &pid);
        g_variant_unref(r);
        return pid != 0 && skip_(pid);
    }

    std::expected<void, std::string> start() {
        GError* error = nullptr;
        // A connection of its own, so that the signals reach this module's context alone.
        // The bus the environment names, else the user's own; never one
        // started for the call.
        std::string address;
        if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named && *named) {
            address = named;
        } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
                   runtime && *runtime &&
                   std::filesystem::exists(std::filesystem::path(runtime) / "bus")) {
            address = std::string("unix:path=") + runtime + "/bus";
        } else {
            return std::unexpected(std::string("no session bus"));
        }
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus_) return std::unexpected(error_text(error));
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        signals_.push_back(g_dbus_connection_signal_subscribe(
            bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
            "/org/freedesktop/DBus", "org.mpris.MediaPlayer2",
            G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, &MprisManager::on_owner, this, nullptr));
        signals_.push_back(g_dbus_connection_signal_subscribe(
            bus_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", kPath, kPlayer,
            G_DBUS_SIGNAL_FLAGS_NONE, &MprisManager::on_changed, this, nullptr));
        signals_.push_back(g_dbus_connection_signal_subscribe(
            bus_, nullptr, kPlayer, "Seeked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &MprisManager::on_changed, this, nullptr));
        g_main_context_pop_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        // The players already there.
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus",
                                                  "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, &error);
        if (!r) return std::unexpected(error_text(error));
        GVariantIter* iter = nullptr;
        g_variant_get(r, "(as)", &iter);
        const gchar* name = nullptr;
        while (g_variant_iter_loop(iter, "&s", &name)) {
            if (!g_str_has_prefix(name, kPrefix)) continue;
            GVariant* owner = g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetNameOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"),
                G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
            if (!owner) continue;
            const gchar* unique = nullptr;
            g_variant_get(owner, "(&s)", &unique);
            add(name, unique);
            g_variant_unref(owner);
        }
        g_variant_iter_free(iter);
        g_variant_unref(r);
        return {};
    }

    // Called with the lock not held.
    void add(const std::string& name, const std::string& owner) {
        if (skipped(owner)) return;
        auto session = std::make_shared<MprisSession>(bus_, name);
        bool playing = false;
        if (auto props = session->get_all(kPlayer))
            playing = props->text("PlaybackStatus") == "Playing";
        std::lock_guard lock(mutex_);
        Player& p = players_[owner];
        p.name = name;
        p.session = std::move(session);
        p.seen = ++clock_;
        p.playing = playing;
        if (playing) p.playing_since = clock_;
    }

    void notify_all() {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(mutex_);
            for (auto& [t, c] : callbacks_) calls.push_back(c);
        }
        for (auto& c : calls) c();
    }

    static void on_owner(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* params, gpointer self) {
        auto* m = static_cast<MprisManager*>(self);
        const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
        if (!g_str_has_prefix(name, kPrefix)) return;
        if (*old_owner) {
            std::lock_guard lock(m->mutex_);
            m->players_.erase(old_owner);
        }
        if (*new_owner) m->add(name, new_owner);
        m->notify_all();
    }

    static void on_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                           const gchar* signal, GVariant* params, gpointer self) {
        auto* m = static_cast<MprisManager*>(self);
        std::shared_ptr<MprisSession> session;
        {
            std::lock_guard lock(m->mutex_);
            auto it = m->players_.find(sender ? sender : "");
            if (it == m->players_.end()) return;
            Player& p = it->second;
            p.seen = ++m->clock_;
            if (std::string_view(signal) == "PropertiesChanged") {
                GVariant* changed = g_variant_get_child_value(params, 1);
                const gchar* status = nullptr;
                if (g_variant_lookup(changed, "PlaybackStatus", "&s", &status)) {
                    const bool now = std::string_view(status) == "Playing";
                    if (now && !p.playing) p.playing_since = m->clock_;
                    p.playing = now;
                }
                g_variant_unref(changed);
            }
            session = p.session;
        }
        session->fire();
        m->notify_all();
    }

    GDBusConnection* bus_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::vector<guint> signals_;
    std::mutex mutex_;
    std::map<std::string, Player> players_;  // by unique owner
    std::uint64_t clock_ = 0;
    std::map<Token, std::function<void()>> callbacks_;
    Token next_ = 0;
    std::function<bool(std::uint32_t)> skip_;
};

}  // namespace

bool own_or_started_process(std::uint32_t pid) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    // A web view's process sits a few levels below (a sandbox launcher between).
    for (int depth = 0; depth < 32 && pid > 1; ++depth) {
        if (pid == self) return true;
        pid = parent_process_id(pid).value_or(0);
    }
    return false;
}

std::expected<std::unique_ptr<MediaSessionManager>, std::string> mpris_media_manager() {
    return MprisManager::make(own_or_started_process);
}

std::expected<std::unique_ptr<MediaSessionManager>, std::string> mpris_media_manager_skipping(
    std::function<bool(std::uint32_t pid)> skip) {
    return MprisManager::make(std::move(skip));
}

}  // namespace tovel::platform
