#include "shell/headless/headless_shell.h"

#include "core/url.h"

#include <algorithm>

namespace tovel::shell {

namespace {
std::unexpected<std::string> no_window(std::string_view label) {
    return std::unexpected("shell: no window labelled " + std::string(label));
}
}  // namespace

WindowSpec page_window(std::string label, std::string url, WindowKind kind) {
    WindowSpec spec;
    spec.label = std::move(label);
    spec.kind = kind;
    spec.url = std::move(url);
    return spec;
}

HeadlessShell::HeadlessShell(std::vector<std::string> argv, PageServer pages)
    : Shell(std::move(argv), std::move(pages)), exit_future_(exit_promise_.get_future().share()) {
    monitors_.push_back(Monitor{"HEADLESS-1", 0, 0, 1920, 1080, 0, 0, 1920, 1080, 1, true});
}

HeadlessShell::~HeadlessShell() {
    if (thread_.joinable()) {
        exit(0);
        thread_.join();
    }
}

void HeadlessShell::start(std::function<std::expected<void, std::string>(Shell&)> setup) {
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, setup = std::move(setup), &started]() mutable {
        auto wrapped = [&](Shell& s) {
            started.set_value();
            return setup ? setup(s) : std::expected<void, std::string>{};
        };
        exit_promise_.set_value(run(wrapped));
    });
    ready.wait();
}

std::optional<int> HeadlessShell::wait_exit(std::chrono::milliseconds deadline) {
    if (exit_future_.wait_for(deadline) != std::future_status::ready) return std::nullopt;
    if (thread_.joinable()) thread_.join();
    return exit_future_.get();
}

// --- loop ---------------------------------------------------------------------

bool HeadlessShell::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    cv_.notify_all();
    return true;
}

int HeadlessShell::loop() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        cv_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
        while (!tasks_.empty() && !quit_) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            run_main_task(task);
            task = nullptr;
            lock.lock();
        }
    }
    auto dropped = std::move(tasks_);
    tasks_.clear();
    lock.unlock();
    dropped.clear();
    // Nobody is left to type into an open prompt.
    auto prompts = std::move(open_prompts_);
    open_prompts_.clear();
    for (auto& done : prompts) done(std::nullopt);
    return 0;
}

void HeadlessShell::quit_loop() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
}

// --- windows ------------------------------------------------------------------------

HeadlessShell::Page* HeadlessShell::page(std::string_view label) {
    auto it = pages_.find(label);
    return it == pages_.end() ? nullptr : &it->second;
}

template <class F>
std::expected<void, std::string> HeadlessShell::with_page(std::string_view label, F&& f) {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    std::lock_guard lock(mutex_);
    Page* p = page(label);
    if (!p) return no_window(label);
    f(*p);
    return {};
}

void HeadlessShell::load(View& view, Page& p, std::string url) {
    p.info.url = std::move(url);
    p.listeners.clear();
    page_loaded(view, is_own_url(p.info.url));
}

std::expected<void, std::string> HeadlessShell::open_window(const std::shared_ptr<View>& view) {
    const WindowSpec& spec = view->spec;
    Page p;
    p.info.width = spec.width;
    p.info.height = spec.height;
    p.info.x = spec.x.value_or(0);
    p.info.y = spec.y.value_or(0);
    if (spec.center && !monitors_.empty()) {
        p.info.x = monitors_.front().x + (monitors_.front().width - spec.width) / 2;
        p.info.y = monitors_.front().y + (monitors_.front().height - spec.height) / 2;
    }
    p.info.visible = spec.visible;
    p.info.veiled = spec.veiled;
    p.info.always_on_top = spec.always_on_top;
    p.info.focused = spec.visible && spec.focus && spec.focusable;
    p.switches.shadow = spec.shadow;
    p.switches.skip_taskbar = spec.skip_taskbar;
    {
        std::lock_guard lock(mutex_);
        p.info.native_handle = next_handle_++;
        p.sites.push_back(Site{next_site_++, std::string(kWebViewClass), spec.drag_drop ? next_marker_++ : 0, nullptr});
        const Page* host =
            spec.share_process_with.empty() ? nullptr : page(spec.share_process_with);
        p.load_waits = host && host->info.veiled;
        auto [it, _] = pages_.insert_or_assign(view->label, std::move(p));
        if (it->second.load_waits) return {};
        load(*view, it->second, resolve_url(spec.url));
    }
    // A page here has loaded as soon as it is committed.
    finish_load(*view, resolve_url(view->spec.url));
    return {};
}

void HeadlessShell::load_waiting(std::string_view host) {
    for (const std::string& label : window_labels()) {
        auto v = find_view(label);
        if (!v || v->spec.share_process_with != host) continue;
        {
            std::lock_guard lock(mutex_);
            Page* p = page(label);
            if (!p || !p->load_waits) continue;
            p->load_waits = false;
            load(*v, *p, resolve_url(v->spec.url));
        }
        finish_load(*v, resolve_url(v->spec.url));
    }
}

void HeadlessShell::finish_load(View& view, const std::string& url) {
    bool ok = true;
    {
        std::lock_guard lock(mutex_);
        for (const auto& prefix : unreachable_)
            if (url.starts_with(prefix)) ok = false;
    }
    page_finished(view);
    load_finished(view, ok, url);
}

void HeadlessShell::set_unreachable(std::string prefix, bool unreachable) {
    std::lock_guard lock(mutex_);
    std::erase(unreachable_, prefix);
    if (unreachable) unreachable_.push_back(std::move(prefix));
}

bool HeadlessShell::post_remote_message(std::string_view label, std::string text) {
    return call([&] {
        auto v = find_view(label);
        if (!v || v->spec.kind != WindowKind::remote || !v->spec.channel) return false;
        std::string url;
        {
            std::lock_guard lock(mutex_);
            Page* p = page(label);
            if (!p) return false;
            url = p->info.url;
        }
        auto parsed = core::url::parse(url);
        std::string origin;
        if (parsed && parsed->host) {
            origin = parsed->scheme + "://" + parsed->hostname();
            if (parsed->port) origin += ":" + parsed->port_text();
        }
        if (origin != v->spec.channel->origin) return false;
        remote_message(*v, url, text);
        return true;
    });
}

void HeadlessShell::evaluate_script(View& view, const std::string& script) {
    std::lock_guard lock(mutex_);
    if (Page* p = page(view.label)) p->evaluated.push_back(script);
}

std::vector<std::string> HeadlessShell::evaluated(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(label);
    return it == pages_.end() ? std::vector<std::string>{} : it->second.evaluated;
}

void HeadlessShell::close_window_resources(const std::shared_ptr<View>& view) {
    std::lock_guard lock(mutex_);
    pages_.erase(view->label);
}

std::optional<WindowInfo> HeadlessShell::query_window(const View& view) {
    std::lock_guard lock(mutex_);
    Page* p = page(view.label);
    if (!p) return std::nullopt;
    return p->info;
}

std::optional<WindowSpec> HeadlessShell::window_spec(std::string_view label) const {
    auto v = find_view(label);
    if (!v) return std::nullopt;
    return v->spec;
}

std::expected<void, std::string> HeadlessShell::show(std::string_view label) {
    return with_page(label, [&](Page& p) { p.info.visible = true; });
}
std::expected<void, std::string> HeadlessShell::unveil(std::string_view label) {
    auto done = with_page(label, [&](Page& p) { p.info.veiled = false; });
    if (done) load_waiting(label);
    return done;
}
std::expected<void, std::string> HeadlessShell::veil(std::string_view label) {
    return with_page(label, [&](Page& p) { p.info.veiled = true; });
}
std::expected<void, std::string> HeadlessShell::hide(std::string_view label) {
    return with_page(label, [&](Page& p) {
        p.info.visible = false;
        p.info.focused = false;
    });
}
std::expected<void, std::string> HeadlessShell::focus(std::string_view label) {
    return with_page(label, [&](Page& p) {
        for (auto& [_, other] : pages_) other.info.focused = false;
        p.info.focused = true;
    });
}
std::expected<void, std::string> HeadlessShell::set_position(std::string_view label, int x, int y) {
    return with_page(label, [&](Page& p) {
        p.info.x = x;
        p.info.y = y;
    });
}
std::expected<void, std::string> HeadlessShell::set_size(std::string_view label, int width, int height) {
    return with_page(label, [&](Page& p) {
        p.info.width = width;
        p.info.height = height;
    });
}
std::expected<void, std::string> HeadlessShell::set_always_on_top(std::string_view label, bool on) {
    return with_page(label, [&](Page& p) { p.info.always_on_top = on; });
}
std::expected<void, std::string> HeadlessShell::set_ignore_cursor_events(std::string_view label, bool on) {
    return with_page(label, [&](Page& p) { p.info.ignore_cursor_events = on; });
}
std::expected<void, std::string> HeadlessShell::set_title(std::string_view label, std::string_view title) {
    auto v = find_view(label);
    return with_page(label, [&](Page&) {
        if (v) v->spec.title = std::string(title);
    });
}
std::expected<void, std::string> HeadlessShell::navigate(std::string_view label, std::string_view url) {
    auto v = find_view(label);
    std::string address = resolve_url(url);
    if (v) {
        if (auto why = refuse_address(v->spec, address)) return std::unexpected(*why);
    }
    auto done = with_page(label, [&](Page& p) {
        if (v) load(*v, p, address);
    });
    if (done && v) finish_load(*v, address);
    return done;
}
std::expected<void, std::string> HeadlessShell::reload(std::string_view label) {
    auto v = find_view(label);
    std::string address;
    auto done = with_page(label, [&](Page& p) {
        address = p.info.url;
        if (v) load(*v, p, p.info.url);
    });
    if (done && v) finish_load(*v, address);
    return done;
}

std::expected<void, std::string> HeadlessShell::minimize(std::string_view label) {
    return with_page(label, [&](Page& p) { p.info.minimized = true; });
}
std::expected<void, std::string> HeadlessShell::toggle_maximize(std::string_view label) {
    auto v = find_view(label);
    if (v && !v->spec.resizable && on_main_thread()) {
        std::lock_guard lock(mutex_);
        if (Page* p = page(label); p && !p->info.maximized)
            return std::unexpected("shell: the window " + std::string(label) + " cannot be maximized");
    }
    return with_page(label, [&](Page& p) { p.info.maximized = !p.info.maximized; });
}
std::expected<void, std::string> HeadlessShell::start_dragging(std::string_view label) {
    return with_page(label, [](Page&) {});
}

std::expected<void, std::string> HeadlessShell::unminimize(std::string_view label) {
    return with_page(label, [](Page& p) { p.info.minimized = false; });
}
std::expected<void, std::string> HeadlessShell::unmaximize(std::string_view label) {
    return with_page(label, [](Page& p) { p.info.maximized = false; });
}
std::expected<void, std::string> HeadlessShell::set_skip_taskbar(std::string_view label, bool skip) {
    return with_page(label, [&](Page& p) { p.switches.skip_taskbar = skip; });
}
std::expected<void, std::string> HeadlessShell::set_shadow(std::string_view label, bool on) {
    return with_page(label, [&](Page& p) { p.switches.shadow = on; });
}
std::optional<InnerRect> HeadlessShell::inner_rect(std::string_view label) {
    if (!on_main_thread()) return std::nullopt;
    std::lock_guard lock(mutex_);
    Page* p = page(label);
    if (!p) return std::nullopt;
    const WindowSwitches& f = p->switches;
    return InnerRect{p->info.x + f.frame_left, p->info.y + f.frame_top,
                     std::max(0, p->info.width - f.frame_left - f.frame_right),
                     std::max(0, p->info.height - f.frame_top - f.frame_bottom)};
}
std::optional<HeadlessShell::WindowSwitches> HeadlessShell::switches(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(label);
    if (it == pages_.end()) return std::nullopt;
    return it->second.switches;
}
void HeadlessShell::set_frame(std::string_view label, int left, int top, int right, int bottom) {
    std::lock_guard lock(mutex_);
    if (Page* p = page(label)) {
        p->switches.frame_left = left, p->switches.frame_top = top;
        p->switches.frame_right = right, p->switches.frame_bottom = bottom;
    }
}

std::vector<Monitor> HeadlessShell::monitors() {
    std::lock_guard lock(mutex_);
    return monitors_;
}
void HeadlessShell::set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}
std::optional<std::pair<int, int>> HeadlessShell::cursor_position() {
    std::lock_guard lock(mutex_);
    return cursor_;
}
void HeadlessShell::set_cursor(std::optional<std::pair<int, int>> at) {
    std::lock_guard lock(mutex_);
    cursor_ = at;
}

// --- web views ------------------------------------------------------------------------

std::expected<void, std::string> HeadlessShell::watch_process_failures(std::string_view label,
                                                                       ProcessFailureHandler handler) {
    return with_page(label, [&](Page& p) { p.on_failure = std::move(handler); });
}

std::expected<void, std::string> HeadlessShell::on_permission_request(std::string_view label,
                                                                      PermissionHandler handler) {
    return with_page(label, [&](Page& p) { p.on_permission = std::move(handler); });
}

void HeadlessShell::simulate_process_failure(std::string_view label, ProcessFailure kind) {
    ProcessFailureHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (Page* p = page(label)) handler = p->on_failure;
    }
    if (handler) handler(label, kind);
}

PermissionAnswer HeadlessShell::request_permission(std::string_view label, PermissionKind kind) {
    PermissionHandler handler;
    std::string url;
    {
        std::lock_guard lock(mutex_);
        if (Page* p = page(label)) {
            handler = p->on_permission;
            url = p->info.url;
        }
    }
    return handler ? handler(kind, url) : PermissionAnswer::default_handling;
}

// --- pages -------------------------------------------------------------------------------

std::future<core::Reply> HeadlessShell::invoke(std::string_view label, std::string_view command,
                                               core::Json args, CallOptions options) {
    auto promise = std::make_shared<std::promise<core::Reply>>();
    auto future = promise->get_future();
    bool posted = run_on_main([this, label = std::string(label), command = std::string(command),
                               args = std::move(args), options = std::move(options), promise]() mutable {
        auto view = find_view(label);
        std::string url;
        {
            std::lock_guard lock(mutex_);
            if (Page* p = page(label)) url = p->info.url;
        }
        if (!view) {
            promise->set_value(std::unexpected("shell: no window labelled " + label));
            return;
        }
        if (auto why = refuse_reason(*view, url, options.key.value_or(invoke_key()))) {
            promise->set_value(std::unexpected(*why));
            return;
        }
        core::Invocation inv;
        inv.command = std::move(command);
        inv.args = std::move(args);
        inv.raw = !options.body.empty() || !options.headers.empty();
        inv.body = std::move(options.body);
        inv.headers = std::move(options.headers);
        accept_invoke(view, view->generation.load(), std::move(inv),
                      [promise](const core::Reply& reply) { promise->set_value(reply); });
    });
    if (!posted) promise->set_value(std::unexpected(std::string("shell: the event loop has ended")));
    return future;
}

void HeadlessShell::listen(std::string_view label, std::string_view event, std::optional<std::string> target) {
    std::lock_guard lock(mutex_);
    if (Page* p = page(label)) p->listeners.emplace_back(std::string(event), std::move(target));
}

void HeadlessShell::deliver(View& view, const Delivery& d) {
    {
        std::lock_guard lock(mutex_);
        Page* p = page(view.label);
        if (!p) return;
        for (const auto& [event, target] : p->listeners)
            if (event == d.event && listener_selected(target, d.target))
                p->received.push_back(ReceivedEvent{d.event, d.target, d.payload});
    }
    cv_.notify_all();
}

std::vector<ReceivedEvent> HeadlessShell::received(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = pages_.find(label);
    return it == pages_.end() ? std::vector<ReceivedEvent>{} : it->second.received;
}

bool HeadlessShell::wait_received(std::string_view label, size_t count, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, deadline, [&] {
        auto it = pages_.find(label);
        return it != pages_.end() && it->second.received.size() >= count;
    });
}

// --- hotkeys, restart ---------------------------------------------------------------------------

std::expected<void, std::string> HeadlessShell::grab_hotkey(const Hotkey& key) {
    std::lock_guard lock(mutex_);
    auto it = std::find(refused_.begin(), refused_.end(), key.id());
    if (it != refused_.end()) {
        refused_.erase(it);
        return std::unexpected(std::string("the key combination is taken by another program"));
    }
    return {};
}

void HeadlessShell::tray_changed(const TraySpec& spec) {
    std::lock_guard lock(mutex_);
    ++tray_updates_[spec.id];
}

int HeadlessShell::tray_updates(std::string_view id) const {
    std::lock_guard lock(mutex_);
    auto it = tray_updates_.find(id);
    return it == tray_updates_.end() ? 0 : it->second;
}

void HeadlessShell::refuse_hotkey(const Hotkey& key) {
    std::lock_guard lock(mutex_);
    refused_.push_back(key.id());
}

void HeadlessShell::press_hotkey(const Hotkey& key, KeyState state) {
    run_on_main([this, id = key.id(), state] { hotkey_event(id, state); });
}

void HeadlessShell::exec_self(const std::vector<std::string>& argv) {
    {
        std::lock_guard lock(mutex_);
        launches_.push_back(argv);
    }
    exit(0);
}

std::vector<std::vector<std::string>> HeadlessShell::launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
}

// --- drop sites ---------------------------------------------------------------------

HeadlessShell::Site* HeadlessShell::site(std::uint64_t id) {
    for (auto& [_, p] : pages_)
        for (auto& s : p.sites)
            if (s.id == id) return &s;
    return nullptr;
}
const HeadlessShell::Site* HeadlessShell::site(std::uint64_t id) const {
    return const_cast<HeadlessShell*>(this)->site(id);
}

std::vector<DropSite> HeadlessShell::drop_sites(std::string_view label) {
    std::vector<DropSite> out;
    if (!on_main_thread()) return out;
    std::lock_guard lock(mutex_);
    if (Page* p = page(label))
        for (const auto& s : p->sites) out.push_back(DropSite{s.id, s.class_name});
    return out;
}

std::uint64_t HeadlessShell::drop_marker(std::uint64_t id) {
    if (!on_main_thread()) return 0;
    std::lock_guard lock(mutex_);
    const Site* s = site(id);
    return s ? s->marker : 0;
}

std::expected<void, std::string> HeadlessShell::register_drop(std::uint64_t id, std::shared_ptr<DropTarget> target) {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    std::lock_guard lock(mutex_);
    ++drop_calls_.registers;
    Site* s = site(id);
    if (!s) return std::unexpected(std::string("shell: no such drop site"));
    if (!target) return std::unexpected(std::string("shell: no drop target"));
    s->target = std::move(target);
    s->marker = next_marker_++;
    return {};
}

std::expected<void, std::string> HeadlessShell::revoke_drop(std::uint64_t id) {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    std::lock_guard lock(mutex_);
    ++drop_calls_.revokes;
    Site* s = site(id);
    if (!s) return std::unexpected(std::string("shell: no such drop site"));
    if (s->marker == 0) return std::unexpected(std::string("shell: nothing registered on the drop site"));
    s->target.reset();
    s->marker = 0;
    return {};
}

std::optional<std::uint64_t> HeadlessShell::add_drop_site(std::string_view label, std::string class_name) {
    std::lock_guard lock(mutex_);
    Page* p = page(label);
    if (!p) return std::nullopt;
    p->sites.push_back(Site{next_site_++, std::move(class_name), 0, nullptr});
    return p->sites.back().id;
}

void HeadlessShell::remove_drop_site(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (auto& [_, p] : pages_) std::erase_if(p.sites, [id](const Site& s) { return s.id == id; });
}

void HeadlessShell::take_drop_back(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (Site* s = site(id)) {
        s->target.reset();
        s->marker = next_marker_++;
    }
}

bool HeadlessShell::webview_takes_drops(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    const Site* s = site(id);
    return s && s->marker != 0 && !s->target;
}

HeadlessShell::DropCalls HeadlessShell::drop_calls() const {
    std::lock_guard lock(mutex_);
    return drop_calls_;
}

template <class F>
auto HeadlessShell::with_target(std::uint64_t id, F f) -> std::optional<decltype(f(std::declval<DropTarget&>()))> {
    return call([&]() -> std::optional<decltype(f(std::declval<DropTarget&>()))> {
        std::shared_ptr<DropTarget> target;
        {
            std::lock_guard lock(mutex_);
            if (Site* s = site(id)) target = s->target;
        }
        if (!target) return std::nullopt;
        return f(*target);
    });
}

std::optional<DropEffect> HeadlessShell::drag_enter(std::uint64_t id, DroppedFiles files) {
    return with_target(id, [&](DropTarget& t) { return t.drag_enter(files); });
}
std::optional<DropEffect> HeadlessShell::drag_over(std::uint64_t id) {
    return with_target(id, [](DropTarget& t) { return t.drag_over(); });
}
void HeadlessShell::drag_leave(std::uint64_t id) {
    (void)with_target(id, [](DropTarget& t) {
        t.drag_leave();
        return true;
    });
}
std::optional<DropEffect> HeadlessShell::drop(std::uint64_t id, DroppedFiles files) {
    return with_target(id, [&](DropTarget& t) { return t.drop(files); });
}

// --- password prompts ------------------------------------------------------------------

std::expected<void, std::string> HeadlessShell::show_password_prompt(PasswordPromptSpec spec, PasswordDone done) {
    if (!on_main_thread()) return std::unexpected(std::string(kNotOnMain));
    {
        std::lock_guard lock(mutex_);
        prompts_.push_back(std::move(spec));
    }
    cv_.notify_all();
    open_prompts_.push_back(std::move(done));
    return {};
}

std::vector<PasswordPromptSpec> HeadlessShell::password_prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
}

bool HeadlessShell::wait_password_prompts(size_t count, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, deadline, [&] { return prompts_.size() >= count; });
}

bool HeadlessShell::answer_password_prompt(PasswordAnswer answer) {
    return call([this, answer = std::move(answer)]() mutable {
        if (open_prompts_.empty()) return false;
        auto done = std::move(open_prompts_.front());
        open_prompts_.pop_front();
        done(std::move(answer));
        return true;
    });
}

}  // namespace tovel::shell
