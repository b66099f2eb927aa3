#include "shell/shell.h"

#include <sys/random.h>

#include <cctype>
#include <cstdio>

#include "core/log.h"

namespace tovel::shell {

namespace {

std::string random_key() {
    unsigned char bytes[24];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        key += kHex[b >> 4];
        key += kHex[b & 15];
    }
    return key;
}

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string json_text(const core::Json& value) { return core::json_text(value); }

}  // namespace

void run_main_task(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        core::write_log(std::string("shell: a main-thread task failed: ") + e.what());
    } catch (...) {
        core::write_log("shell: a main-thread task failed");
    }
}

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// What an own window may show besides its pages: the blank and srcdoc frames
// and blobs its pages made.
bool own_content(std::string_view url) {
    return is_own_url(url) || url == "about:blank" || url == "about:srcdoc" ||
           (url.starts_with("blob:") && is_own_url(url.substr(5)));
}

bool is_web_address(std::string_view url) {
    return starts_with_nocase(url, "http://") || starts_with_nocase(url, "https://");
}

// A page-made address can be long (data: URLs); the log keeps its head.
std::string log_head(std::string_view url) {
    constexpr size_t kMax = 160;
    return url.size() <= kMax ? std::string(url) : std::string(url.substr(0, kMax)) + "...";
}

}  // namespace

bool is_program_scheme(std::string_view url) {
    for (std::string_view wrapper : {"", "blob:", "filesystem:"})
        if (starts_with_nocase(url, std::string(wrapper) + std::string(kScheme) + ":")) return true;
    return false;
}

Navigation navigation_for(WindowKind kind, const NavigationRequest& request) {
    if (kind == WindowKind::remote)
        return request.new_window || is_program_scheme(request.url) ? Navigation::refuse : Navigation::allow;
    if (own_content(request.url)) return request.new_window ? Navigation::refuse : Navigation::allow;
    // Only the user opens the browser: never a script on its own.
    if (is_web_address(request.url) && request.user_gesture && (request.link_clicked || request.new_window))
        return Navigation::open_outside;
    return Navigation::refuse;
}

bool is_own_url(std::string_view url) {
    if (!url.starts_with(kOrigin)) return false;
    std::string_view rest = url.substr(kOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string page_url(std::string_view page) {
    while (page.starts_with('/')) page.remove_prefix(1);
    return std::string(kOrigin) + "/" + std::string(page);
}

std::string resolve_url(std::string_view page) {
    size_t colon = page.find(':');
    size_t stop = page.find_first_of("/?#");
    if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop))
        return std::string(page);
    return page_url(page);
}

std::string delivery_script(std::string_view event, const std::optional<std::string>& target,
                            const core::Json& payload) {
    std::string script = "window.__TOVEL_INTERNALS__&&window.__TOVEL_INTERNALS__.__deliver(";
    script += json_text(core::Json(std::string(event)));
    script += ',';
    script += target ? json_text(core::Json(*target)) : "null";
    script += ',';
    script += json_text(payload);
    script += ");";
    return script;
}

bool listener_selected(const std::optional<std::string>& listener_target,
                       const std::optional<std::string>& event_target) {
    return !listener_target || !event_target || *listener_target == *event_target;
}

struct Shell::Poster {
    std::mutex mutex;
    Shell* shell = nullptr;
    bool post(std::function<void()> task) {
        std::lock_guard lock(mutex);
        return shell && shell->run_on_main(std::move(task));
    }
};

Shell::Shell(std::vector<std::string> argv, PageServer pages)
    : argv_(std::move(argv)), pages_(std::move(pages)), invoke_key_(random_key()),
      poster_(std::make_shared<Poster>()) {
    poster_->shell = this;
}

Shell::~Shell() {
    std::lock_guard lock(poster_->mutex);
    poster_->shell = nullptr;
}

// --- loop ---------------------------------------------------------------------

int Shell::run(std::function<std::expected<void, std::string>(Shell&)> setup) {
    main_thread_ = std::this_thread::get_id();
    {
        std::lock_guard lock(loop_mutex_);
        loop_running_ = true;
    }
    int code = 0;
    auto ready = setup ? setup(*this) : std::expected<void, std::string>{};
    if (!ready) {
        core::write_log("shell: set-up failed: " + ready.error());
        std::fprintf(stderr, "tovel: set-up failed: %s\n", ready.error().c_str());
        code = 1;
    } else {
        code = loop();
        if (code == 0) code = exit_code_.load();
    }
    mark_loop_ended();
    fire_run_event(RunEvent::exit);
    std::vector<std::shared_ptr<View>> views;
    {
        std::lock_guard lock(views_mutex_);
        views.swap(views_);
    }
    for (auto it = views.rbegin(); it != views.rend(); ++it) close_window_resources(*it);
    return code;
}

void Shell::mark_loop_ended() {
    std::lock_guard lock(loop_mutex_);
    loop_running_ = false;
    loop_ended_ = true;
}

void Shell::exit(int code) {
    exit_code_ = code;
    bool posted = run_on_main([this] {
        fire_run_event(RunEvent::exit_requested);
        quit_loop();
    });
    (void)posted;
}

void Shell::on_run_event(std::function<void(RunEvent)> handler) { run_event_ = std::move(handler); }

void Shell::fire_run_event(RunEvent ev) {
    if (run_event_) run_event_(ev);
}

bool Shell::on_main_thread() const { return std::this_thread::get_id() == main_thread_.load(); }

bool Shell::run_on_main(std::function<void()> task) {
    std::lock_guard lock(loop_mutex_);
    if (loop_ended_) return false;
    return post(std::move(task));
}

// --- commands -------------------------------------------------------------------

void Shell::set_dispatcher(Dispatcher dispatcher) {
    std::lock_guard lock(dispatcher_mutex_);
    dispatcher_ = std::move(dispatcher);
}

namespace {

// One request's answer: sent once, on the main thread, to the load it came from.
// A request that nobody answers is answered when its last responder goes away.
struct ReplyState {
    std::weak_ptr<void> view;
    std::function<bool()> same_load;
    std::function<void(const core::Reply&)> answer;
    std::function<bool(std::function<void()>)> post;
    std::string command;
    std::atomic<bool> sent{false};

    void send(core::Reply reply) {
        if (sent.exchange(true)) return;
        post([same = same_load, answer = std::move(answer), reply = std::move(reply)] {
            if (same()) answer(reply);
        });
    }
    ~ReplyState() {
        if (!sent.load()) send(std::unexpected("command " + command + " not found"));
    }
};

}  // namespace

void Shell::accept_invoke(const std::shared_ptr<View>& view, std::uint64_t generation,
                          core::Invocation invocation, std::function<void(const core::Reply&)> answer) {
    // A page calls once it listens: what was held for it can go now.
    bool release = false;
    {
        std::lock_guard lock(views_mutex_);
        if (auto it = held_events_.find(view->label); it != held_events_.end() && !it->second.called) {
            it->second.called = true;
            release = it->second.loaded_at.has_value();
        }
    }
    if (release) release_held(view->label);
    auto state = std::make_shared<ReplyState>();
    std::weak_ptr<View> weak = view;
    state->same_load = [weak, generation] {
        auto v = weak.lock();
        return v && v->generation.load() == generation;
    };
    state->answer = std::move(answer);
    state->post = [poster = poster_](std::function<void()> task) { return poster->post(std::move(task)); };
    state->command = invocation.command;
    invocation.window_label = view->label;

    if (invocation.command.starts_with("plugin:")) {
        state->send(plugin_command(view, invocation));
        return;
    }
    Dispatcher dispatcher;
    {
        std::lock_guard lock(dispatcher_mutex_);
        dispatcher = dispatcher_;
    }
    if (!dispatcher) {
        state->send(std::unexpected(std::string("shell: no command handler")));
        return;
    }
    core::Responder responder = [state](core::Reply reply) { state->send(std::move(reply)); };
    try {
        dispatcher(std::move(invocation), std::move(responder));
    } catch (const std::exception& e) {
        state->send(std::unexpected(std::string("shell: ") + e.what()));
    } catch (...) {
        state->send(std::unexpected(std::string("shell: command failed")));
    }
}

void Shell::set_plugin_policy(PluginPolicy policy) {
    std::lock_guard lock(dispatcher_mutex_);
    plugin_policy_ = std::move(policy);
}

void Shell::set_page_event_policy(PageEventPolicy policy) {
    std::lock_guard lock(dispatcher_mutex_);
    page_event_policy_ = std::move(policy);
}

void Shell::set_link_opener(std::function<void(const std::string& url)> opener) {
    std::lock_guard lock(dispatcher_mutex_);
    link_opener_ = std::move(opener);
}

Navigation Shell::decide_navigation(View& view, const NavigationRequest& request) {
    Navigation verdict = navigation_for(view.spec.kind, request);
    if (verdict == Navigation::allow && view.spec.navigation_filter && !view.spec.navigation_filter(request.url))
        verdict = Navigation::refuse;
    if (verdict == Navigation::open_outside) {
        std::function<void(const std::string&)> opener;
        {
            std::lock_guard lock(dispatcher_mutex_);
            opener = link_opener_;
        }
        if (opener) opener(std::string(request.url));
        else verdict = Navigation::refuse;
    }
    // A page that keeps trying fills the log with a few lines only.
    constexpr int kLoggedPerDocument = 8;
    if (verdict == Navigation::refuse && ++view.refusals_logged <= kLoggedPerDocument)
        core::write_log("shell: window " + view.label + " may not open " + log_head(request.url));
    return verdict;
}

void Shell::refuse_download(View& view, std::string_view url) {
    constexpr int kLoggedPerDocument = 8;
    if (++view.refusals_logged <= kLoggedPerDocument)
        core::write_log("shell: window " + view.label + " may not download " + log_head(url));
}

std::string Shell::unreadable_args_error(std::string_view command) {
    return "invalid args for command `" + std::string(command) + "`: the JSON text does not parse";
}

core::Reply Shell::plugin_command(const std::shared_ptr<View>& view, const core::Invocation& inv) {
    std::string_view name = std::string_view(inv.command).substr(7);
    size_t bar = name.find('|');
    if (bar == std::string_view::npos) return std::unexpected("command " + inv.command + " not found");
    std::string_view ns = name.substr(0, bar), cmd = name.substr(bar + 1);
    PluginPolicy policy;
    PageEventPolicy events;
    {
        std::lock_guard lock(dispatcher_mutex_);
        policy = plugin_policy_;
        events = page_event_policy_;
    }
    if (!policy || !policy(view->label, ns, cmd))
        return std::unexpected(std::string(ns) + "." + std::string(cmd) + " not allowed on window " + view->label);
    const core::Json& a = inv.args;
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (!a.is_object() || !a.contains(key) || !a[key].is_string()) return std::nullopt;
        return a[key].get<std::string>();
    };
    auto done = [](std::expected<void, std::string> r) -> core::Reply {
        if (!r) return std::unexpected(r.error());
        return core::Json();
    };
    core::Json payload = a.is_object() && a.contains("payload") ? a["payload"] : core::Json();
    if (ns == "event" && (cmd == "listen" || cmd == "unlisten")) return core::Json();  // kept by the page
    // A page sends another only the events the program sends that way.
    auto event_refused = [&](std::string_view target, std::string_view event) {
        return std::unexpected("event " + std::string(event) + " from window " + view->label +
                               (target.empty() ? std::string(" to every window")
                                               : " to window " + std::string(target)) +
                               " not allowed");
    };
    if (ns == "event" && cmd == "emit") {
        auto event = text("event");
        if (!event) return std::unexpected(core::missing_arg_error(inv.command, "event"));
        if (!events || !events(view->label, "", *event)) return event_refused("", *event);
        return done(emit(*event, payload));
    }
    if (ns == "event" && cmd == "emit_to") {
        auto event = text("event");
        auto target = text("target");
        if (!event) return std::unexpected(core::missing_arg_error(inv.command, "event"));
        if (!target) return std::unexpected(core::missing_arg_error(inv.command, "target"));
        if (target->empty() || !events || !events(view->label, *target, *event))
            return event_refused(*target, *event);
        return done(emit_to(*target, *event, payload));
    }
    if (ns == "window") {
        // A page acts on its own window only.
        if (auto other = text("label"); other && *other != view->label)
            return std::unexpected(std::string(ns) + "." + std::string(cmd) + " on window " + *other +
                                   " not allowed from window " + view->label);
        const std::string label = view->label;
        if (cmd == "close") return done(close(label));
        if (cmd == "minimize") return done(minimize(label));
        if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") return done(toggle_maximize(label));
        if (cmd == "start_dragging") return done(start_dragging(label));
        if (cmd == "is_visible") {
            auto info = window_info(label);
            if (!info) return std::unexpected("shell: no window labelled " + label);
            return core::Json(info->visible);
        }
    }
    return std::unexpected(std::string(ns) + "." + std::string(cmd) + " is not available in this shell");
}

std::optional<std::string> Shell::refuse_reason(const View& view, std::string_view page_url,
                                                std::string_view key) const {
    if (view.spec.kind != WindowKind::own || !is_own_url(page_url) || !view.own_page.load())
        return "shell: commands are accepted only from the program's own pages";
    if (!same_text(key, invoke_key_)) return "shell: invalid invoke key";
    return std::nullopt;
}

std::optional<std::string> Shell::refuse_address(const WindowSpec& spec, std::string_view url) {
    if (spec.kind == WindowKind::own && !is_own_url(url))
        return "shell: the own window " + spec.label + " shows only the program's pages, not " + log_head(url);
    if (spec.kind == WindowKind::remote && is_program_scheme(url))
        return "shell: the remote window " + spec.label + " cannot show the program's pages";
    return std::nullopt;
}

void Shell::page_loaded(View& view, bool own) {
    view.own_page = own && view.spec.kind == WindowKind::own;
    view.refusals_logged = 0;
    ++view.generation;
}

void Shell::hold_events_for(std::string_view label, std::chrono::milliseconds bound) {
    std::lock_guard lock(views_mutex_);
    held_events_.try_emplace(std::string(label)).first->second.bound = bound;
}

void Shell::release_held(const std::string& label) {
    std::vector<std::pair<std::string, core::Json>> held;
    {
        std::lock_guard lock(views_mutex_);
        auto it = held_events_.find(label);
        if (it == held_events_.end() || it->second.released) return;
        it->second.released = true;
        held = std::move(it->second.events);
    }
    // Posted in order, ahead of anything sent after this.
    for (const auto& [event, payload] : held) (void)send(label, event, payload);
}

void Shell::page_finished(View& view) {
    bool release = false;
    {
        std::lock_guard lock(views_mutex_);
        auto it = held_events_.find(view.label);
        if (it != held_events_.end() && !it->second.loaded_at && view.own_page.load()) {
            // The load ends before the page's script has subscribed: what is
            // sent now waits for its first call.
            it->second.loaded_at = std::chrono::steady_clock::now();
            release = it->second.called;
        }
    }
    if (release) release_held(view.label);
    if (view.spec.on_event) view.spec.on_event(WindowEvent{WindowEventKind::loaded});
}

// --- events -----------------------------------------------------------------------

std::expected<void, std::string> Shell::emit_to(std::string_view label, std::string_view event,
                                                const core::Json& payload) {
    return send(std::string(label), event, payload);
}

std::expected<void, std::string> Shell::emit(std::string_view event, const core::Json& payload) {
    return send(std::nullopt, event, payload);
}

std::expected<void, std::string> Shell::send(std::optional<std::string> target, std::string_view event,
                                             const core::Json& payload) {
    if (!core::valid_event_name(event))
        return std::unexpected(std::string(
            "invalid event name: only alphanumeric, '-', '/', ':' and '_' are allowed"));
    if (target) {
        bool release = false;
        {
            std::lock_guard lock(views_mutex_);
            if (auto it = held_events_.find(*target); it != held_events_.end() && !it->second.released) {
                const auto& loaded = it->second.loaded_at;
                release = loaded && std::chrono::steady_clock::now() - *loaded >= it->second.bound;
                if (!release) {
                    if (it->second.events.size() < kHeldEvents)
                        it->second.events.emplace_back(std::string(event), payload);
                    return {};
                }
            }
        }
        if (release) release_held(*target);
    }
    auto delivery = std::make_shared<Delivery>();
    delivery->event = std::string(event);
    delivery->target = target;
    delivery->payload = payload;
    delivery->script = delivery_script(event, target, payload);
    std::vector<std::pair<std::shared_ptr<View>, std::uint64_t>> pages;
    {
        std::lock_guard lock(views_mutex_);
        for (const auto& v : views_)
            if (v->own_page.load()) pages.emplace_back(v, v->generation.load());
    }
    if (pages.empty()) return {};
    bool posted = run_on_main([this, pages = std::move(pages), delivery = std::move(delivery)] {
        for (const auto& [view, generation] : pages)
            if (view->generation.load() == generation && view->own_page.load()) deliver(*view, *delivery);
    });
    if (!posted) return std::unexpected(std::string("shell: the event loop has ended"));
    return {};
}

// --- windows -------------------------------------------------------------------------

std::shared_ptr<Shell::View> Shell::find_view(std::string_view label) const {
    std::lock_guard lock(views_mutex_);
    for (const auto& v : views_)
        if (v->label == label) return v;
    return nullptr;
}

std::expected<void, std::string> Shell::create_window(WindowSpec spec) {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    if (spec.label.empty()) return std::unexpected(std::string("shell: a window needs a label"));
    if (find_view(spec.label))
        return std::unexpected("shell: a window labelled " + spec.label + " already exists");
    if (auto why = refuse_address(spec, resolve_url(spec.url))) return std::unexpected(*why);
    if (spec.kind == WindowKind::remote && spec.init_script.find(invoke_key_) != std::string::npos)
        return std::unexpected("shell: the remote window " + spec.label + " cannot carry the invoke key");
    // An own window may keep its storage apart (a program of its own does), but
    // it talks through the command channel, never a remote one.
    if (spec.kind == WindowKind::own && spec.channel)
        return std::unexpected("shell: the own window " + spec.label + " has the command channel");
    if (!spec.share_process_with.empty()) {
        auto host = find_view(spec.share_process_with);
        if (spec.kind != WindowKind::own || !host || host->spec.kind != WindowKind::own ||
            !host->spec.data_dir.empty() || !spec.data_dir.empty())
            return std::unexpected("shell: the window " + spec.label +
                                   " cannot share the web process of " + spec.share_process_with);
    }
    auto view = std::make_shared<View>();
    view->label = spec.label;
    view->spec = std::move(spec);
    {
        std::lock_guard lock(views_mutex_);
        views_.push_back(view);
    }
    auto opened = open_window(view);
    if (!opened) {
        std::lock_guard lock(views_mutex_);
        std::erase(views_, view);
    }
    return opened;
}

bool Shell::has_window(std::string_view label) const { return find_view(label) != nullptr; }

std::expected<void, std::string> Shell::evaluate(std::string_view label, std::string script) {
    auto view = find_view(label);
    if (!view) return std::unexpected("shell: no window labelled " + std::string(label));
    // The window may be closed before the task runs; it then finds no view.
    bool posted = run_on_main([this, label = std::string(label), script = std::move(script)] {
        if (auto v = find_view(label)) evaluate_script(*v, script);
    });
    if (!posted) return std::unexpected(std::string("shell: the event loop has ended"));
    return {};
}

void Shell::load_finished(View& view, bool ok, std::string_view url) {
    if (view.spec.on_load_finished) view.spec.on_load_finished(ok, url);
}

void Shell::remote_message(View& view, std::string_view source, std::string_view text) {
    if (view.spec.kind == WindowKind::remote && view.spec.channel && view.spec.channel->on_message)
        view.spec.channel->on_message(source, text);
}

std::vector<std::string> Shell::window_labels() const {
    std::lock_guard lock(views_mutex_);
    std::vector<std::string> labels;
    for (const auto& v : views_) labels.push_back(v->label);
    return labels;
}

std::optional<WindowInfo> Shell::window_info(std::string_view label) {
    if (!on_main_thread()) return std::nullopt;
    auto view = find_view(label);
    if (!view) return std::nullopt;
    return query_window(*view);
}

std::expected<void, std::string> Shell::close(std::string_view label) {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    std::shared_ptr<View> view;
    {
        std::lock_guard lock(views_mutex_);
        for (auto it = views_.begin(); it != views_.end(); ++it)
            if ((*it)->label == label) {
                view = *it;
                views_.erase(it);
                break;
            }
    }
    if (!view) return std::unexpected("shell: no window labelled " + std::string(label));
    ++view->generation;  // late answers and events for it go nowhere
    close_window_resources(view);
    return {};
}

// --- shared buffers ------------------------------------------------------------------------

std::expected<void, std::string> Shell::post_shared_buffer(std::string_view,
                                                           std::vector<std::uint8_t>, std::string,
                                                           SharedBufferDone) {
    return std::unexpected(std::string("shell: this shell hands no shared buffers to pages"));
}

void Shell::probe_shared_buffers(std::string_view, std::function<void(bool)> done) { done(false); }

std::size_t Shell::held_shared_buffers(std::string_view) { return 0; }

void Shell::set_composited_page(std::string_view, bool) {}

// --- tray ---------------------------------------------------------------------------------

std::expected<void, std::string> Shell::create_tray(TraySpec spec) {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    TraySpec copy;
    {
        std::lock_guard lock(tray_mutex_);
        for (const auto& t : trays_)
            if (t.id == spec.id) return std::unexpected("shell: a tray icon " + spec.id + " already exists");
        trays_.push_back(std::move(spec));
        copy = trays_.back();
    }
    tray_changed(copy);
    return {};
}

std::expected<void, std::string> Shell::set_tray_menu(std::string_view id, std::vector<MenuItem> menu) {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    TraySpec copy;
    {
        std::lock_guard lock(tray_mutex_);
        auto it = std::find_if(trays_.begin(), trays_.end(), [&](const TraySpec& t) { return t.id == id; });
        if (it == trays_.end()) return std::unexpected("shell: no tray icon " + std::string(id));
        it->menu = std::move(menu);
        copy = *it;
    }
    tray_changed(copy);
    return {};
}

std::optional<std::vector<MenuItem>> Shell::tray_menu(std::string_view id) const {
    std::lock_guard lock(tray_mutex_);
    for (const auto& t : trays_)
        if (t.id == id) return t.menu;
    return std::nullopt;
}

bool Shell::activate_tray_item(std::string_view tray_id, std::string_view item_id) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(tray_mutex_);
        auto it = std::find_if(trays_.begin(), trays_.end(), [&](const TraySpec& t) { return t.id == tray_id; });
        if (it == trays_.end()) return false;
        bool known = std::any_of(it->menu.begin(), it->menu.end(),
                                 [&](const MenuItem& m) { return !m.separator() && m.id == item_id; });
        if (!known) return false;
        handler = it->on_item;
    }
    if (handler) handler(std::string(item_id));
    return true;
}

// --- hotkeys ----------------------------------------------------------------------------------

void Shell::on_hotkey(HotkeyHandler handler) {
    std::lock_guard lock(hotkey_mutex_);
    hotkey_handler_ = std::move(handler);
}

std::expected<void, std::string> Shell::register_hotkey(const Hotkey& key) {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    {
        std::lock_guard lock(hotkey_mutex_);
        for (const auto& k : hotkeys_)
            if (k.id() == key.id()) return std::unexpected(std::string("shortcut already registered"));
    }
    auto grabbed = grab_hotkey(key);
    if (!grabbed) return grabbed;
    std::lock_guard lock(hotkey_mutex_);
    hotkeys_.push_back(key);
    return {};
}

std::expected<void, std::string> Shell::unregister_all_hotkeys() {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    std::vector<Hotkey> keys;
    {
        std::lock_guard lock(hotkey_mutex_);
        keys.swap(hotkeys_);
        held_.clear();
    }
    for (const auto& k : keys) ungrab_hotkey(k);
    return {};
}

std::vector<Hotkey> Shell::registered_hotkeys() const {
    std::lock_guard lock(hotkey_mutex_);
    return hotkeys_;
}

void Shell::hotkey_event(std::uint32_t id, KeyState state) {
    HotkeyHandler handler;
    Hotkey key;
    {
        std::lock_guard lock(hotkey_mutex_);
        auto it = std::find_if(hotkeys_.begin(), hotkeys_.end(), [&](const Hotkey& k) { return k.id() == id; });
        if (it == hotkeys_.end()) return;
        key = *it;
        bool& held = held_[id];
        // A held key repeats its press; only the first one and the release count.
        if (state == KeyState::pressed) {
            if (held) return;
            held = true;
        } else {
            if (!held) return;
            held = false;
        }
        handler = hotkey_handler_;
    }
    if (handler) handler(key, state);
}

// --- restart -------------------------------------------------------------------------------------

void Shell::before_restart(std::function<void()> release) { before_restart_.push_back(std::move(release)); }

void Shell::restart() {
    for (auto& release : before_restart_) release();
    before_restart_.clear();
    exec_self(argv_);
}

}  // namespace tovel::shell
