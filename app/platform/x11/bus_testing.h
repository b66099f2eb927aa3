#pragma once
// A test's stand-in for a system service on a private D-Bus: it owns a bus name
// and answers one read-only property of one object, from a thread of its own.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace tovel::platform::test {

class FakeBusProperty {
  public:
    // `introspection` declares the object's one interface and its property;
    // `value` makes the property's value on each read.
    FakeBusProperty(const std::string& address, std::string name, std::string path,
                    const char* introspection, std::function<GVariant*()> value)
        : FakeBusProperty(address, std::move(name), std::move(path), introspection,
                          [value = std::move(value)](const std::string&) { return value(); }) {}
    // An object with several properties: `value` makes the named one's value.
    FakeBusProperty(const std::string& address, std::string name, std::string path,
                    const char* introspection, std::function<GVariant*(const std::string&)> value)
        : name_(std::move(name)),
          path_(std::move(path)),
          introspection_(introspection),
          value_(std::move(value)) {
        thread_ = std::thread([this, address] { serve(address); });
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_; });
    }
    ~FakeBusProperty() {
        if (loop_) g_main_loop_quit(loop_);
        thread_.join();
    }
    FakeBusProperty(const FakeBusProperty&) = delete;
    FakeBusProperty& operator=(const FakeBusProperty&) = delete;

    // Whether the service owns its name on the bus.
    bool ready() const { return owned_; }

  private:
    void serve(const std::string& address) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_, nullptr);
        static const GDBusInterfaceVTable vtable = {
            nullptr,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
               GError**, gpointer self) -> GVariant* {
                return static_cast<FakeBusProperty*>(self)->value_(property);
            },
            nullptr,
            {}};
        if (bus) {
            g_dbus_connection_register_object(bus, path_.c_str(), node->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            GVariant* r = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (r) {
                guint32 code = 0;
                g_variant_get(r, "(u)", &code);
                owned_ = code == 1;
                g_variant_unref(r);
            }
        }
        loop_ = g_main_loop_new(context, FALSE);
        {
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        cv_.notify_all();
        g_main_loop_run(loop_);
        g_main_loop_unref(loop_);
        g_dbus_node_info_unref(node);
        if (bus) g_object_unref(bus);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::string name_;
    std::string path_;
    const char* introspection_;
    std::function<GVariant*(const std::string&)> value_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ready_ = false;
    std::atomic<bool> owned_{false};
    GMainLoop* loop_ = nullptr;
};

}  // namespace tovel::platform::test
