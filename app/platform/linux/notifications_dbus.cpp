// Other programs' notifications, read off the session bus: a connection of
// this module's own becomes a monitor of the org.freedesktop.Notifications
// traffic (BecomeMonitor). A Notify call and the server's reply with its id
// add a notification ("replaces_id" replaces one), CloseNotification and
// NotificationClosed for a dismissal or a close remove it; an expired one
// stays, as a toast stays in the centre after its banner. A monitor must not
// send anything, so every monitored message is dropped by the filter before
// GDBus could answer it.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/launch.h"
#include "platform/notifications.h"

namespace tovel::platform {

namespace {

constexpr char kName[] = "org.freedesktop.Notifications";
constexpr int kCallMs = 2000;
// Notify calls waiting for their reply; a server that never answers leaves them.
constexpr std::size_t kPendingBound = 256;
// Display names looked up by desktop entry.
constexpr std::size_t kNameCacheBound = 256;
constexpr std::uint64_t kLogoFileBound = 2'000'000;
constexpr gsize kImageDataBound = 16u << 20;

std::string error_text(GError* error) {
    std::string text = error ? error->message : "failed";
    if (error) g_error_free(error);
    return text;
}

// The body's markup tags removed and its entities read.
std::string plain_text(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '<') {
            const size_t end = body.find('>', i);
            if (end == std::string_view::npos) {
                out.append(body.substr(i));
                break;
            }
            i = end;
            continue;
        }
        if (c == '&') {
            const size_t end = body.find(';', i);
            if (end != std::string_view::npos && end - i <= 8) {
                const std::string_view name = body.substr(i + 1, end - i - 1);
                static const std::pair<std::string_view, char> kNamed[] = {
                    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
                bool done = false;
                for (const auto& [entity, ch] : kNamed) {
                    if (name == entity) {
                        out += ch;
                        done = true;
                    }
                }
                if (!done && name.size() >= 2 && name[0] == '#') {
                    const bool hex = name[1] == 'x' || name[1] == 'X';
                    const std::string digits(name.substr(hex ? 2 : 1));
                    char* stop = nullptr;
                    const unsigned long code = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
                    if (!digits.empty() && stop && *stop == '\0' && code > 0 && code <= 0x10FFFF &&
                        (code < 0xD800 || code > 0xDFFF)) {
                        char buf[6];
                        out.append(buf, g_unichar_to_utf8(static_cast<gunichar>(code), buf));
                        done = true;
                    }
                }
                if (done) {
                    i = end;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

std::vector<std::string> toast_lines(const std::string& summary, const std::string& body) {
    std::vector<std::string> lines{summary};
    const std::string text = plain_text(body);
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::optional<std::string> local_path(const std::string& ref) {
    if (ref.starts_with('/')) return ref;
    if (ref.starts_with("file://")) {
        char* path = g_filename_from_uri(ref.c_str(), nullptr, nullptr);
        if (!path) return std::nullopt;
        std::string out = path;
        g_free(path);
        return out;
    }
    return std::nullopt;  // an icon name: the application's own icon stands in
}

ImageSource file_logo(std::string path) {
    return [path]() -> std::expected<ImageStream, std::string> {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) return std::unexpected(ec.message());
        if (size > kLogoFileBound) return std::unexpected(std::string("the picture is too big"));
        ImageStream s;
        s.size = size;
        gboolean uncertain = FALSE;
        gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
        if (type) {
            gchar* mime = g_content_type_get_mime_type(type);
            if (mime && !uncertain) s.content_type = mime;
            g_free(mime);
            g_free(type);
        }
        s.read = [path](std::uint64_t count) -> std::expected<std::string, std::string> {
            std::ifstream in(path, std::ios::binary);
            if (!in) return std::unexpected(std::string("the picture cannot be read"));
            std::string bytes(count, '\0');
            in.read(bytes.data(), static_cast<std::streamsize>(count));
            bytes.resize(static_cast<size_t>(in.gcount()));
            return bytes;
        };
        return s;
    };
}

void unref_variant(GVariant* v) {
    if (v) g_variant_unref(v);
}

// The pixels of an "image-data" hint (iiibiiay) as PNG bytes.
std::expected<std::string, std::string> pixels_to_png(GVariant* image) {
    gint32 width = 0, height = 0, stride = 0, bits = 0, channels = 0;
    gboolean alpha = FALSE;
    GVariant* data = nullptr;
    g_variant_get(image, "(iiibii@ay)", &width, &height, &stride, &alpha, &bits, &channels, &data);
    gsize size = 0;
    const auto* bytes = static_cast<const guchar*>(g_variant_get_fixed_array(data, &size, 1));
    const bool fits = width > 0 && height > 0 && width <= 4096 && height <= 4096 && bits == 8 &&
                      channels == (alpha ? 4 : 3) && stride >= width * channels &&
                      size >= static_cast<gsize>(stride) * static_cast<gsize>(height - 1) +
                                  static_cast<gsize>(width * channels);
    if (!fits) {
        g_variant_unref(data);
        return std::unexpected(std::string("the picture's pixels do not fit its size"));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(bytes, GDK_COLORSPACE_RGB, alpha, 8, width, height,
                                                 stride, nullptr, nullptr);
    gchar* png = nullptr;
    gsize png_size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    g_variant_unref(data);
    if (!saved) return std::unexpected(error_text(error));
    std::string out(png, png_size);
    g_free(png);
    return out;
}

ImageSource pixel_logo(GVariant* image) {
    std::shared_ptr<GVariant> held(g_variant_ref(image), unref_variant);
    return [held]() -> std::expected<ImageStream, std::string> {
        auto png = pixels_to_png(held.get());
        if (!png) return std::unexpected(png.error());
        ImageStream s;
        s.size = png->size();
        s.content_type = "image/png";
        s.read = [bytes = std::move(*png)](
                     std::uint64_t count) -> std::expected<std::string, std::string> {
            return bytes.substr(0,
                                static_cast<size_t>(std::min<std::uint64_t>(count, bytes.size())));
        };
        return s;
    };
}

struct Entry {
    std::uint32_t id = 0;
    std::string app_id;
    std::string app_name;
    std::vector<std::string> lines;
    std::optional<ImageSource> logo;
};

struct PendingNotify {
    std::string sender;
    std::uint32_t serial = 0;
    std::uint32_t replaces = 0;
    Entry entry;
};

// What the monitor has seen, fed from GDBus's own thread.
class Store {
  public:
    void add_call(PendingNotify call) {
        std::lock_guard lock(mutex_);
        if (pending_.size() >= kPendingBound) pending_.pop_front();
        pending_.push_back(std::move(call));
    }

    void reply(const std::string& destination, std::uint32_t serial,
               std::optional<std::uint32_t> id) {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(pending_.begin(), pending_.end(), [&](const PendingNotify& p) {
            return p.serial == serial && p.sender == destination;
        });
        if (it == pending_.end()) return;
        PendingNotify call = std::move(*it);
        pending_.erase(it);
        if (!id || *id == 0) return;  // the server refused it
        call.entry.id = *id;
        if (call.replaces != 0 && call.replaces != *id) remove_locked(call.replaces);
        auto same = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.id == *id; });
        if (same != entries_.end()) {
            *same = std::move(call.entry);
            return;
        }
        const auto of_app = std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
            return e.app_id == call.entry.app_id;
        });
        if (static_cast<std::size_t>(of_app) >= kToastsPerApp) {
            entries_.erase(std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
                return e.app_id == call.entry.app_id;
            }));
        }
        if (entries_.size() >= kToastsKept) entries_.pop_front();
        entries_.push_back(std::move(call.entry));
    }

    void remove(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        remove_locked(id);
    }

    // The server went away, and its notifications with it.
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
        pending_.clear();
    }

    std::vector<Toast> toasts() {
        std::lock_guard lock(mutex_);
        std::vector<Toast> out;
        out.reserve(entries_.size());
        for (const Entry& e : entries_)
            out.push_back({e.id, e.app_id, e.app_name, e.lines, e.logo});
        return out;
    }

    std::string display_name(const std::string& entry_id, const std::string& fallback) {
        if (entry_id.empty()) return fallback;
        {
            std::lock_guard lock(mutex_);
            if (auto it = names_.find(entry_id); it != names_.end())
                return it->second.value_or(fallback);
        }
        std::optional<std::string> name;
        if (auto file = desktop_entry_for_app(entry_id)) {
            if (GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file->c_str())) {
                if (const char* n = g_app_info_get_name(G_APP_INFO(info)); n && *n) name = n;
                g_object_unref(info);
            }
        }
        std::lock_guard lock(mutex_);
        if (names_.size() < kNameCacheBound) names_[entry_id] = name;
        return name.value_or(fallback);
    }

  private:
    void remove_locked(std::uint32_t id) {
        std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
    }

    std::mutex mutex_;
    std::deque<Entry> entries_;
    std::deque<PendingNotify> pending_;
    std::map<std::string, std::optional<std::string>> names_;
};

std::string hint_text(GVariant* hints, const char* key) {
    const char* value = nullptr;
    if (g_variant_lookup(hints, key, "&s", &value) && value) return value;
    return {};
}

void on_notify(Store& store, GDBusMessage* message, GVariant* body) {
    if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)"))) return;
    const char *app_name = nullptr, *app_icon = nullptr, *summary = nullptr, *text = nullptr;
    guint32 replaces = 0;
    GVariant* hints = nullptr;
    g_variant_get(body, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &app_icon, &summary, &text,
                  nullptr, &hints, nullptr);
    PendingNotify call;
    call.sender = g_dbus_message_get_sender(message) ? g_dbus_message_get_sender(message) : "";
    call.serial = g_dbus_message_get_serial(message);
    call.replaces = replaces;
    Entry& e = call.entry;
    const std::string entry_id = hint_text(hints, "desktop-entry");
    e.app_id = entry_id.empty() ? std::string(app_name) : entry_id;
    e.app_name = store.display_name(entry_id, app_name);
    e.lines = toast_lines(summary, text);
    GVariant* image = nullptr;
    for (const char* key : {"image-data", "image_data", "icon_data"}) {
        if (!image) image = g_variant_lookup_value(hints, key, G_VARIANT_TYPE("(iiibiiay)"));
    }
    if (image && g_variant_get_size(image) <= kImageDataBound) e.logo = pixel_logo(image);
    unref_variant(image);
    if (!e.logo) {
        std::string path = hint_text(hints, "image-path");
        if (path.empty()) path = hint_text(hints, "image_path");
        if (path.empty()) path = app_icon;
        if (auto file = local_path(path)) e.logo = file_logo(*file);
    }
    g_variant_unref(hints);
    store.add_call(std::move(call));
}

void on_message(Store& store, GDBusMessage* message) {
    GVariant* body = g_dbus_message_get_body(message);
    const char* member = g_dbus_message_get_member(message);
    const std::string_view name = member ? member : "";
    switch (g_dbus_message_get_message_type(message)) {
        case G_DBUS_MESSAGE_TYPE_METHOD_CALL:
            if (!body) return;
            if (name == "Notify") {
                on_notify(store, message, body);
            } else if (name == "CloseNotification") {
                // Some clients send the id as a signed number.
                if (g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
                    guint32 id = 0;
                    g_variant_get(body, "(u)", &id);
                    store.remove(id);
                } else if (g_variant_is_of_type(body, G_VARIANT_TYPE("(i)"))) {
                    gint32 id = 0;
                    g_variant_get(body, "(i)", &id);
                    store.remove(static_cast<std::uint32_t>(id));
                }
            }
            return;
        case G_DBUS_MESSAGE_TYPE_METHOD_RETURN:
        case G_DBUS_MESSAGE_TYPE_ERROR: {
            const char* to = g_dbus_message_get_destination(message);
            std::optional<std::uint32_t> id;
            if (body &&
                g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
                guint32 got = 0;
                g_variant_get(body, "(u)", &got);
                id = got;
            }
            store.reply(to ? to : "", g_dbus_message_get_reply_serial(message), id);
            return;
        }
        case G_DBUS_MESSAGE_TYPE_SIGNAL:
            if (name == "NotificationClosed" && body &&
                g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)"))) {
                guint32 id = 0, reason = 0;
                g_variant_get(body, "(uu)", &id, &reason);
                // 1 expired: it stays in the centre; 2 dismissed, 3 closed by a call.
                if (reason == 2 || reason == 3) store.remove(id);
            } else if (name == "NameOwnerChanged") {
                store.clear();
            }
            return;
        default:
            return;
    }
}

struct FilterData {
    std::shared_ptr<Store> store;
    std::string self;
};

GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming) return message;
    auto* f = static_cast<FilterData*>(data);
    const char* to = g_dbus_message_get_destination(message);
    // The bus's own answers to this connection go on to GDBus; the rest is watched traffic.
    if (to && f->self == to) return message;
    on_message(*f->store, message);
    g_object_unref(message);
    return nullptr;
}

void free_filter(gpointer data) { delete static_cast<FilterData*>(data); }

class BusListener : public NotificationListener {
  public:
    ~BusListener() override {
        std::lock_guard lock(mutex_);
        drop_locked();
    }

    std::expected<NotificationAccess, std::string> access() override {
        std::lock_guard lock(mutex_);
        if (connection_ && !g_dbus_connection_is_closed(connection_))
            return NotificationAccess::allowed;
        drop_locked();
        return connect_locked();
    }

    std::expected<std::vector<Toast>, std::string> toasts() override {
        std::lock_guard lock(mutex_);
        if (!connection_) return std::unexpected(std::string("not watching the session bus"));
        if (g_dbus_connection_is_closed(connection_))
            return std::unexpected(std::string("the session bus closed the connection"));
        return store_->toasts();
    }

  private:
    std::expected<NotificationAccess, std::string> connect_locked() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) return std::unexpected("no session bus: " + error_text(error));
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (!c) return std::unexpected("no session bus: " + error_text(error));
        g_dbus_connection_set_exit_on_close(c, FALSE);
        auto store = std::make_shared<Store>();
        const char* self = g_dbus_connection_get_unique_name(c);
        const guint id = g_dbus_connection_add_filter(
            c, filter, new FilterData{store, self ? self : ""}, free_filter);
        const std::string rule_of_server = std::string("sender='") + kName + "'";
        const std::string rules[] = {
            std::string("type='method_call',interface='") + kName + "',member='Notify'",
            std::string("type='method_call',interface='") + kName + "',member='CloseNotification'",
            "type='method_return'," + rule_of_server,
            "type='error'," + rule_of_server,
            std::string("type='signal',interface='") + kName + "',member='NotificationClosed'," +
                rule_of_server,
            std::string(
                "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                kName + "'",
        };
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const auto& rule : rules) g_variant_builder_add(&list, "s", rule.c_str());
        GVariant* answer = g_dbus_connection_call_sync(
            c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
            "BecomeMonitor", g_variant_new("(asu)", &list, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
            kCallMs, nullptr, &error);
        if (!answer) {
            const bool denied = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
            std::string text = error_text(error);
            g_dbus_connection_remove_filter(c, id);
            g_dbus_connection_close_sync(c, nullptr, nullptr);
            g_object_unref(c);
            if (denied) return NotificationAccess::denied;
            return std::unexpected("the bus refused the monitor: " + text);
        }
        g_variant_unref(answer);
        connection_ = c;
        filter_ = id;
        store_ = std::move(store);
        return NotificationAccess::allowed;
    }

    void drop_locked() {
        if (!connection_) return;
        g_dbus_connection_remove_filter(connection_, filter_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
        connection_ = nullptr;
        store_.reset();
    }

    std::mutex mutex_;
    GDBusConnection* connection_ = nullptr;
    guint filter_ = 0;
    std::shared_ptr<Store> store_;
};

}  // namespace

std::expected<std::shared_ptr<NotificationListener>, std::string> session_bus_notifications() {
    static std::mutex mutex;
    static std::weak_ptr<NotificationListener> current;
    std::lock_guard lock(mutex);
    if (auto held = current.lock()) return held;
    auto made = std::make_shared<BusListener>();
    current = made;
    return made;
}

}  // namespace tovel::platform
