// Credentials in the Secret Service of the session bus through libsecret. Each
// call opens its own service proxy on a private main context and gives up at
// its deadline, so a hung or absent service never holds the caller longer;
// nothing here unlocks a collection, since that would start a prompt.
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "platform/credentials.h"

namespace tovel::platform {

namespace {

using Clock = std::chrono::steady_clock;

const SecretSchema* schema() {
    // Lookups match by the two attributes alone, whatever schema wrote the item.
    static const SecretSchema kSchema = {"br.haldenvoss.tovel",
                                         SECRET_SCHEMA_DONT_MATCH_NAME,
                                         {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    return &kSchema;
}

struct FreeError {
    void operator()(GError* e) const { g_error_free(e); }
};
struct FreeHash {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct FreeValue {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, FreeError>;
using HashPtr = std::unique_ptr<GHashTable, FreeHash>;
using ValuePtr = std::unique_ptr<SecretValue, FreeValue>;

template <class T>
struct ObjectPtr {
    T* p = nullptr;
    ObjectPtr() = default;
    explicit ObjectPtr(T* o) : p(o) {}
    ObjectPtr(ObjectPtr&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    ObjectPtr& operator=(ObjectPtr&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    ~ObjectPtr() {
        if (p) g_object_unref(p);
    }
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// The finished result of one asynchronous step. Held by the step's callback
// too, so a step that ends after its caller gave up finds it still there.
struct Outcome {
    GAsyncResult* result = nullptr;
    ~Outcome() {
        if (result) g_object_unref(result);
    }
};

void on_ready(GObject*, GAsyncResult* result, gpointer data) {
    auto* held = static_cast<std::shared_ptr<Outcome>*>(data);
    (*held)->result = G_ASYNC_RESULT(g_object_ref(result));
    delete held;
}

enum class Failure { no_store, locked, no_answer, other };

struct CallError {
    Failure kind = Failure::other;
    std::string detail;
};

// One credential call: a private main context pushed for the calling thread,
// a cancellable that the deadline fires, and the steps run one after another.
class Call {
  public:
    explicit Call(std::chrono::seconds bound = kCredentialCallBound)
        : context_(g_main_context_new()),
          cancel_(g_cancellable_new()),
          deadline_(Clock::now() + bound),
          bound_(bound) {
        g_main_context_push_thread_default(context_);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
        timer_ = g_timeout_source_new(static_cast<guint>(ms));
        g_source_set_callback(
            timer_,
            [](gpointer c) -> gboolean {
                g_cancellable_cancel(G_CANCELLABLE(c));
                return G_SOURCE_REMOVE;
            },
            cancel_, nullptr);
        g_source_attach(timer_, context_);
    }
    ~Call() {
        // Dropped proxies leave their last notifications queued here; a bounded drain lets them
        // run.
        for (int i = 0; i < 100 && g_main_context_iteration(context_, FALSE); ++i) {
        }
        g_source_destroy(timer_);
        g_source_unref(timer_);
        g_main_context_pop_thread_default(context_);
        g_object_unref(cancel_);
        g_main_context_unref(context_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    GCancellable* cancellable() const { return cancel_; }

    // Starts a step with (cancellable, callback, data) and waits for its
    // result. The wait ends at the deadline plus a moment for the cancelled
    // step to come back; a step that still has not come back is left behind.
    template <class Start>
    std::shared_ptr<Outcome> step(Start start) {
        auto outcome = std::make_shared<Outcome>();
        start(cancel_, on_ready, new std::shared_ptr<Outcome>(outcome));
        // The deadline's timer cancels the step, which then comes back at
        // once; this one only wakes the wait should it not.
        const auto give_up = deadline_ + std::chrono::seconds(1);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now()).count();
        GSource* last = g_timeout_source_new(static_cast<guint>(std::max<long long>(left, 0)));
        g_source_set_callback(
            last, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(last, context_);
        while (!outcome->result && Clock::now() < give_up) g_main_context_iteration(context_, TRUE);
        g_source_destroy(last);
        g_source_unref(last);
        return outcome;
    }

    // What an error means to the features.
    CallError classify(const GError* error) const {
        if (g_cancellable_is_cancelled(cancel_) ||
            g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return {Failure::no_answer, "the secret service did not answer within " +
                                            std::to_string(bound_.count()) + " s"};
        if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
            g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))
            return {Failure::no_store, {}};
        return {Failure::other, error && error->message ? error->message : "unknown error"};
    }

  private:
    GMainContext* context_;
    GCancellable* cancel_;
    GSource* timer_ = nullptr;
    Clock::time_point deadline_;
    std::chrono::seconds bound_;
};

std::string text_of(const CallError& e) {
    switch (e.kind) {
        case Failure::no_store:
            return no_store_access_text();
        case Failure::locked:
            return store_failure_text("the keyring is locked");
        case Failure::no_answer:
        case Failure::other:
            break;
    }
    return store_failure_text(e.detail);
}

// The bus the environment names, else the user's own. Without either the
// library would start one through dbus-launch for every call (a fork of the
// whole program), which answers nothing a keyring could: no store.
bool session_bus_named() {
    if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named && *named) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    return runtime && *runtime &&
           std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

// The session bus first, so that a session without one is told apart from a
// failing service; then a service proxy of this call's own.
std::expected<ObjectPtr<SecretService>, CallError> open_service(Call& call) {
    if (!session_bus_named()) return std::unexpected(CallError{Failure::no_store, {}});
    auto bus = call.step([](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        g_bus_get(G_BUS_TYPE_SESSION, c, cb, d);
    });
    if (!bus->result)
        return std::unexpected(CallError{Failure::no_answer, "the session bus did not answer"});
    GError* raw = nullptr;
    if (GDBusConnection* connection = g_bus_get_finish(bus->result, &raw)) {
        g_object_unref(connection);
    } else {
        ErrorPtr error(raw);
        auto e = call.classify(raw);
        return std::unexpected(e.kind == Failure::no_answer ? e : CallError{Failure::no_store, {}});
    }
    auto opened = call.step([](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, c, cb, d);
    });
    if (!opened->result) return std::unexpected(call.classify(nullptr));
    SecretService* service = secret_service_open_finish(opened->result, &raw);
    ErrorPtr error(raw);
    if (!service) return std::unexpected(call.classify(raw));
    return ObjectPtr<SecretService>(service);
}

HashPtr attributes_of(const CredentialEntry& entry) {
    HashPtr attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(entry.service.c_str()));
    g_hash_table_insert(attributes.get(), g_strdup("username"), g_strdup(entry.user.c_str()));
    return attributes;
}

struct Found {
    std::optional<std::string> value;  // of the first unlocked item
    bool any = false;
    bool locked = false;
    bool unreadable = false;
};

std::expected<Found, CallError> search(Call& call, SecretService* service,
                                       const CredentialEntry& entry) {
    HashPtr attributes = attributes_of(entry);
    auto searched = call.step([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        secret_service_search(
            service, schema(), attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), c, cb,
            d);
    });
    if (!searched->result) return std::unexpected(call.classify(nullptr));
    GError* raw = nullptr;
    GList* items = secret_service_search_finish(service, searched->result, &raw);
    ErrorPtr error(raw);
    if (raw) return std::unexpected(call.classify(raw));
    Found found;
    for (GList* at = items; at; at = at->next) {
        auto* item = SECRET_ITEM(at->data);
        found.any = true;
        if (secret_item_get_locked(item)) {
            found.locked = true;
            continue;
        }
        if (found.value) continue;
        ValuePtr secret(secret_item_get_secret(item));
        gsize length = 0;
        const gchar* bytes = secret ? secret_value_get(secret.get(), &length) : nullptr;
        if (!bytes || !g_utf8_validate_len(bytes, length, nullptr)) {
            found.unreadable = true;
            continue;
        }
        found.value = std::string(bytes, length);
    }
    g_list_free_full(items, g_object_unref);
    return found;
}

// The collection the "default" alias names, or the text of why there is none.
std::expected<ObjectPtr<SecretCollection>, std::string> default_collection(Call& call,
                                                                           SecretService* service) {
    auto collection = call.step([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c,
                                    cb, d);
    });
    if (!collection->result) return std::unexpected(text_of(call.classify(nullptr)));
    GError* raw = nullptr;
    ObjectPtr<SecretCollection> target(
        secret_collection_for_alias_finish(collection->result, &raw));
    ErrorPtr error(raw);
    if (raw) return std::unexpected(text_of(call.classify(raw)));
    if (!target)
        return std::unexpected(store_failure_text("the keyring has no default collection"));
    return target;
}

class SecretServiceCredentials : public Credentials {
  public:
    explicit SecretServiceCredentials(std::chrono::seconds bound) : bound_(bound) {}

    std::expected<std::optional<std::string>, std::string> read(
        const CredentialEntry& entry) override {
        Call call(bound_);
        auto service = open_service(call);
        if (!service) return std::unexpected(text_of(service.error()));
        auto found = search(call, service->get(), entry);
        if (!found) return std::unexpected(text_of(found.error()));
        if (found->value) return found->value;
        if (found->locked) return std::unexpected(text_of({Failure::locked, {}}));
        if (found->unreadable)
            return std::unexpected(store_failure_text("the stored value is not text"));
        return std::optional<std::string>{};
    }

    std::expected<void, std::string> write(const CredentialEntry& entry,
                                           std::string_view value) override {
        if (auto too_long = check_value_size(value)) return std::unexpected(*too_long);
        // A text secret ends at its first NUL: what came back would not be
        // what was stored, so the value is refused before the store sees it.
        if (value.find('\0') != std::string_view::npos)
            return std::unexpected(store_failure_text("the value holds a NUL character"));
        Call call(bound_);
        auto service = open_service(call);
        if (!service) return std::unexpected(text_of(service.error()));
        // Storing into a locked collection would start an unlock prompt.
        auto found = default_collection(call, service->get());
        if (!found) return std::unexpected(found.error());
        const ObjectPtr<SecretCollection>& target = *found;
        if (secret_collection_get_locked(target.get()))
            return std::unexpected(text_of({Failure::locked, {}}));

        HashPtr attributes = attributes_of(entry);
        ValuePtr secret(
            secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
        const std::string label = entry.target();
        auto stored = call.step([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            secret_service_store(service->get(), schema(), attributes.get(),
                                 SECRET_COLLECTION_DEFAULT, label.c_str(), secret.get(), c, cb, d);
        });
        if (!stored->result) return std::unexpected(text_of(call.classify(nullptr)));
        GError* raw = nullptr;
        if (!secret_service_store_finish(service->get(), stored->result, &raw)) {
            ErrorPtr failed(raw);
            return std::unexpected(text_of(call.classify(raw)));
        }
        return {};
    }

    std::expected<void, std::string> unlock() override {
        Call call(kCredentialUnlockBound);
        auto service = open_service(call);
        if (!service) return std::unexpected(text_of(service.error()));
        auto found = default_collection(call, service->get());
        if (!found) return std::unexpected(found.error());
        const ObjectPtr<SecretCollection>& target = *found;
        if (!secret_collection_get_locked(target.get())) return {};
        // The service asks the user with its own prompt; the wait is the user's.
        GList* objects = g_list_append(nullptr, target.get());
        auto unlocked = call.step([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            secret_service_unlock(service->get(), objects, c, cb, d);
        });
        g_list_free(objects);
        if (!unlocked->result) return std::unexpected(text_of(call.classify(nullptr)));
        GList* done = nullptr;
        GError* raw = nullptr;
        const gint count =
            secret_service_unlock_finish(service->get(), unlocked->result, &done, &raw);
        g_list_free_full(done, g_object_unref);
        ErrorPtr failed(raw);
        if (raw) return std::unexpected(text_of(call.classify(raw)));
        if (count < 1) return std::unexpected(text_of({Failure::locked, {}}));
        return {};
    }

    std::expected<void, std::string> remove(const CredentialEntry& entry) override {
        Call call(bound_);
        auto service = open_service(call);
        if (!service) return std::unexpected(text_of(service.error()));
        // Clearing passes over locked items without a word: look first.
        auto found = search(call, service->get(), entry);
        if (!found) return std::unexpected(text_of(found.error()));
        if (found->locked) return std::unexpected(text_of({Failure::locked, {}}));
        if (!found->any) return {};
        HashPtr attributes = attributes_of(entry);
        auto cleared = call.step([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            secret_service_clear(service->get(), schema(), attributes.get(), c, cb, d);
        });
        if (!cleared->result) return std::unexpected(text_of(call.classify(nullptr)));
        GError* raw = nullptr;
        (void)secret_service_clear_finish(service->get(), cleared->result, &raw);
        ErrorPtr error(raw);
        if (raw) return std::unexpected(text_of(call.classify(raw)));
        return {};
    }

  private:
    std::chrono::seconds bound_;
};

}  // namespace

std::unique_ptr<Credentials> secret_service_credentials(std::chrono::seconds call_bound) {
    return std::make_unique<SecretServiceCredentials>(call_bound);
}

}  // namespace tovel::platform
