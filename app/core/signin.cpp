#include "core/signin.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <deque>

#include "core/base64.h"
#include "core/events.h"
#include "core/host.h"
#include "core/http.h"
#include "core/json.h"
#include "core/url.h"
#include "core/utf8.h"
#include "platform/random.h"

namespace tovel::signin {

using Clock = std::chrono::steady_clock;

// --- random texts ------------------------------------------------------------------

std::string base64url(std::string_view bytes) {
    std::string out = core::encode_base64(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

std::expected<std::string, std::string> random_token(std::size_t bytes) {
    if (bytes == 0) return std::string();
    std::string raw(bytes, '\0');
    if (!platform::fill_random(std::as_writable_bytes(std::span<char>(raw.data(), raw.size()))))
        return std::unexpected(std::string("api: no randomness"));
    return base64url(raw);
}

std::string pkce_challenge(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// --- the loopback request -------------------------------------------------------

namespace {

// One decoded code point and its length in bytes; nothing when the bytes at
// `at` do not start a whole well-formed character (its maximal part is then `length`).
struct Decoded {
    std::optional<char32_t> code;
    size_t length;
};

Decoded decode_at(std::string_view s, size_t at) {
    const core::Utf8Sequence seq = core::utf8_sequence(s, at);
    if (seq.size == 0) return {std::nullopt, 1};
    if (seq.valid != seq.size) return {std::nullopt, seq.valid};
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[at + k]); };
    char32_t code = seq.size == 1   ? b(0)
                    : seq.size == 2 ? (b(0) & 0x1F)
                    : seq.size == 3 ? (b(0) & 0x0F)
                                    : (b(0) & 0x07);
    for (size_t k = 1; k < seq.size; ++k) code = (code << 6) | (b(k) & 0x3F);
    return {code, seq.size};
}

std::vector<char32_t> code_points(std::string_view utf8) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < utf8.size();) {
        auto d = decode_at(utf8, i);
        out.push_back(d.code.value_or(0xFFFD));
        i += d.length;
    }
    return out;
}

// The first line: up to the first line feed, without one carriage return before it.
std::optional<std::string> first_line(std::string_view request) {
    if (request.empty()) return std::nullopt;
    std::string_view line = request.substr(0, request.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return core::http::decode_utf8_lossy(line);
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (char32_t c : code_points(text)) {
        if (core::is_white_space(c)) {
            if (!word.empty()) out.push_back(std::move(word)), word.clear();
        } else {
            core::append_utf8(word, c);
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

// The query of "http://localhost" followed by the target, read by the
// program's address parser: nothing when the address fails to parse, an empty
// optional inside when it has no query.
std::optional<std::optional<std::string>> target_query(std::string_view target) {
    auto url = core::url::parse("http://localhost" + std::string(target));
    if (!url) return std::nullopt;
    return std::optional<std::optional<std::string>>(std::move(url->query));
}

std::string form_decode(std::string_view s) {
    std::string plus(s);
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return core::http::decode_utf8_lossy(core::url::percent_decode(plus));
}

}  // namespace

std::optional<std::string> request_target(std::string_view request) {
    auto line = first_line(request);
    if (!line) return std::nullopt;
    auto w = words(*line);
    if (w.size() < 2) return std::nullopt;
    return w[1];
}

std::optional<CallbackParams> parse_callback_request(std::string_view request) {
    auto target = request_target(request);
    if (!target) return std::nullopt;
    auto query = target_query(*target);
    if (!query) return std::nullopt;
    CallbackParams params;
    if (!*query) return params;
    std::string_view q = **query;
    for (;;) {
        const size_t amp = q.find('&');
        std::string_view piece = q.substr(0, amp);
        if (!piece.empty()) {
            const size_t eq = piece.find('=');
            std::string key = form_decode(piece.substr(0, eq));
            std::string value =
                eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
            params[std::move(key)] = std::move(value);
        }
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return params;
}

std::string_view service_name(Service service) {
    return service == Service::spotify ? "Spotify" : "Outlook";
}

std::string reply_page(Service service, bool success) {
    const std::string heading = success ? "Pronto!" : "Não deu certo";
    const std::string text = success ? "O Tovel já está conectado ao seu " +
                                           std::string(service_name(service)) +
                                           ". Pode fechar esta aba."
                                     : "O login não foi concluído. Volte ao Tovel e tente de novo.";
    const std::string page =
        "<!doctype html><html lang=\"pt-BR\"><head><meta "
        "charset=\"utf-8\"><title>Tovel</title><style>"
        "html,body{height:100%;margin:0}"
        "body{display:flex;align-items:center;justify-content:center;background:#E77550;color:#"
        "1a1a1a;"
        "font-family:\"Segoe UI\",system-ui,sans-serif}"
        ".card{background:#fff6ee;padding:28px "
        "36px;border-radius:18px;text-align:center;max-width:420px}"
        "h1{font-size:22px;margin:0 0 8px}p{font-size:15px;margin:0}"
        "</style></head><body><div class=\"card\"><h1>" +
        heading + "</h1><p>" + text + "</p></div></body></html>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(page.size()) +
           "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + page;
}

// --- waiting for the redirect -----------------------------------------------------

std::expected<asio::ip::tcp::acceptor, std::string> open_listener(const asio::any_io_executor& ex,
                                                                  const asio::ip::tcp::endpoint& at,
                                                                  bool v6_only, bool reuse) {
    asio::ip::tcp::acceptor acceptor(ex);
    asio::error_code ec;
    acceptor.open(at.protocol(), ec);
    if (!ec && v6_only) acceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec && reuse) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(at, ec);
    if (!ec) acceptor.listen(8, ec);
    if (ec) return std::unexpected(ec.message());
    return acceptor;
}

std::uint64_t Notification::add(Waiter waiter) {
    std::lock_guard lock(mutex_);
    waiters_.emplace(++next_, std::move(waiter));
    return next_;
}

void Notification::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    waiters_.erase(id);
}

void Notification::fire() {
    std::vector<Waiter> now;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, w] : waiters_) now.push_back(w);
    }
    for (auto& w : now) w();
}

Notification& signin_closed() {
    static Notification notification;
    return notification;
}

std::string_view wait_end_text(WaitEnd end) {
    switch (end) {
        case WaitEnd::cancelled:
            return "cancelled";
        case WaitEnd::timeout:
            return "timeout";
        case WaitEnd::listener_closed:
            break;
    }
    return "api: listener closed";
}

namespace {

using asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Everything one wait shares between its listener tasks, its connections and
// the waiter; touched on its strand only.
struct WaitState {
    WaitState(Strand s, CallbackRules r, Clock::time_point d)
        : strand(s), rules(std::move(r)), deadline(d), wake(s) {}
    Strand strand;
    const CallbackRules rules;
    const Clock::time_point deadline;
    std::vector<tcp::acceptor> listeners;
    std::vector<asio::steady_timer*> waiting_for_room;
    std::vector<asio::steady_timer*> connection_timers;  // one per connection being served
    std::size_t serving = 0;
    int listening = 0;
    bool closed = false;
    bool done = false;
    std::optional<CallbackParams> matched;
    asio::steady_timer wake;  // the waiter's sleep until something happens
};

void wake_listeners(WaitState& st) {
    for (auto* t : st.waiting_for_room) t->cancel();
}

// Writes the whole answer within the time left, then closes the connection.
asio::awaitable<void> answer(asio::steady_timer& timer, tcp::socket& socket, std::string_view bytes,
                             Clock::time_point until) {
    using namespace asio::experimental::awaitable_operators;
    timer.expires_at(until);
    (void)co_await (asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), kTuple) ||
                    timer.async_wait(kTuple));
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

enum class Served { answered, matched, interrupted };

asio::awaitable<Served> serve(WaitState& st, asio::steady_timer& timer, tcp::socket socket,
                              CallbackParams& result) {
    using namespace asio::experimental::awaitable_operators;
    const CallbackRules& rules = st.rules;
    const auto deadline = st.deadline;
    std::string buffer(kRequestLimit, '\0');
    const auto until = std::min(Clock::now() + rules.read_timeout, deadline);
    timer.expires_at(until);
    auto first =
        co_await (socket.async_read_some(asio::buffer(buffer), kTuple) || timer.async_wait(kTuple));
    size_t got = 0;
    if (first.index() == 0) {
        auto [ec, n] = std::get<0>(first);
        if (!ec) got = n;
    }
    // The window was closed, the wait's own deadline came during the read, or
    // another connection brought the redirect.
    if (st.closed || st.done || Clock::now() >= deadline) {
        asio::error_code ignored;
        socket.close(ignored);
        co_return Served::interrupted;
    }
    // A read that failed or timed out counts as an empty request.
    const std::string request =
        core::http::decode_utf8_lossy(std::string_view(buffer).substr(0, got));
    const auto reply_until = std::min(Clock::now() + rules.read_timeout, deadline);
    auto params = parse_callback_request(request);
    if (!params && rules.silent_on_unparsed) {
        asio::error_code ignored;
        socket.close(ignored);
        co_return Served::answered;
    }
    const auto target = request_target(request);
    const bool on_path = target && target->starts_with(rules.target_prefix);
    auto state = params ? params->find("state") : CallbackParams::iterator{};
    if (!params || !on_path || state == params->end() || state->second != rules.state) {
        co_await answer(timer, socket, kNotFound, reply_until);
        co_return Served::answered;
    }
    // Made before the wait: a temporary of a conditional inside co_await is
    // destroyed twice by this compiler.
    const bool success = params->contains("code");
    const std::string page = rules.page ? rules.page(success) : reply_page(rules.service, success);
    co_await answer(timer, socket, page, reply_until);
    result = std::move(*params);
    co_return Served::matched;
}

// One accepted connection, served beside the others, so that clients that
// send nothing cannot hold back the redirect.
asio::awaitable<void> serve_connection(std::shared_ptr<WaitState> st, tcp::socket socket) {
    asio::steady_timer timer(st->strand);
    st->connection_timers.push_back(&timer);
    CallbackParams params;
    Served served = Served::interrupted;
    try {
        served = co_await serve(*st, timer, std::move(socket), params);
    } catch (const std::exception&) {
    }
    std::erase(st->connection_timers, &timer);
    --st->serving;
    if (served == Served::matched && !st->done && !st->matched) st->matched = std::move(params);
    wake_listeners(*st);
    st->wake.cancel();
}

asio::awaitable<void> accept_connections(std::shared_ptr<WaitState> st, size_t index) {
    asio::steady_timer room(st->strand);
    while (!st->done) {
        if (st->serving >= kConnectionRoom) {
            room.expires_at(Clock::time_point::max());
            st->waiting_for_room.push_back(&room);
            (void)co_await room.async_wait(kTuple);
            std::erase(st->waiting_for_room, &room);
            continue;
        }
        auto [ec, socket] = co_await st->listeners[index].async_accept(kTuple);
        if (ec || st->done) break;
        ++st->serving;
        asio::co_spawn(st->strand, serve_connection(st, std::move(socket)), asio::detached);
    }
    --st->listening;
    st->wake.cancel();
}

asio::awaitable<std::expected<CallbackParams, WaitEnd>> wait_on_strand(
    std::shared_ptr<WaitState> st) {
    for (size_t i = 0; i < st->listeners.size(); ++i)
        asio::co_spawn(st->strand, accept_connections(st, i), asio::detached);
    std::optional<std::expected<CallbackParams, WaitEnd>> outcome;
    while (!outcome) {
        // The redirect first, then the window, then the deadline.
        if (st->matched)
            outcome = std::move(*st->matched);
        else if (st->closed)
            outcome = std::unexpected(WaitEnd::cancelled);
        else if (Clock::now() >= st->deadline)
            outcome = std::unexpected(WaitEnd::timeout);
        else if (st->listening == 0 && st->serving == 0)
            outcome = std::unexpected(WaitEnd::listener_closed);
        if (outcome) break;
        st->wake.expires_at(st->deadline);
        (void)co_await st->wake.async_wait(kTuple);
    }
    st->done = true;
    asio::error_code ignored;
    for (auto& l : st->listeners) l.close(ignored);
    for (auto* t : st->connection_timers) t->cancel();
    wake_listeners(*st);
    co_return std::move(*outcome);
}

}  // namespace

asio::awaitable<std::expected<CallbackParams, WaitEnd>> await_callback(
    std::vector<tcp::acceptor> listeners, CallbackRules rules, Clock::time_point deadline,
    Notification& closed) {
    auto st = std::make_shared<WaitState>(asio::make_strand(co_await asio::this_coro::executor),
                                          std::move(rules), deadline);
    st->listening = static_cast<int>(listeners.size());
    st->listeners = std::move(listeners);
    const auto id = closed.add([st] {
        asio::post(st->strand, [st] {
            st->closed = true;
            st->wake.cancel();
            for (auto* t : st->connection_timers) t->cancel();
        });
    });
    auto outcome = co_await asio::co_spawn(st->strand, wait_on_strand(st), asio::use_awaitable);
    closed.remove(id);
    co_return outcome;
}

// --- the sign-in window -------------------------------------------------------------

void SigninWindows::attach(std::shared_ptr<WindowDriver> driver) {
    std::lock_guard lock(mutex_);
    driver_ = std::move(driver);
}

void SigninWindows::window_built(std::string_view label) {
    std::lock_guard lock(mutex_);
    built_.emplace(label);
}

bool SigninWindows::has_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return driver_ && built_.contains(label);
}

void SigninWindows::post(std::function<void(WindowDriver&)> step) {
    std::shared_ptr<WindowDriver> driver;
    {
        std::lock_guard lock(mutex_);
        driver = driver_;
    }
    if (driver) (void)host_.run_on_main([driver, step = std::move(step)] { step(*driver); });
}

std::expected<void, std::string> SigninWindows::navigate_webview(std::string_view label,
                                                                 std::string_view url) {
    std::shared_ptr<WindowDriver> driver;
    {
        std::lock_guard lock(mutex_);
        driver = driver_;
    }
    if (!driver) return std::unexpected(std::string("shell: no window ") + std::string(label));
    if (!host_.run_on_main([driver, label = std::string(label), url = std::string(url)] {
            driver->navigate(label, url);
        }))
        return std::unexpected(std::string("shell: the event loop has ended"));
    return {};
}

bool SigninWindows::open_signin_window(std::string_view url) {
    if (!has_window(kSigninLabel) || !navigate_webview(kSigninLabel, url)) return false;
    post([](WindowDriver& d) {
        d.center(kSigninLabel);
        d.show(kSigninLabel);
        d.unminimize(kSigninLabel);
        d.focus(kSigninLabel);
    });
    return true;
}

void SigninWindows::close_signin_window() {
    if (!has_window(kSigninLabel)) return;
    post([](WindowDriver& d) { d.hide(kSigninLabel); });
    (void)navigate_webview(kSigninLabel, about_blank_url());
}

void SigninWindows::on_signin_close_requested() {
    std::shared_ptr<WindowDriver> driver;
    {
        std::lock_guard lock(mutex_);
        driver = driver_;
    }
    if (driver) {
        driver->hide(kSigninLabel);
        driver->navigate(kSigninLabel, about_blank_url());
    }
    signin_closed().fire();
}

// --- the island -------------------------------------------------------------------

void emit_service_connected(core::Host& host, std::string_view service, std::string_view who) {
    core::Json payload = core::Json::object();
    payload["service"] = service;
    payload["who"] = who;
    (void)core::emit_island(host, "service-connected", payload);
}

}  // namespace tovel::signin
