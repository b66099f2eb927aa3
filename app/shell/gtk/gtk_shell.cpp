#include "shell/gtk/gtk_shell.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

#include "core/log.h"
#include "core/url.h"
#include "platform/env.h"
#include "platform/x11/scale.h"
#include "shell/gtk/password_dialog.h"

namespace tovel::shell {

namespace {

constexpr std::string_view kInvokePath = "/__tovel__/invoke/";
constexpr size_t kMaxRawBody = 64u << 20;
constexpr const char* kViewKey = "tovel-view";
// A remote window's channel: its relay's script world and message handler.
constexpr const char* kRelayWorld = "tovel-relay";
constexpr const char* kRelayHandler = "tovelRemote";

// The relay of a remote window's channel. It runs in a world of its own, so
// the page's scripts can neither call its handler nor change what it checks.
std::string relay_script(std::string_view origin) {
    const std::string o = core::json_text(core::Json(std::string(origin)));
    const std::string e = core::json_text(core::Json(std::string(kRemoteMessageEvent)));
    return "(() => {\n"
           "  if (window.top !== window || location.origin !== " + o + ") return;\n"
           "  const handler = window.webkit.messageHandlers." + std::string(kRelayHandler) + ";\n"
           "  document.addEventListener(" + e + ", (event) => {\n"
           "    if (location.origin !== " + o + " || typeof event.detail !== 'string') return;\n"
           "    handler.postMessage(event.detail);\n"
           "  }, true);\n"
           "})();\n";
}

// The match pattern of an origin's pages: patterns name no port, so the
// relay checks the whole origin itself.
std::string origin_pages(std::string origin) {
    const size_t host = origin.find("://");
    const size_t colon = origin.rfind(':');
    if (host != std::string::npos && colon > host + 2 && origin.back() != ']') origin.resize(colon);
    return origin + "/*";
}

std::unexpected<std::string> no_window(std::string_view label) {
    return std::unexpected("shell: no window labelled " + std::string(label));
}

// X11 keysym of a Windows virtual-key code.
KeySym keysym_of(std::uint32_t vk) {
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
    switch (vk) {
        case 0x20: return XK_space;
        case 0x0D: return XK_Return;
        case 0x09: return XK_Tab;
        case 0x08: return XK_BackSpace;
        case 0x2E: return XK_Delete;
        case 0x2D: return XK_Insert;
        case 0x24: return XK_Home;
        case 0x23: return XK_End;
        case 0x21: return XK_Prior;
        case 0x22: return XK_Next;
        case 0x25: return XK_Left;
        case 0x26: return XK_Up;
        case 0x27: return XK_Right;
        case 0x28: return XK_Down;
        case 0x1B: return XK_Escape;
        case 0xC0: return XK_grave;
        case 0xDC: return XK_backslash;
        case 0xDB: return XK_bracketleft;
        case 0xDD: return XK_bracketright;
        case 0xBC: return XK_comma;
        case 0xBB: return XK_equal;
        case 0xBD: return XK_minus;
        case 0xBE: return XK_period;
        case 0xDE: return XK_apostrophe;
        case 0xBA: return XK_semicolon;
        case 0xBF: return XK_slash;
        default: return NoSymbol;
    }
}

unsigned int x_modifiers(std::uint32_t m) {
    unsigned int x = 0;
    if (m & Hotkey::kCtrl) x |= ControlMask;
    if (m & Hotkey::kAlt) x |= Mod1Mask;
    if (m & Hotkey::kShift) x |= ShiftMask;
    if (m & Hotkey::kSuper) x |= Mod4Mask;
    return x;
}

constexpr unsigned int kIgnoredMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

using ScriptDone = std::function<void(std::expected<std::string, std::string>)>;

// A script sent to a page, answered once: by the engine, or by the shell when
// the page it went to is gone.
struct ScriptCall {
    ScriptDone done;

    void answer(std::expected<std::string, std::string> r) {
        if (auto f = std::exchange(done, nullptr)) f(std::move(r));
    }
};

// Runs `wrapped` as the body of an async function in the view's page; the call
// is answered with the text of its result.
void send_script(WebKitWebView* web, const std::string& wrapped, std::shared_ptr<ScriptCall> call) {
    webkit_web_view_call_async_javascript_function(
        web, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<ScriptCall>> held(static_cast<std::shared_ptr<ScriptCall>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                std::string text = error ? error->message : "script failed";
                if (error) g_error_free(error);
                (*held)->answer(std::unexpected(text));
                return;
            }
            char* s = jsc_value_to_string(value);
            std::string text = s ? s : "";
            g_free(s);
            g_object_unref(value);
            (*held)->answer(text);
        },
        new std::shared_ptr<ScriptCall>(std::move(call)));
}

}  // namespace

struct GtkShell::Impl {
    struct GView {
        Impl* impl = nullptr;
        std::shared_ptr<View> view;
        GtkWidget* window = nullptr;
        WebKitWebView* web = nullptr;
        WebKitUserContentManager* content = nullptr;
        ProcessFailureHandler on_failure;
        PermissionHandler on_permission;
        bool ignore_cursor = false;
        std::vector<std::string> scripts;  // as given to the content manager
        WebKitWebContext* context = nullptr;  // the window's own, when it keeps its data apart
        // What the engine chose before the plain painter was asked for.
        WebKitHardwareAccelerationPolicy engine_policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
        bool load_failed = false;     // the current load failed
        bool load_cut_short = false;  // the current load gave way to another
        std::string failed_url;
        double scale = 1;  // its monitor's, which the page's zoom follows
        // Set while the shell itself ends a hung web process, whose end is no failure to report.
        bool ending_hung = false;
        // Its page loads once the window whose process it shares is seen.
        bool load_waits = false;
        // A place asked for while the window was hidden: the window manager
        // maps a window it saw before where it last had it, so the place is
        // asked for again once the window is mapped.
        std::optional<std::pair<int, int>> place_when_shown;
        // An unmaximize the window manager may not have carried out before
        // the window hid; asked for again once withdrawn, so the window does
        // not map maximized next time.
        bool unmaximize_unconfirmed = false;
        // Mapped by the X server (the window manager may take a while after a
        // show). An unveil asked for before that waits for the map and the
        // window's first paint after it: a window seen before it has painted
        // shows an empty frame.
        bool x_mapped = false;
        bool unveil_on_map = false;
        guint unveil_tick = 0;
        int unveil_frames = 0;
        int unveil_ticks = 0;
        // Veiled: the compositing manager is told to show the window at opacity 0,
        // while the window goes on painting, so it is seen as drawn the moment the veil goes.
        bool veiled = false;
        // The size last asked for and the size the server last reported: a
        // window grown on the server shows its new part unpainted (white)
        // until it paints at that size, so an unveil waits for both to agree.
        std::optional<std::pair<int, int>> size_asked;
        std::pair<int, int> size_seen{0, 0};
        std::pair<int, int> size_painted{0, 0};
        std::vector<std::shared_ptr<ScriptCall>> scripts_out;  // sent, not yet answered
    };
    struct Tray {
        AppIndicator* indicator = nullptr;
        GtkWidget* menu = nullptr;
    };
    struct Grab {
        Hotkey key;
        KeyCode code;
        unsigned int mods;
    };

    GtkShell* shell = nullptr;
    GMainLoop* main_loop = nullptr;
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    bool wake_pending = false;
    guint wake_source = 0;  // the idle source of a pending wake; guarded by queue_mutex
    std::map<std::string, std::unique_ptr<GView>, std::less<>> views;
    std::map<std::string, Tray, std::less<>> trays;
    std::vector<Grab> grabs;
    bool filter_installed = false;
    std::function<void(std::string_view, std::string_view)> loaded;
    std::vector<GtkWidget*> prompts;  // open password dialogs
    SharedBuffers buffers;
    guint buffer_timer = 0;  // the next time a buffer falls due

    // Drops what the pages did not fetch in time and waits for the next one due.
    void arm_buffer_timer() {
        const auto now = SharedBuffers::Clock::now();
        const auto next = buffers.expire(now);
        // Removed only now: a drop's `done` may have posted, and armed, already.
        if (buffer_timer) g_source_remove(buffer_timer);
        buffer_timer = 0;
        if (!next) return;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        buffer_timer =
            g_timeout_add(static_cast<guint>(std::max<long long>(wait, 1)), on_buffer_timer, this);
    }
    static gboolean on_buffer_timer(gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        impl->buffer_timer = 0;  // this source ends with the return
        impl->arm_buffer_timer();
        return G_SOURCE_REMOVE;
    }

    // Open prompts answer nothing once the loop is over.
    void close_prompts() {
        auto open = prompts;
        for (GtkWidget* dialog : open) gtk_widget_destroy(dialog);
        prompts.clear();
    }

    // The widget of a drop site, in any window.
    GtkWidget* find_site(std::uint64_t id);

    GView* find(std::string_view label) {
        auto it = views.find(label);
        return it == views.end() ? nullptr : it->second.get();
    }

    // --- the queue ------------------------------------------------------------
    static gboolean drain(gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(impl->queue_mutex);
            tasks.swap(impl->queue);
            impl->wake_pending = false;
            impl->wake_source = 0;
        }
        for (auto& t : tasks) {
            run_main_task(t);
            t = nullptr;
        }
        return G_SOURCE_REMOVE;
    }

    // --- pages from the scheme ------------------------------------------------------
    static void serve_program_scheme(WebKitWebContext* context);
    static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
        static_cast<Impl*>(data)->scheme_request(request);
    }

    static void finish(WebKitURISchemeRequest* request, int status, const std::string& type,
                       const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        finish_bytes(request, status, type, headers, bytes);
        g_bytes_unref(bytes);
    }
    static void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& type,
                             const std::vector<std::pair<std::string, std::string>>& headers,
                             GBytes* bytes) {
        const auto size = g_bytes_get_size(bytes);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // The content type must sit among the headers: set_http_headers drops set_content_type.
        if (!type.empty()) soup_message_headers_replace(h, "Content-Type", type.c_str());
        for (const auto& [name, value] : headers) soup_message_headers_replace(h, name.c_str(), value.c_str());
        webkit_uri_scheme_response_set_http_headers(response, h);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    void scheme_request(WebKitURISchemeRequest* request) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
        if (!uri || !is_own_url(uri)) {
            finish(request, 404, "text/plain; charset=utf-8", {}, "not found");
            return;
        }
        // Nothing of the program's origin reaches a remote window, nor a view the shell does not know.
        WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request);
        auto* gv = web ? static_cast<GView*>(g_object_get_data(G_OBJECT(web), kViewKey)) : nullptr;
        if (!gv || gv->view->spec.kind != WindowKind::own) {
            finish(request, 403, "text/plain; charset=utf-8", {}, "shell: the program's pages are not for this window");
            return;
        }
        if (method && std::strcmp(method, "POST") == 0 && path.starts_with(kInvokePath)) {
            raw_invoke(request, core::url::percent_decode(std::string_view(path).substr(kInvokePath.size())));
            return;
        }
        if (method && std::strcmp(method, "GET") == 0 && path.starts_with(kSharedBufferPath)) {
            serve_buffer(request, gv, std::string_view(path).substr(kSharedBufferPath.size()));
            return;
        }
        if (method && std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
            finish(request, 405, "text/plain; charset=utf-8", {}, "method not allowed");
            return;
        }
        const PageServer& pages = shell->pages();
        PageResponse r = pages ? pages(core::url::percent_decode(path)) : PageResponse{404, "text/plain", {}, "not found"};
        finish(request, r.status, r.content_type, r.headers, std::move(r.body));
    }

    // A shared buffer's bytes, once, to a page of the window it was posted to,
    // that carries the invoke key: no copy on the way out, no encoding.
    void serve_buffer(WebKitURISchemeRequest* request, GView* gv, std::string_view id_text) {
        const std::vector<std::pair<std::string, std::string>> no_store = {
            {"Cache-Control", "no-store"}};
        std::string key, origin;
        if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
            if (const char* v = soup_message_headers_get_one(h, "Tovel-Invoke-Key")) key = v;
            if (const char* v = soup_message_headers_get_one(h, "Origin")) origin = v;
        }
        const char* page = webkit_web_view_get_uri(gv->web);
        auto why = shell->refuse_reason(*gv->view, page ? page : "", key);
        if (!why && !origin.empty() && origin != kOrigin)
            why = "shell: shared buffers go only to the program's own pages";
        if (why) {
            finish(request, 403, "text/plain; charset=utf-8", no_store, *why);
            return;
        }
        std::uint64_t id = 0;
        const auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
        if (ec != std::errc() || end != id_text.data() + id_text.size())
            id = 0;  // no buffer has id 0
        auto taken = buffers.take(gv->view->label, id);
        if (!taken) {
            finish(request, 404, "text/plain; charset=utf-8", no_store, taken.error());
            return;
        }
        auto* held = new std::vector<std::uint8_t>(std::move(taken->bytes));
        GBytes* bytes = g_bytes_new_with_free_func(
            held->data(), held->size(),
            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, held);
        finish_bytes(request, 200, "application/octet-stream", no_store, bytes);
        g_bytes_unref(bytes);
        if (taken->done) taken->done({});
    }

    void raw_invoke(WebKitURISchemeRequest* request, std::string command) {
        WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request);
        auto* gv = web ? static_cast<GView*>(g_object_get_data(G_OBJECT(web), kViewKey)) : nullptr;
        if (!gv) {
            finish(request, 403, "text/plain; charset=utf-8", {}, "shell: unknown web view");
            return;
        }
        std::vector<std::pair<std::string, std::string>> headers;
        std::string key, origin, referer;
        if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
            SoupMessageHeadersIter it;
            soup_message_headers_iter_init(&it, h);
            const char *name, *value;
            while (soup_message_headers_iter_next(&it, &name, &value)) {
                std::string n(name);
                for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (n == "tovel-invoke-key") {
                    key = value;
                    continue;
                }
                if (n == "origin") origin = value;
                if (n == "referer") referer = value;
                headers.emplace_back(n, value);
            }
        }
        const char* page = webkit_web_view_get_uri(web);
        auto why = shell->refuse_reason(*gv->view, page ? page : "", key);
        // The engine names the sending frame here: a request from another origin
        // carries its Origin, and the Referer (when the page sends one) is the frame's address.
        if (!why && ((!origin.empty() && origin != kOrigin) || (!referer.empty() && !is_own_url(referer))))
            why = "shell: commands are accepted only from the program's own pages";
        if (why) {
            finish(request, 403, "text/plain; charset=utf-8", {}, *why);
            return;
        }
        std::string body;
        if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
            char buf[65536];
            while (true) {
                gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
                if (n <= 0) break;
                body.append(buf, static_cast<size_t>(n));
                if (body.size() > kMaxRawBody) break;
            }
            g_object_unref(in);
        }
        if (body.size() > kMaxRawBody) {
            finish(request, 413, "text/plain; charset=utf-8", {}, "shell: request body too large");
            return;
        }
        core::Invocation inv;
        inv.command = std::move(command);
        // A call whose answer is bytes sends its JSON arguments as the body.
        if (std::ranges::any_of(headers, [](const auto& h) {
                return h.first == "tovel-args" && h.second == "json";
            })) {
            auto args = core::parse_json(body);
            if (!args || !args->is_object()) {
                finish(request, 400, "text/plain; charset=utf-8", {},
                       "shell: the arguments are not a JSON object");
                return;
            }
            inv.args = std::move(*args);
        } else {
            inv.raw = true;
            inv.body = std::move(body);
            inv.headers = std::move(headers);
        }
        auto main_id = std::this_thread::get_id();
        auto held = std::shared_ptr<WebKitURISchemeRequest>(
            WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), [main_id](WebKitURISchemeRequest* r) {
                // Unanswered (the page went away): end the request quietly. Off the
                // main thread the loop is gone, and the request with it.
                if (std::this_thread::get_id() == main_id) {
                    if (g_object_get_data(G_OBJECT(r), "tovel-finished") == nullptr)
                        finish(r, 410, "text/plain; charset=utf-8", {}, "shell: the page was reloaded");
                    g_object_unref(r);
                }
            });
        shell->accept_invoke(gv->view, gv->view->generation.load(), std::move(inv), [held](const core::Reply& reply) {
            g_object_set_data(G_OBJECT(held.get()), "tovel-finished", GINT_TO_POINTER(1));
            if (reply && reply->is_binary())
                finish(held.get(), 200, "application/octet-stream", {},
                       std::string(reply->get_binary().begin(), reply->get_binary().end()));
            else if (reply)
                finish(held.get(), 200, "application/json", {},
                       core::json_text(*reply));
            else
                finish(held.get(), 500, "text/plain; charset=utf-8", {}, reply.error());
        });
    }

    // --- commands from the message handler -----------------------------------------------
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        auto* gv = static_cast<GView*>(data);
        gv->impl->message(gv, value, reply);
        return TRUE;
    }

    void message(GView* gv, JSCValue* value, WebKitScriptMessageReply* reply) {
        char* json = jsc_value_to_json(value, 0);
        auto parsed = core::parse_json(json ? json : "");
        g_free(json);
        std::string key, command;
        core::Json args = core::Json::object();
        bool unreadable = false;
        if (parsed && parsed->is_object()) {
            if ((*parsed)["key"].is_string()) key = (*parsed)["key"].get<std::string>();
            if ((*parsed)["cmd"].is_string()) command = (*parsed)["cmd"].get<std::string>();
            const core::Json& a = (*parsed)["args"];
            if (a.is_string()) {
                auto inner = core::parse_json(a.get<std::string>());
                if (inner) args = std::move(*inner);
                else unreadable = true;
            } else if (!a.is_null()) {
                args = a;
            }
        }
        const char* page = webkit_web_view_get_uri(gv->web);
        auto why = shell->refuse_reason(*gv->view, page ? page : "", key);
        if (!why && command.empty()) why = "shell: a call needs a command name";
        if (!why && unreadable) why = Shell::unreadable_args_error(command);
        if (why) {
            webkit_script_message_reply_return_error_message(reply, why->c_str());
            return;
        }
        // The answer is built in the message's own context, which the held value keeps alive.
        struct Held {
            WebKitScriptMessageReply* reply;
            JSCValue* message;
            std::thread::id main_id;
            Held(WebKitScriptMessageReply* r, JSCValue* m, std::thread::id id) : reply(r), message(m), main_id(id) {}
            Held(const Held&) = delete;
            ~Held() {
                if (std::this_thread::get_id() != main_id) return;  // the loop is gone; so is the page
                webkit_script_message_reply_unref(reply);
                g_object_unref(message);
            }
        };
        auto held = std::make_shared<Held>(webkit_script_message_reply_ref(reply), JSC_VALUE(g_object_ref(value)),
                                           std::this_thread::get_id());
        core::Invocation inv;
        inv.command = std::move(command);
        inv.args = std::move(args);
        shell->accept_invoke(gv->view, gv->view->generation.load(), std::move(inv), [held](const core::Reply& r) {
            if (r) {
                std::string text = core::json_text(*r);
                JSCValue* v = jsc_value_new_string(jsc_value_get_context(held->message), text.c_str());
                webkit_script_message_reply_return_value(held->reply, v);
                g_object_unref(v);
            } else {
                webkit_script_message_reply_return_error_message(held->reply, r.error().c_str());
            }
        });
    }

    // --- web view signals ---------------------------------------------------------------------
    static void on_load_changed(WebKitWebView* web, WebKitLoadEvent event, gpointer data) {
        auto* gv = static_cast<GView*>(data);
        if (event == WEBKIT_LOAD_STARTED) {
            gv->load_failed = gv->load_cut_short = false;
            gv->failed_url.clear();
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            // Buffers told to the page before are for nobody now.
            gv->impl->buffers.drop_window(
                gv->view->label, "shell: the page of " + gv->view->label + " was reloaded");
            settle_scripts_of_old_pages(gv);
            const char* uri = webkit_web_view_get_uri(web);
            gv->impl->shell->page_loaded(*gv->view, uri && is_own_url(uri));
        } else if (event == WEBKIT_LOAD_FINISHED) {
            gv->impl->shell->page_finished(*gv->view);
            if (gv->impl->loaded) {
                const char* uri = webkit_web_view_get_uri(web);
                gv->impl->loaded(gv->view->label, uri ? uri : "");
            }
            if (!gv->load_cut_short) {
                const char* uri = webkit_web_view_get_uri(web);
                std::string at = gv->load_failed ? gv->failed_url : std::string(uri ? uri : "");
                gv->impl->shell->load_finished(*gv->view, !gv->load_failed, at);
            }
        }
    }

    // A load that another navigation or the policy cut short is no failure of the page.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                   gpointer data) {
        auto* gv = static_cast<GView*>(data);
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
            gv->load_cut_short = true;
        else
            gv->load_failed = true;
        gv->failed_url = failing_uri ? failing_uri : "";
        // A window that hears of its loads shows no error page: that page would
        // load under the failed address and read as a success.
        return gv->view->spec.on_load_finished ? TRUE : FALSE;
    }

    // A text from a remote window's relay; anything else is dropped.
    static void on_remote_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* gv = static_cast<GView*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        char* text = jsc_value_to_string(value);
        const char* uri = webkit_web_view_get_uri(gv->web);
        if (text) gv->impl->shell->remote_message(*gv->view, uri ? uri : "", text);
        g_free(text);
    }

    // _NET_WM_WINDOW_OPACITY (0 … 0xFFFFFFFF); none: the window is opaque.
    static void set_frame_opacity(GtkWidget* window, std::optional<std::uint32_t> opacity) {
        gtk_widget_realize(window);
        GdkWindow* gw = gtk_widget_get_window(window);
        if (!gw) return;
        GdkAtom atom = gdk_atom_intern_static_string("_NET_WM_WINDOW_OPACITY");
        if (!opacity) return gdk_property_delete(gw, atom);
        const long value = static_cast<long>(*opacity);
        gdk_property_change(gw, atom, gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                            reinterpret_cast<const guchar*>(&value), 1);
    }

    static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* gv = static_cast<GView*>(data);
        answer_scripts(gv, "shell: the page of " + gv->view->label + " ended before the script answered");
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && std::exchange(gv->ending_hung, false)) return;
        if (gv->on_failure) gv->on_failure(gv->view->label, ProcessFailure::render_exited);
    }

    // A reload asks the page's own process, so a hung one never answers it:
    // that process is ended first and the page then loads in a fresh one.
    static void reload(GView* gv) {
        if (!webkit_web_view_get_is_web_process_responsive(gv->web)) {
            gv->ending_hung = true;
            webkit_web_view_terminate_web_process(gv->web);
        }
        webkit_web_view_reload(gv->web);
    }

    // The engine can drop a script that reaches a page as it is replaced (its
    // answer waits for a collection that may never come; most often on a
    // change to about:blank). A script sent after the commit runs in the new
    // page after every one sent before it, and the engine answers in order: once
    // it has answered, those of the old pages still waiting never will be.
    static void settle_scripts_of_old_pages(GView* gv) {
        std::erase_if(gv->scripts_out, [](const auto& c) { return !c->done; });
        if (gv->scripts_out.empty()) return;
        auto waiting = gv->scripts_out;
        auto marker = std::make_shared<ScriptCall>();
        marker->done = [waiting, why = "shell: the page of " + gv->view->label + " changed before the script answered"](
                           std::expected<std::string, std::string>) {
            for (const auto& c : waiting) c->answer(std::unexpected(why));
        };
        gv->scripts_out.push_back(marker);
        send_script(gv->web, "return 0;", std::move(marker));
    }

    static void answer_scripts(GView* gv, const std::string& why) {
        for (const auto& c : std::exchange(gv->scripts_out, {})) c->answer(std::unexpected(why));
    }

    static void on_responsive(GObject* web, GParamSpec*, gpointer data) {
        auto* gv = static_cast<GView*>(data);
        if (!webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(web)) && gv->on_failure)
            gv->on_failure(gv->view->label, ProcessFailure::render_unresponsive);
    }

    static gboolean on_permission(WebKitWebView* web, WebKitPermissionRequest* request, gpointer data) {
        auto* gv = static_cast<GView*>(data);
        if (!gv->on_permission || !WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        PermissionKind kind = PermissionKind::other;
        if (webkit_user_media_permission_is_for_video_device(media)) kind = PermissionKind::camera;
        else if (webkit_user_media_permission_is_for_audio_device(media)) kind = PermissionKind::microphone;
        const char* uri = webkit_web_view_get_uri(web);
        if (gv->on_permission(kind, uri ? uri : "") == PermissionAnswer::allow) {
            webkit_permission_request_allow(request);
            return TRUE;
        }
        return FALSE;
    }

    // Every navigation of the view's frames passes here (without saying which
    // frame), and every request for a new window; a response the view cannot
    // show would become a download, and is refused.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* gv = static_cast<GView*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
            const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            gv->impl->shell->refuse_download(*gv->view, uri ? uri : "");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !new_window) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        NavigationRequest request{uri ? uri : "", new_window,
                                  webkit_navigation_action_get_navigation_type(action) ==
                                      WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
                                  webkit_navigation_action_is_user_gesture(action) != FALSE};
        if (gv->impl->shell->decide_navigation(*gv->view, request) == Navigation::allow) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* gv = static_cast<GView*>(data);
        if (gv->view->spec.on_event) {
            gv->view->spec.on_event(WindowEvent{WindowEventKind::close_requested});
            return TRUE;  // the window's own handler decides
        }
        std::string label = gv->view->label;
        (void)gv->impl->shell->close(label);
        return TRUE;
    }

    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
        auto* gv = static_cast<GView*>(data);
        if (gv->view->spec.on_event) gv->view->spec.on_event(WindowEvent{WindowEventKind::focused});
        return FALSE;
    }
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        auto* gv = static_cast<GView*>(data);
        if (gv->view->spec.on_event) gv->view->spec.on_event(WindowEvent{WindowEventKind::unfocused});
        return FALSE;
    }
    // --- scale -------------------------------------------------------------------------------
    // The scale of the monitor under a point of GDK's pixels (none: the primary one).
    static double scale_at(GtkWidget* widget, std::optional<std::pair<int, int>> at) {
        const int s = gtk_widget_get_scale_factor(widget);
        if (at) at = std::pair{at->first * s, at->second * s};
        return platform::x11::scale_at(gdk_x11_display_get_xdisplay(gtk_widget_get_display(widget)), at, s);
    }
    // GTK scales by whole numbers only; the page's zoom makes up the rest, so
    // that a page pixel is a logical pixel of the window's monitor.
    static void refresh_scale(GView* gv) {
        std::optional<std::pair<int, int>> centre;
        if (GdkWindow* gw = gtk_widget_get_window(gv->window); gw && gtk_widget_get_visible(gv->window)) {
            GdkRectangle r;
            gdk_window_get_frame_extents(gw, &r);
            centre = std::pair{r.x + r.width / 2, r.y + r.height / 2};
        }
        const double scale = scale_at(gv->window, centre);
        if (scale == gv->scale) return;
        gv->scale = scale;
        webkit_web_view_set_zoom_level(gv->web, scale / gtk_widget_get_scale_factor(gv->window));
    }
    void refresh_scales() {
        for (auto& [_, gv] : views) refresh_scale(gv.get());
    }
    // Monitors and the resource database (Xft.dpi) change without the windows moving.
    static void on_monitors_changed(GdkScreen*, gpointer data) { static_cast<Impl*>(data)->refresh_scales(); }
    static GdkFilterReturn resources_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
        auto* e = static_cast<XEvent*>(xevent);
        if (e->type == PropertyNotify &&
            e->xproperty.atom == gdk_x11_get_xatom_by_name_for_display(gdk_display_get_default(), "RESOURCE_MANAGER"))
            static_cast<Impl*>(data)->refresh_scales();
        return GDK_FILTER_CONTINUE;
    }
    void watch_scale() {
        GdkWindow* root = gdk_get_default_root_window();
        gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
        gdk_window_add_filter(root, resources_filter, this);
        g_signal_connect(gdk_screen_get_default(), "monitors-changed", G_CALLBACK(on_monitors_changed), this);
    }
    void unwatch_scale() {
        g_signal_handlers_disconnect_by_func(gdk_screen_get_default(), reinterpret_cast<gpointer>(on_monitors_changed),
                                             this);
        gdk_window_remove_filter(gdk_get_default_root_window(), resources_filter, this);
    }

    static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
        auto* gv = static_cast<GView*>(data);
        refresh_scale(gv);
        // GTK may have painted the new size before the server had it, clipped
        // to the old one: the part the server added is painted again.
        const std::pair size{e->width, e->height};
        if (std::exchange(gv->size_seen, size) != size) {
            gv->unveil_frames = 0;
            gtk_widget_queue_draw(gv->window);
        }
        if (gv->size_asked == size) gv->size_asked.reset();  // granted; what follows is the user's
        if (gv->view->spec.on_event)
            gv->view->spec.on_event(WindowEvent{WindowEventKind::moved, e->x, e->y, e->width, e->height});
        return FALSE;
    }
    static void on_realize(GtkWidget* w, gpointer data) {
        auto* gv = static_cast<GView*>(data);
        apply_input_shape(w, gv->ignore_cursor);
        // A window made veiled carries the property before it is first mapped.
        if (gv->veiled) set_frame_opacity(w, 0);
    }
    // A window manager that frames windows (openbox) copies a client's input
    // shape onto the frame only when told the shape changed, not when it takes
    // the window on; set again once mapped, clicks pass the frame as well.
    static gboolean on_map(GtkWidget* w, GdkEvent*, gpointer data) {
        auto* gv = static_cast<GView*>(data);
        if (gv->ignore_cursor) apply_input_shape(w, true);
        gv->x_mapped = true;
        if (gv->unveil_on_map) begin_unveil(gv);
        return FALSE;
    }
    static void begin_unveil(GView* gv) {
        gv->unveil_on_map = true;
        gv->unveil_frames = 0;
        gv->unveil_ticks = 0;
        if (!gv->unveil_tick) gv->unveil_tick = gtk_widget_add_tick_callback(gv->window, on_unveil_tick, gv, nullptr);
        gtk_widget_queue_draw(gv->window);
    }
    static gboolean on_drawn(GtkWidget*, cairo_t*, gpointer data) {
        auto* gv = static_cast<GView*>(data);
        gv->size_painted = gv->size_seen;
        return FALSE;
    }
    // Painted at the size the server has and no other asked for: seen as it is.
    static bool painted_as_is(const GView* gv) {
        return gv->x_mapped && !gv->size_asked && gv->size_painted == gv->size_seen;
    }
    static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
        auto* gv = static_cast<GView*>(data);
        gv->x_mapped = false;
        cancel_unveil(gv, false);
        return FALSE;
    }
    // A tick comes before each frame's paint: the second one at the window's
    // asked size follows the first frame painted at it. A window manager that
    // never grants the size still lets the window be seen, a second later.
    static constexpr int kUnveilMaxTicks = 60;
    static gboolean on_unveil_tick(GtkWidget*, GdkFrameClock*, gpointer data) {
        auto* gv = static_cast<GView*>(data);
        if (++gv->unveil_ticks < kUnveilMaxTicks && (gv->size_asked || ++gv->unveil_frames < 2))
            return G_SOURCE_CONTINUE;
        gv->size_asked.reset();
        gv->unveil_tick = 0;
        finish_unveil(gv);
        return G_SOURCE_REMOVE;
    }
    static void finish_unveil(GView* gv) {
        cancel_unveil(gv, true);
        gv->veiled = false;
        set_frame_opacity(gv->window, std::nullopt);
        load_waiting(gv);
    }
    // The pages that share this window's web process and waited for it to be
    // seen: loaded alongside, they would hold back its first frame.
    static void load_waiting(GView* host) {
        for (auto& [_, gv] : host->impl->views) {
            if (!gv->load_waits || gv->view->spec.share_process_with != host->view->label) continue;
            gv->load_waits = false;
            webkit_web_view_load_uri(gv->web, resolve_url(gv->view->spec.url).c_str());
        }
    }
    // Drops the tick of an unveil on its way; `forget` drops the unveil too.
    static void cancel_unveil(GView* gv, bool forget) {
        if (gv->unveil_tick) gtk_widget_remove_tick_callback(gv->window, gv->unveil_tick);
        gv->unveil_tick = 0;
        if (forget) gv->unveil_on_map = false;
    }
    static void apply_input_shape(GtkWidget* w, bool ignore) {
        GdkWindow* gw = gtk_widget_get_window(w);
        if (!gw) return;
        if (ignore) {
            cairo_region_t* empty = cairo_region_create();
            gdk_window_input_shape_combine_region(gw, empty, 0, 0);
            cairo_region_destroy(empty);
        } else {
            gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
        }
    }

    // --- hotkeys ---------------------------------------------------------------------------------
    static GdkFilterReturn key_filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        auto* e = static_cast<XEvent*>(xevent);
        if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
        unsigned int mods = e->xkey.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
        bool ours = false;
        for (const auto& g : impl->grabs) {
            if (g.code != e->xkey.keycode) continue;
            if (e->type == KeyPress && g.mods == mods) {
                impl->shell->hotkey_event(g.key.id(), KeyState::pressed);
                ours = true;
            } else if (e->type == KeyRelease) {
                // The modifiers may be let go first; the shell knows which combination is held.
                impl->shell->hotkey_event(g.key.id(), KeyState::released);
                ours = true;
            }
        }
        return ours ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
    }

    void destroy_view(GView* gv) {
        answer_scripts(gv, "shell: the window " + gv->view->label + " closed before the script answered");
        if (gv->content) {
            g_signal_handlers_disconnect_by_data(gv->content, gv);
            if (gv->view->spec.kind == WindowKind::own)
                webkit_user_content_manager_unregister_script_message_handler(gv->content, "tovel");
            else if (gv->view->spec.channel)
                webkit_user_content_manager_unregister_script_message_handler_in_world(gv->content, kRelayHandler,
                                                                                      kRelayWorld);
        }
        if (gv->web) g_signal_handlers_disconnect_by_data(gv->web, gv);
        if (gv->window) {
            g_signal_handlers_disconnect_by_data(gv->window, gv);
            gtk_widget_destroy(gv->window);
        }
        if (gv->content) g_object_unref(gv->content);
        if (gv->context) g_object_unref(gv->context);
    }
};

namespace {
GtkShell* g_active = nullptr;
bool g_scheme_registered = false;

// Without a GPU the engine's accelerated path runs a software GL rasterizer
// over every layer of every frame, which costs far more memory, start time and
// processor than its plain software painter; with one, the engine's own policy
// stays. A machine has a GPU the engine can use when it has a DRM render node
// and software GL is not forced.
bool paint_without_gpu() {
    static const bool without = [] {
#ifdef TOVEL_TEST_BUILD
        // The tests look at both paths on one machine.
        if (auto forced = platform::raw_env_var("TOVEL_TEST_ACCELERATION")) return *forced == "never";
#endif
        if (auto soft = platform::raw_env_var("LIBGL_ALWAYS_SOFTWARE"); soft && !soft->empty() && *soft != "0")
            return true;
        for (int node = 128; node < 136; ++node) {
            const std::string path = "/dev/dri/renderD" + std::to_string(node);
            if (::access(path.c_str(), R_OK | W_OK) == 0) return false;
        }
        return true;
    }();
    return without;
}
}  // namespace

// A download a page starts by itself (a link with "download", a blob) is
// cancelled before it has a place to write to.
void GtkShell::Impl::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) -> gboolean {
                         webkit_download_cancel(d);
                         return TRUE;
                     }),
                     nullptr);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    WebKitWebView* web = webkit_download_get_web_view(download);
    if (g_active && web)
        for (auto& [_, gv] : g_active->impl_->views)
            if (gv->web == web) g_active->refuse_download(*gv->view, uri ? uri : "");
    webkit_download_cancel(download);
}

// The program's pages in a web context: its scheme, secure and CORS-enabled,
// answered by the running shell, and no downloads.
void GtkShell::Impl::serve_program_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(
        context, std::string(kScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer) {
            if (g_active)
                Impl::on_scheme(request, g_active->impl_.get());
            else
                Impl::finish(request, 503, "text/plain", {}, "shell: not running");
        },
        nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
    g_signal_connect(context, "download-started", G_CALLBACK(Impl::on_download_started), nullptr);
}

GtkShell::GtkShell(std::vector<std::string> argv, PageServer pages)
    : Shell(std::move(argv), std::move(pages)), impl_(std::make_unique<Impl>()) {
    impl_->shell = this;
    impl_->watch_scale();
}

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(
    std::vector<std::string> argv, PageServer pages, std::string program_class) {
    if (g_active) return std::unexpected(std::string("shell: a shell already runs in this process"));
    // GTK must use X11: the window attributes and the key grabs are X11's.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("shell: cannot open the display"));
    if (!program_class.empty()) gdk_set_program_class(program_class.c_str());
    std::unique_ptr<GtkShell> shell(new GtkShell(std::move(argv), std::move(pages)));
    g_active = shell.get();
    if (!g_scheme_registered) {
        Impl::serve_program_scheme(webkit_web_context_get_default());
        g_scheme_registered = true;
    }
    return shell;
}

GtkShell::~GtkShell() {
    impl_->close_prompts();
    if (impl_->buffer_timer) g_source_remove(impl_->buffer_timer);
    impl_->buffer_timer = 0;
    impl_->buffers.clear();
    for (auto& [_, gv] : impl_->views) impl_->destroy_view(gv.get());
    impl_->views.clear();
    for (auto& [_, t] : impl_->trays) {
        if (t.indicator) g_object_unref(t.indicator);
        if (t.menu) {
            gtk_widget_destroy(t.menu);
            g_object_unref(t.menu);
        }
    }
    if (impl_->filter_installed) gdk_window_remove_filter(gdk_get_default_root_window(), Impl::key_filter, impl_.get());
    impl_->unwatch_scale();
    if (g_active == this) g_active = nullptr;
    // Tasks still queued die here, on the thread that ran the loop, and so does
    // their wake-up: left in the default context, it would run on the next
    // shell's loop with this one freed.
    std::lock_guard lock(impl_->queue_mutex);
    if (impl_->wake_source != 0) g_source_remove(impl_->wake_source);
    impl_->wake_source = 0;
    impl_->queue.clear();
}

// --- loop -------------------------------------------------------------------------------

bool GtkShell::post(std::function<void()> task) {
    std::lock_guard lock(impl_->queue_mutex);
    impl_->queue.push_back(std::move(task));
    if (!impl_->wake_pending) {
        impl_->wake_pending = true;
        impl_->wake_source = g_idle_add_full(G_PRIORITY_DEFAULT, Impl::drain, impl_.get(), nullptr);
    }
    return true;
}

int GtkShell::loop() {
    impl_->main_loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(impl_->main_loop);
    g_main_loop_unref(impl_->main_loop);
    impl_->main_loop = nullptr;
    impl_->close_prompts();
    return 0;
}

void GtkShell::quit_loop() {
    if (impl_->main_loop) g_main_loop_quit(impl_->main_loop);
}

// --- windows -------------------------------------------------------------------------------

std::expected<void, std::string> GtkShell::open_window(const std::shared_ptr<View>& view) {
    const WindowSpec& spec = view->spec;
    auto gv = std::make_unique<Impl::GView>();
    gv->impl = impl_.get();
    gv->view = view;
    auto* g = gv.get();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g->window = window;
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    if (spec.transparent) {
        // The visual must be set before the window is realized.
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
    gtk_window_set_deletable(GTK_WINDOW(window), spec.buttons);
    gtk_window_set_keep_above(GTK_WINDOW(window), spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), spec.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window), spec.focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), spec.focus && spec.focusable);
    if (spec.all_workspaces) gtk_window_stick(GTK_WINDOW(window));
    g->veiled = spec.veiled;
    // A window description speaks in logical pixels of the monitor the window opens on.
    g->scale = Impl::scale_at(window, spec.x && spec.y ? std::optional(std::pair{*spec.x, *spec.y}) : std::nullopt);
    const double to_gtk = g->scale / gtk_widget_get_scale_factor(window);
    auto gtk_px = [to_gtk](int logical) { return static_cast<int>(std::lround(logical * to_gtk)); };
    if (spec.resizable) {
        gtk_window_set_default_size(GTK_WINDOW(window), gtk_px(spec.width), gtk_px(spec.height));
        if (spec.min_size)
            gtk_widget_set_size_request(window, gtk_px(spec.min_size->first), gtk_px(spec.min_size->second));
    } else {
        gtk_widget_set_size_request(window, gtk_px(spec.width), gtk_px(spec.height));
    }
    if (spec.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (spec.x && spec.y) gtk_window_move(GTK_WINDOW(window), gtk_px(*spec.x), gtk_px(*spec.y));

    // Only an own window gets the internals script, the key and the channel;
    // a remote window's web process never sees any of them.
    g->content = webkit_user_content_manager_new();
    const bool own = spec.kind == WindowKind::own;
    if (own) g->scripts.push_back(internals_script(spec.label, invoke_key()));
    if (!spec.init_script.empty()) g->scripts.push_back(spec.init_script);
    std::vector<const char*> init_pages;
    for (const auto& pattern : spec.init_script_pages) init_pages.push_back(pattern.c_str());
    init_pages.push_back(nullptr);
    for (size_t i = 0; i < g->scripts.size(); ++i) {
        const char* own_pages[] = {"tovel://localhost/*", nullptr};
        const char* const* allowed = own && i == 0                       ? own_pages
                                     : spec.init_script_pages.empty() ? nullptr
                                                                      : init_pages.data();
        WebKitUserScript* script = webkit_user_script_new(g->scripts[i].c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
        webkit_user_content_manager_add_script(g->content, script);
        webkit_user_script_unref(script);
    }
    if (own) {
        webkit_user_content_manager_register_script_message_handler_with_reply(g->content, "tovel", nullptr);
        g_signal_connect(g->content, "script-message-with-reply-received::tovel", G_CALLBACK(Impl::on_message), g);
    } else if (spec.channel) {
        const std::string relay = relay_script(spec.channel->origin);
        const std::string pages = origin_pages(spec.channel->origin);
        const char* relay_pages[] = {pages.c_str(), nullptr};
        WebKitUserScript* script =
            webkit_user_script_new_for_world(relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kRelayWorld, relay_pages, nullptr);
        webkit_user_content_manager_add_script(g->content, script);
        webkit_user_script_unref(script);
        webkit_user_content_manager_register_script_message_handler_in_world(g->content, kRelayHandler, kRelayWorld);
        g_signal_connect(g->content, (std::string("script-message-received::") + kRelayHandler).c_str(),
                         G_CALLBACK(Impl::on_remote_message), g);
    }
    // A window that keeps its data apart gets a web context of its own: its
    // storage, cookies and cache in its folder; a remote one none of the program's scheme.
    WebKitWebContext* context = webkit_web_context_get_default();
    if (!spec.data_dir.empty()) {
        const std::string cache = spec.data_dir + "/cache";
        g_mkdir_with_parents(spec.data_dir.c_str(), 0700);
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", spec.data_dir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
#ifdef TOVEL_TEST_BUILD
        if (spec.test_route) {
            WebKitNetworkProxySettings* proxy =
                webkit_network_proxy_settings_new(spec.test_route->proxy.c_str(), nullptr);
            webkit_website_data_manager_set_network_proxy_settings(
                data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
            webkit_network_proxy_settings_free(proxy);
        }
#endif
        g->context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
#ifdef TOVEL_TEST_BUILD
        if (spec.test_route) {
            GError* error = nullptr;
            if (GTlsCertificate* cert = g_tls_certificate_new_from_file(
                    spec.test_route->certificate_file.c_str(), &error)) {
                webkit_web_context_allow_tls_certificate_for_host(g->context, cert,
                                                                  spec.test_route->host.c_str());
                g_object_unref(cert);
            } else {
                core::write_log("shell: the test certificate could not be read (" +
                                std::string(error->message) + ")");
                g_error_free(error);
            }
        }
#endif
        // An own window's pages are the program's, served in its context too. Its
        // pages hear the languages the environment names, whether or not the
        // machine has their locales (without one the engine reports English).
        if (own) {
            Impl::serve_program_scheme(g->context);
            std::vector<std::string> names;
            for (const gchar* const* l = g_get_language_names(); *l; ++l) {
                const std::string name = *l;
                if (name != "C" && name != "POSIX" && name.find_first_of(".@") == std::string::npos)
                    names.push_back(name);
            }
            if (!names.empty()) {
                std::vector<const gchar*> list;
                for (const auto& n : names) list.push_back(n.c_str());
                list.push_back(nullptr);
                webkit_web_context_set_preferred_languages(g->context, list.data());
            }
        } else {
            g_signal_connect(g->context, "download-started", G_CALLBACK(Impl::on_download_started), nullptr);
        }
        context = g->context;
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // The one browser argument with a WebKit counterpart: sound starts without a
    // user's gesture. The engine's autoplay policy must say so too: without it
    // the island's audio context stayed suspended until the user's first click.
    const bool autoplay = spec.browser_args.find("--autoplay-policy=no-user-gesture-required") != std::string::npos;
    if (autoplay) webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    WebKitWebsitePolicies* policies =
        autoplay ? webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr)
                 : webkit_website_policies_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g->engine_policy = webkit_settings_get_hardware_acceleration_policy(settings);
    if (paint_without_gpu() && !spec.composited_page)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef TOVEL_TEST_BUILD
    // Tests read the pages' console and give them a microphone without hardware.
    if (platform::raw_env_var("TOVEL_WEBVIEW_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    if (platform::raw_env_var("TOVEL_MOCK_CAPTURE")) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
#endif
    // A related view runs in its host's web process (and context) with its own
    // scripts, channel and settings.
    Impl::GView* host =
        spec.share_process_with.empty() ? nullptr : impl_->find(spec.share_process_with);
    g->web = host ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", host->web,
                                                 "user-content-manager", g->content, "settings",
                                                 settings, "website-policies", policies, nullptr))
                  : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                 "user-content-manager", g->content, "settings",
                                                 settings, "website-policies", policies, nullptr));
    g_object_unref(settings);
    g_object_unref(policies);
    g_object_set_data(G_OBJECT(g->web), kViewKey, g);
    if (spec.transparent_page) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(g->web, &clear);
    }
    gtk_widget_set_can_focus(GTK_WIDGET(g->web), spec.webview_focus);
    if (!spec.drag_drop) gtk_drag_dest_unset(GTK_WIDGET(g->web));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g->web));
    if (g->scale != gtk_widget_get_scale_factor(window))
        webkit_web_view_set_zoom_level(g->web, g->scale / gtk_widget_get_scale_factor(window));

    g_signal_connect(g->web, "load-changed", G_CALLBACK(Impl::on_load_changed), g);
    g_signal_connect(g->web, "load-failed", G_CALLBACK(Impl::on_load_failed), g);
    g_signal_connect(g->web, "web-process-terminated", G_CALLBACK(Impl::on_terminated), g);
    g_signal_connect(g->web, "notify::is-web-process-responsive", G_CALLBACK(Impl::on_responsive), g);
    g_signal_connect(g->web, "permission-request", G_CALLBACK(Impl::on_permission), g);
    g_signal_connect(g->web, "decide-policy", G_CALLBACK(Impl::on_decide_policy), g);
    g_signal_connect(window, "delete-event", G_CALLBACK(Impl::on_delete), g);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(Impl::on_focus_in), g);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(Impl::on_focus_out), g);
    g_signal_connect(window, "configure-event", G_CALLBACK(Impl::on_configure), g);
    g_signal_connect(window, "realize", G_CALLBACK(Impl::on_realize), g);
    g_signal_connect(window, "map-event", G_CALLBACK(Impl::on_map), g);
    g_signal_connect_after(window, "draw", G_CALLBACK(Impl::on_drawn), g);
    g_signal_connect(window, "unmap-event", G_CALLBACK(Impl::on_unmap), g);

    g->load_waits = host && host->veiled;
    if (!g->load_waits) webkit_web_view_load_uri(g->web, resolve_url(spec.url).c_str());
    gtk_widget_show(GTK_WIDGET(g->web));
    if (spec.visible) gtk_widget_show(window);
    impl_->views.emplace(spec.label, std::move(gv));
    return {};
}

void GtkShell::close_window_resources(const std::shared_ptr<View>& view) {
    auto it = impl_->views.find(view->label);
    if (it == impl_->views.end()) return;
    impl_->buffers.drop_window(view->label, "shell: the window " + view->label + " closed");
    impl_->destroy_view(it->second.get());
    impl_->views.erase(it);
}

std::optional<WindowInfo> GtkShell::query_window(const View& view) {
    auto* gv = impl_->find(view.label);
    if (!gv) return std::nullopt;
    WindowInfo info;
    GtkWindow* w = GTK_WINDOW(gv->window);
    int scale = gtk_widget_get_scale_factor(gv->window);
    info.scale = gv->scale;
    GdkWindow* gw = gtk_widget_get_window(gv->window);
    if (gw && gtk_widget_get_visible(gv->window)) {
        GdkRectangle r;
        gdk_window_get_frame_extents(gw, &r);
        info.x = r.x * scale;
        info.y = r.y * scale;
        info.width = r.width * scale;
        info.height = r.height * scale;
        info.native_handle = GDK_WINDOW_XID(gw);
        GdkWindowState st = gdk_window_get_state(gw);
        info.minimized = st & GDK_WINDOW_STATE_ICONIFIED;
        info.maximized = st & GDK_WINDOW_STATE_MAXIMIZED;
    } else {
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(w, &x, &y);
        gtk_window_get_size(w, &width, &height);
        info.x = x * scale;
        info.y = y * scale;
        info.width = width * scale;
        info.height = height * scale;
        if (gw) info.native_handle = GDK_WINDOW_XID(gw);
    }
    info.visible = gtk_widget_get_visible(gv->window);
    info.veiled = gv->veiled;
    info.always_on_top = gv->view->spec.always_on_top;
    info.ignore_cursor_events = gv->ignore_cursor;
    info.focused = gtk_window_is_active(w);
    const char* uri = webkit_web_view_get_uri(gv->web);
    info.url = uri ? uri : "";
    return info;
}

#define GTK_WINDOW_OP(...)                                                  \
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain)); \
    auto* gv = impl_->find(label);                                           \
    if (!gv) return no_window(label);                                        \
    GtkWindow* w = GTK_WINDOW(gv->window);                                   \
    (void)w;                                                                 \
    __VA_ARGS__;                                                             \
    return {};

std::expected<void, std::string> GtkShell::show(std::string_view label) {
    GTK_WINDOW_OP(gtk_widget_show(gv->window);
                  if (auto place = std::exchange(gv->place_when_shown, std::nullopt))
                      gtk_window_move(w, place->first, place->second))
}
std::expected<void, std::string> GtkShell::hide(std::string_view label) {
    GTK_WINDOW_OP(gtk_widget_hide(gv->window);
                  if (std::exchange(gv->unmaximize_unconfirmed, false)) gtk_window_unmaximize(w))
}
// The veil is the compositing manager's opacity alone (the window manager
// copies it onto its frame): GTK's own opacity would leave the window to paint
// its content again once unveiled, a frame later. A window the X server has not
// mapped yet is unveiled once it is and has painted a frame.
std::expected<void, std::string> GtkShell::unveil(std::string_view label) {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    auto* gv = impl_->find(label);
    if (!gv) return no_window(label);
    if (!gv->veiled) return {};
    if (!gv->x_mapped) {
        gv->unveil_on_map = true;
        return {};
    }
    if (Impl::painted_as_is(gv)) Impl::finish_unveil(gv);
    else Impl::begin_unveil(gv);
    return {};
}
std::expected<void, std::string> GtkShell::veil(std::string_view label) {
    GTK_WINDOW_OP(Impl::cancel_unveil(gv, true); gv->veiled = true; Impl::set_frame_opacity(gv->window, 0))
}
std::expected<void, std::string> GtkShell::focus(std::string_view label) {
    GTK_WINDOW_OP(gtk_window_present(w))
}
std::expected<void, std::string> GtkShell::set_position(std::string_view label, int x, int y) {
    GTK_WINDOW_OP(int s = gtk_widget_get_scale_factor(gv->window); gtk_window_move(w, x / s, y / s);
                  if (!gtk_widget_get_mapped(gv->window)) gv->place_when_shown = std::pair{x / s, y / s};
                  else gv->place_when_shown.reset())
}
std::expected<void, std::string> GtkShell::set_size(std::string_view label, int width, int height) {
    GTK_WINDOW_OP(int s = gtk_widget_get_scale_factor(gv->window);
                  if (!gv->view->spec.resizable) gtk_widget_set_size_request(gv->window, width / s, height / s);
                  const std::pair size{std::max(1, width / s), std::max(1, height / s)};
                  if (size != gv->size_seen) gv->size_asked = size; else gv->size_asked.reset();
                  gtk_window_resize(w, size.first, size.second))
}
std::expected<void, std::string> GtkShell::set_always_on_top(std::string_view label, bool on) {
    GTK_WINDOW_OP(gv->view->spec.always_on_top = on; gtk_window_set_keep_above(w, on))
}
std::expected<void, std::string> GtkShell::set_ignore_cursor_events(std::string_view label, bool on) {
    GTK_WINDOW_OP(gv->ignore_cursor = on; Impl::apply_input_shape(gv->window, on))
}
std::expected<void, std::string> GtkShell::set_title(std::string_view label, std::string_view title) {
    GTK_WINDOW_OP(gtk_window_set_title(w, std::string(title).c_str()))
}
std::expected<void, std::string> GtkShell::navigate(std::string_view label, std::string_view url) {
    GTK_WINDOW_OP(std::string address = resolve_url(url);
                  if (auto why = refuse_address(gv->view->spec, address)) return std::unexpected(*why);
                  webkit_web_view_load_uri(gv->web, address.c_str()))
}
std::expected<void, std::string> GtkShell::reload(std::string_view label) {
    GTK_WINDOW_OP(Impl::reload(gv))
}
std::expected<void, std::string> GtkShell::minimize(std::string_view label) {
    GTK_WINDOW_OP(gtk_window_iconify(w))
}
std::expected<void, std::string> GtkShell::toggle_maximize(std::string_view label) {
    GTK_WINDOW_OP(if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
                  else if (!gv->view->spec.resizable) return std::unexpected(
                      "shell: the window " + std::string(label) + " cannot be maximized");
                  else gtk_window_maximize(w))
}
std::expected<void, std::string> GtkShell::start_dragging(std::string_view label) {
    GTK_WINDOW_OP(int x = 0, y = 0; GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
                  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
                  gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME))
}
std::expected<void, std::string> GtkShell::terminate_web_process(std::string_view label) {
    GTK_WINDOW_OP(webkit_web_view_terminate_web_process(gv->web))
}

// --- switches the settings window uses ------------------------------------------------------

std::expected<void, std::string> GtkShell::unminimize(std::string_view label) {
    GTK_WINDOW_OP(gtk_window_deiconify(w))
}
std::expected<void, std::string> GtkShell::unmaximize(std::string_view label) {
    GTK_WINDOW_OP(if (gtk_widget_get_mapped(gv->window) && gtk_window_is_maximized(w))
                      gv->unmaximize_unconfirmed = true;
                  gtk_window_unmaximize(w))
}
std::expected<void, std::string> GtkShell::set_skip_taskbar(std::string_view label, bool skip) {
    GTK_WINDOW_OP(gv->view->spec.skip_taskbar = skip; gtk_window_set_skip_taskbar_hint(w, skip);
                  gtk_window_set_skip_pager_hint(w, skip))
}
// The window manager draws no shadow here; a compositor does, and the ones
// that do (picom) read this property of the window.
std::expected<void, std::string> GtkShell::set_shadow(std::string_view label, bool on) {
    GTK_WINDOW_OP(gv->view->spec.shadow = on; gtk_widget_realize(gv->window);
                  if (GdkWindow* gw = gtk_widget_get_window(gv->window)) {
                      const long value = on ? 1 : 0;
                      gdk_property_change(gw, gdk_atom_intern_static_string("_COMPTON_SHADOW"),
                                          gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                                          reinterpret_cast<const guchar*>(&value), 1);
                  })
}

#undef GTK_WINDOW_OP

std::optional<InnerRect> GtkShell::inner_rect(std::string_view label) {
    if (!on_main_thread()) return std::nullopt;
    auto* gv = impl_->find(label);
    GdkWindow* gw = gv ? gtk_widget_get_window(gv->window) : nullptr;
    if (!gw) return std::nullopt;
    const int s = gtk_widget_get_scale_factor(gv->window);
    int x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    return InnerRect{x * s, y * s, gdk_window_get_width(gw) * s, gdk_window_get_height(gw) * s};
}

std::vector<Monitor> GtkShell::monitors() {
    std::vector<Monitor> out;
    if (!on_main_thread()) return out;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        GdkRectangle g, wa;
        gdk_monitor_get_geometry(m, &g);
        gdk_monitor_get_workarea(m, &wa);
        int s = gdk_monitor_get_scale_factor(m);
        const double logical = platform::x11::scale_at(gdk_x11_display_get_xdisplay(display),
                                                       std::pair{(g.x + g.width / 2) * s, (g.y + g.height / 2) * s}, s);
        Monitor mon;
        const char* model = gdk_monitor_get_model(m);
        mon.name = model ? model : "monitor-" + std::to_string(i);
        mon.x = g.x * s, mon.y = g.y * s, mon.width = g.width * s, mon.height = g.height * s;
        mon.work_x = wa.x * s, mon.work_y = wa.y * s, mon.work_width = wa.width * s, mon.work_height = wa.height * s;
        mon.scale = logical;
        mon.primary = gdk_monitor_is_primary(m);
        out.push_back(mon);
    }
    if (!out.empty() && std::none_of(out.begin(), out.end(), [](const Monitor& m) { return m.primary; }))
        out.front().primary = true;
    return out;
}

std::optional<std::pair<int, int>> GtkShell::cursor_position() {
    if (!on_main_thread()) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return std::pair{x, y};
}

// --- web views ------------------------------------------------------------------------------

std::expected<void, std::string> GtkShell::watch_process_failures(std::string_view label,
                                                                  ProcessFailureHandler handler) {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    auto* gv = impl_->find(label);
    if (!gv) return no_window(label);
    gv->on_failure = std::move(handler);
    return {};
}

std::expected<void, std::string> GtkShell::on_permission_request(std::string_view label, PermissionHandler handler) {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    auto* gv = impl_->find(label);
    if (!gv) return no_window(label);
    gv->on_permission = std::move(handler);
    return {};
}

void GtkShell::simulate_process_failure(std::string_view label, ProcessFailure kind) {
    auto* gv = impl_->find(label);
    if (gv && gv->on_failure) gv->on_failure(gv->view->label, kind);
}

std::expected<void, std::string> GtkShell::show_password_prompt(PasswordPromptSpec spec, PasswordDone done) {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    auto* gv = impl_->find(spec.owner);
    GtkWindow* owner = gv && gv->window ? GTK_WINDOW(gv->window) : nullptr;
    Impl* impl = impl_.get();
    GtkWidget* dialog = open_password_dialog(owner, spec, std::move(done), [impl](GtkWidget* gone) {
        std::erase(impl->prompts, gone);
    });
    impl->prompts.push_back(dialog);
    return {};
}

void GtkShell::deliver(View& view, const Delivery& delivery) {
    auto* gv = impl_->find(view.label);
    if (!gv) return;
    webkit_web_view_evaluate_javascript(gv->web, delivery.script.c_str(), static_cast<gssize>(delivery.script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::evaluate_script(View& view, const std::string& script) {
    auto* gv = impl_->find(view.label);
    if (!gv) return;
    webkit_web_view_evaluate_javascript(gv->web, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

std::vector<std::string> GtkShell::user_scripts(std::string_view label) {
    auto* gv = impl_->find(label);
    return gv ? gv->scripts : std::vector<std::string>{};
}

void GtkShell::on_page_loaded(std::function<void(std::string_view, std::string_view)> handler) {
    impl_->loaded = std::move(handler);
}

std::expected<void, std::string> GtkShell::post_shared_buffer(std::string_view label,
                                                              std::vector<std::uint8_t> bytes,
                                                              std::string additional_data,
                                                              SharedBufferDone done) {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    auto* gv = impl_->find(label);
    if (!gv) return no_window(label);
    if (gv->view->spec.kind != WindowKind::own || !gv->view->own_page.load())
        return std::unexpected("shell: the window " + std::string(label) +
                               " shows none of the program's pages");
    auto id =
        impl_->buffers.add(label, std::move(bytes), std::move(done), SharedBuffers::Clock::now());
    if (!id) return std::unexpected(id.error());
    const std::string script = delivery_script(kSharedBufferEvent, std::string(label),
                                               {{"id", *id}, {"additionalData", additional_data}});
    webkit_web_view_evaluate_javascript(gv->web, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    impl_->arm_buffer_timer();
    return {};
}

void GtkShell::probe_shared_buffers(std::string_view label, std::function<void(bool)> done) {
    run_script(label,
               "return !!(window.chrome && window.chrome.webview && "
               "window.chrome.webview.tovelSharedBuffers === true);",
               [done = std::move(done)](std::expected<std::string, std::string> r) {
                   done(r && *r == "true");
               });
}

std::size_t GtkShell::held_shared_buffers(std::string_view label) {
    return impl_->buffers.held(label);
}

void GtkShell::set_composited_page(std::string_view label, bool on) {
    auto* gv = impl_->find(label);
    if (!gv || !gv->web || !paint_without_gpu()) return;
    WebKitSettings* settings = webkit_web_view_get_settings(gv->web);
    const auto policy = on ? gv->engine_policy : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    if (webkit_settings_get_hardware_acceleration_policy(settings) != policy)
        webkit_settings_set_hardware_acceleration_policy(settings, policy);
}

void GtkShell::run_script(std::string_view label, std::string body,
                          std::function<void(std::expected<std::string, std::string>)> done) {
    auto* gv = impl_->find(label);
    if (!gv) {
        done(no_window(label));
        return;
    }
    std::erase_if(gv->scripts_out, [](const auto& c) { return !c->done; });
    auto call = std::make_shared<ScriptCall>();
    call->done = std::move(done);
    gv->scripts_out.push_back(call);
    send_script(gv->web, "return JSON.stringify(await (async () => {" + body + "})());", std::move(call));
}

// --- file drops -----------------------------------------------------------------------------

namespace {

constexpr const char* kDropSiteKey = "tovel-drop-site";
constexpr const char* kUriList = "text/uri-list";

// The one target list of the program's own registrations. It is never freed,
// so no other registration's list can take its address: a site whose list is
// this one carries the program's target.
GtkTargetList* own_drop_targets() {
    static GtkTargetList* list = [] {
        const GtkTargetEntry entry{const_cast<gchar*>(kUriList), 0, 0};
        return gtk_target_list_new(&entry, 1);
    }();
    return list;
}

bool offers_files(GdkDragContext* context) {
    GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
}

GdkDragAction drag_action(DropEffect effect) { return effect == DropEffect::copy ? GDK_ACTION_COPY : GdkDragAction(0); }

// What the shell keeps on a widget of a window's tree once it has been seen.
// A drag that leaves is reported a turn later: GTK sends a leave right before
// every drop, and a drop must not look like a drag that went away.
struct SiteData {
    std::uint64_t id = 0;
    std::shared_ptr<DropTarget> target;  // set while the program's target is registered
    GdkDragContext* context = nullptr;   // the drag over the site, held
    enum class Phase { none, asked, known } phase = Phase::none;  // asked: its files are on their way
    bool dropping = false;
    guint leave_source = 0;

    void begin(GdkDragContext* c) {
        end();
        context = GDK_DRAG_CONTEXT(g_object_ref(c));
    }
    void end() {
        if (leave_source) g_source_remove(leave_source);
        leave_source = 0;
        if (context) g_object_unref(context);
        context = nullptr;
        phase = Phase::none;
        dropping = false;
    }
    ~SiteData() { end(); }
};

std::uint64_t g_next_site = 1;

SiteData* site_data(GtkWidget* widget) {
    auto* d = static_cast<SiteData*>(g_object_get_data(G_OBJECT(widget), kDropSiteKey));
    if (!d) {
        d = new SiteData;
        d->id = g_next_site++;
        g_object_set_data_full(G_OBJECT(widget), kDropSiteKey, d, [](gpointer p) { delete static_cast<SiteData*>(p); });
    }
    return d;
}

void collect_sites(GtkWidget* widget, std::vector<std::pair<GtkWidget*, SiteData*>>& out) {
    if (!GTK_IS_CONTAINER(widget)) return;
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
            auto& list = *static_cast<std::vector<std::pair<GtkWidget*, SiteData*>>*>(data);
            list.emplace_back(child, site_data(child));
            collect_sites(child, list);
        },
        &out);
}

DroppedFiles files_of(GtkSelectionData* selection) {
    if (!selection || gtk_selection_data_get_length(selection) < 0) return std::nullopt;
    const guchar* data = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    return files_from_uri_list(std::string_view(reinterpret_cast<const char*>(data), data ? static_cast<size_t>(length) : 0));
}

gboolean leave_now(gpointer data) {
    auto* d = static_cast<SiteData*>(data);
    d->leave_source = 0;
    if (d->dropping) return G_SOURCE_REMOVE;
    const bool entered = d->phase == SiteData::Phase::known;
    auto target = d->target;
    d->end();
    if (entered && target) target->drag_leave();
    return G_SOURCE_REMOVE;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* d = static_cast<SiteData*>(data);
    g_signal_stop_emission_by_name(widget, "drag-motion");
    if (!d->target) return FALSE;
    if (d->context != context) {
        d->begin(context);
    } else if (d->leave_source) {
        g_source_remove(d->leave_source);  // it came back before the leave was told
        d->leave_source = 0;
    }
    if (d->phase == SiteData::Phase::none) {
        if (offers_files(context)) {
            d->phase = SiteData::Phase::asked;
            gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
        } else {
            d->phase = SiteData::Phase::known;
            gdk_drag_status(context, drag_action(d->target->drag_enter(std::nullopt)), time);
        }
    } else if (d->phase == SiteData::Phase::known) {
        gdk_drag_status(context, drag_action(d->target->drag_over()), time);
    }
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* d = static_cast<SiteData*>(data);
    g_signal_stop_emission_by_name(widget, "drag-leave");
    if (context != d->context || d->leave_source || d->dropping) return;
    d->leave_source = g_idle_add(leave_now, d);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* d = static_cast<SiteData*>(data);
    g_signal_stop_emission_by_name(widget, "drag-drop");
    if (!d->target) return FALSE;
    if (d->context != context) d->begin(context);
    if (d->leave_source) g_source_remove(d->leave_source);
    d->leave_source = 0;
    d->dropping = true;
    if (!offers_files(context)) {
        auto target = d->target;
        d->end();
        (void)target->drop(std::nullopt);
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    // One request answers both when the files of the enter are still on their way.
    if (d->phase != SiteData::Phase::asked) {
        if (d->phase == SiteData::Phase::none) d->phase = SiteData::Phase::asked;
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    }
    return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                  guint time, gpointer data) {
    auto* d = static_cast<SiteData*>(data);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    if (context != d->context || !d->target) return;  // a late answer for a drag that went away
    const DroppedFiles files = files_of(selection);
    auto target = d->target;
    if (d->phase == SiteData::Phase::asked) {
        d->phase = SiteData::Phase::known;
        const DropEffect effect = target->drag_enter(files);
        if (!d->dropping) gdk_drag_status(context, drag_action(effect), time);
    }
    if (d->dropping) {
        GdkDragContext* held = GDK_DRAG_CONTEXT(g_object_ref(context));
        d->end();
        const DropEffect effect = target->drop(files);
        gtk_drag_finish(held, effect == DropEffect::copy, FALSE, time);
        g_object_unref(held);
    }
}

void disconnect_drop(GtkWidget* widget, SiteData* d) {
    g_signal_handlers_disconnect_by_data(widget, d);
    d->end();
    d->target.reset();
}

}  // namespace

DroppedFiles files_from_uri_list(std::string_view text) {
    const std::string owned(text);
    gchar** uris = g_uri_list_extract_uris(owned.c_str());
    if (!uris) return std::nullopt;
    std::vector<std::string> paths;
    bool all_files = true;
    for (gchar** u = uris; *u && all_files; ++u) {
        gchar* name = g_filename_from_uri(*u, nullptr, nullptr);
        if (!name) {
            all_files = false;  // a link or a remote file: the drag carries no files
            break;
        }
        gchar* valid = g_utf8_make_valid(name, -1);
        paths.emplace_back(valid);
        g_free(valid);
        g_free(name);
    }
    g_strfreev(uris);
    if (!all_files || paths.empty()) return std::nullopt;
    return paths;
}

GtkWidget* GtkShell::Impl::find_site(std::uint64_t id) {
    for (auto& [_, gv] : views) {
        std::vector<std::pair<GtkWidget*, SiteData*>> sites;
        collect_sites(gv->window, sites);
        for (auto& [w, d] : sites)
            if (d->id == id) return w;
    }
    return nullptr;
}

std::vector<DropSite> GtkShell::drop_sites(std::string_view label) {
    std::vector<DropSite> out;
    if (!on_main_thread()) return out;
    auto* gv = impl_->find(label);
    if (!gv) return out;
    std::vector<std::pair<GtkWidget*, SiteData*>> sites;
    collect_sites(gv->window, sites);
    for (auto& [w, d] : sites) out.push_back(DropSite{d->id, G_OBJECT_TYPE_NAME(w)});
    return out;
}

std::uint64_t GtkShell::drop_marker(std::uint64_t site) {
    if (!on_main_thread()) return 0;
    GtkWidget* w = impl_->find_site(site);
    return w ? reinterpret_cast<std::uintptr_t>(gtk_drag_dest_get_target_list(w)) : 0;
}

std::expected<void, std::string> GtkShell::register_drop(std::uint64_t site, std::shared_ptr<DropTarget> target) {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    GtkWidget* w = impl_->find_site(site);
    if (!w) return std::unexpected(std::string("shell: no such drop site"));
    if (!target) return std::unexpected(std::string("shell: no drop target"));
    SiteData* d = site_data(w);
    disconnect_drop(w, d);
    d->target = std::move(target);
    // No default handling: the handlers below answer every drag themselves and
    // stop the widget's own (the web view's) from seeing it.
    gtk_drag_dest_set(w, GtkDestDefaults(0), nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_set_target_list(w, own_drop_targets());
    g_signal_connect(w, "drag-motion", G_CALLBACK(on_drag_motion), d);
    g_signal_connect(w, "drag-leave", G_CALLBACK(on_drag_leave), d);
    g_signal_connect(w, "drag-drop", G_CALLBACK(on_drag_drop), d);
    g_signal_connect(w, "drag-data-received", G_CALLBACK(on_drag_data), d);
    return {};
}

std::expected<void, std::string> GtkShell::revoke_drop(std::uint64_t site) {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    GtkWidget* w = impl_->find_site(site);
    if (!w) return std::unexpected(std::string("shell: no such drop site"));
    SiteData* d = site_data(w);
    const bool registered = d->target || gtk_drag_dest_get_target_list(w);
    disconnect_drop(w, d);
    gtk_drag_dest_unset(w);
    if (!registered) return std::unexpected(std::string("shell: nothing registered on the drop site"));
    return {};
}

// --- tray -----------------------------------------------------------------------------------

namespace {
using TrayItemRef = std::pair<GtkShell*, std::pair<std::string, std::string>>;
void on_tray_item(GtkMenuItem*, gpointer data) {
    auto* p = static_cast<TrayItemRef*>(data);
    p->first->activate_tray_item(p->second.first, p->second.second);
}
void free_tray_item(gpointer data, GClosure*) { delete static_cast<TrayItemRef*>(data); }
}  // namespace

void GtkShell::tray_changed(const TraySpec& spec) {
    auto& tray = impl_->trays[spec.id];
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : spec.menu) {
        GtkWidget* w = item.separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
        if (!item.separator()) {
            auto* ids = new TrayItemRef(this, {spec.id, item.id});
            g_signal_connect_data(w, "activate", G_CALLBACK(on_tray_item), ids, free_tray_item, GConnectFlags(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    // Our own reference: the indicator lets go of the menu it had when it gets
    // a new one, and the old one must stay valid until we have destroyed it.
    g_object_ref_sink(menu);
    gtk_widget_show_all(menu);
    // The indicator talks to a tray host over the session bus; without one there is nothing to show.
    if (!tray.indicator && platform::raw_env_var("DBUS_SESSION_BUS_ADDRESS")) {
        tray.indicator = app_indicator_new(spec.id.c_str(), "tovel", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_status(tray.indicator, APP_INDICATOR_STATUS_ACTIVE);
        app_indicator_set_title(tray.indicator, spec.tooltip.c_str());
    }
    if (tray.indicator) app_indicator_set_menu(tray.indicator, GTK_MENU(menu));
    if (tray.menu) {
        gtk_widget_destroy(tray.menu);
        g_object_unref(tray.menu);
    }
    tray.menu = menu;
}

// --- hotkeys --------------------------------------------------------------------------------

std::expected<void, std::string> GtkShell::grab_hotkey(const Hotkey& key) {
    GdkDisplay* display = gdk_display_get_default();
    Display* x = gdk_x11_display_get_xdisplay(display);
    KeySym sym = keysym_of(key.vk);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(x, sym);
    if (!code) return std::unexpected(std::string("the key has no key code on this keyboard"));
    if (!impl_->filter_installed) {
        gdk_window_add_filter(gdk_get_default_root_window(), Impl::key_filter, impl_.get());
        XkbSetDetectableAutoRepeat(x, True, nullptr);
        impl_->filter_installed = true;
    }
    Window root = DefaultRootWindow(x);
    unsigned int mods = x_modifiers(key.modifiers);
    gdk_x11_display_error_trap_push(display);
    for (unsigned int extra : kIgnoredMasks) XGrabKey(x, code, mods | extra, root, False, GrabModeAsync, GrabModeAsync);
    XSync(x, False);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        gdk_x11_display_error_trap_push(display);
        for (unsigned int extra : kIgnoredMasks) XUngrabKey(x, code, mods | extra, root);
        XSync(x, False);
        gdk_x11_display_error_trap_pop_ignored(display);
        return std::unexpected(std::string("the key combination is taken by another program"));
    }
    impl_->grabs.push_back({key, code, mods});
    return {};
}

void GtkShell::ungrab_hotkey(const Hotkey& key) {
    GdkDisplay* display = gdk_display_get_default();
    Display* x = gdk_x11_display_get_xdisplay(display);
    Window root = DefaultRootWindow(x);
    auto& grabs = impl_->grabs;
    for (auto it = grabs.begin(); it != grabs.end();) {
        if (it->key == key) {
            gdk_x11_display_error_trap_push(display);
            for (unsigned int extra : kIgnoredMasks) XUngrabKey(x, it->code, it->mods | extra, root);
            XSync(x, False);
            gdk_x11_display_error_trap_pop_ignored(display);
            it = grabs.erase(it);
        } else {
            ++it;
        }
    }
}

// --- restart --------------------------------------------------------------------------------

void GtkShell::exec_self(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv("/proc/self/exe", args.data());
    core::write_log(std::string("shell: restart failed: ") + std::strerror(errno));
}

}  // namespace tovel::shell
