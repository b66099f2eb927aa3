#include "core/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <curl/curl.h>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/env.h"
#include "platform/library.h"

namespace tovel::core::http {

namespace {

using namespace std::string_view_literals;

// Bytes kept for a reader that is not waiting; beyond that the transfer pauses.
constexpr std::size_t kHighWater = 64 * 1024;

constexpr std::string_view kTooLarge = "The server's answer is too large.";
constexpr std::string_view kNetworkError = "Network error: {error}";

// The HTTP client library is loaded with the first client, not at the start:
// it brings a TLS stack and directory, SSH and streaming clients of its own.
// clang-format off
#define TOVEL_CURL_FUNCTIONS(X)                                                                    \
    X(global_init) X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo) X(easy_pause)       \
    X(easy_strerror) X(slist_append) X(slist_free_all) X(multi_init) X(multi_cleanup)              \
    X(multi_add_handle) X(multi_remove_handle) X(multi_perform) X(multi_poll) X(multi_wakeup)      \
    X(multi_info_read) X(multi_strerror)
// clang-format on

// Named without the library's prefix: curl.h makes its own names of the
// option and info calls macros.
struct Curl {
#define TOVEL_CURL_POINTER(name) decltype(&::curl_##name) name = nullptr;
    TOVEL_CURL_FUNCTIONS(TOVEL_CURL_POINTER)
#undef TOVEL_CURL_POINTER
};

std::expected<Curl, std::string> load_curl() {
    auto lib = platform::Library::open("libcurl.so.4");
    if (!lib) return std::unexpected(std::move(lib.error()));
    Curl f;
#define TOVEL_CURL_BIND(name) lib->bind(f.name, "curl_" #name);
    TOVEL_CURL_FUNCTIONS(TOVEL_CURL_BIND)
#undef TOVEL_CURL_BIND
    if (lib->error()) return std::unexpected(*lib->error());
    return f;
}
#undef TOVEL_CURL_FUNCTIONS

const std::expected<Curl, std::string>& curl_library() {
    static const std::expected<Curl, std::string> loaded = load_curl();
    return loaded;
}

// Only where the library is known to be loaded: a running client or a
// configured transfer.
const Curl& curl() { return *curl_library(); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim_line(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Header lines are built from these; a line break would smuggle in another header.
bool breaks_line(std::string_view s) { return s.find_first_of("\r\n\0"sv) != s.npos; }

bool is_token(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

Error classify(CURLcode code, std::string detail) {
    Error e;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            e.kind = Error::Kind::timeout;
            break;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            e.kind = Error::Kind::connect;
            break;
        default:
            e.kind = Error::Kind::other;
    }
    e.text = detail.empty() ? curl().easy_strerror(code) : std::move(detail);
    return e;
}

Error cancelled(std::string text) { return Error{Error::Kind::cancelled, std::move(text)}; }

// A stored completion: resumes the waiting operation on its own executor,
// keeping that executor busy until then.
template <class R>
using Waiter = std::move_only_function<void(R)>;

template <class R, class Handler>
Waiter<R> make_waiter(Handler handler) {
    auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    return [h = std::move(handler), work = std::move(work)](R result) mutable {
        asio::post(work, [h = std::move(h), result = std::move(result)]() mutable {
            asio::get_associated_cancellation_slot(h).clear();
            std::move(h)(std::move(result));
        });
    };
}

template <class R>
void fire(Waiter<R>& waiter, R result) {
    if (!waiter) return;
    Waiter<R> w = std::move(waiter);
    waiter = nullptr;
    w(std::move(result));
}

}  // namespace

using Ready = std::expected<void, Error>;
using Chunk = std::expected<std::optional<std::string>, Error>;

// One request in flight. The curl handle is touched only on the client's
// thread; everything under `m` is shared with the reader.
struct Transfer : std::enable_shared_from_this<Transfer> {
    explicit Transfer(std::shared_ptr<Engine> e) : engine(std::move(e)) {}
    ~Transfer() { free_handle(); }

    std::optional<Error> configure(const Request& r);
    void free_handle() {
        if (easy) curl().easy_cleanup(easy);
        if (list) curl().slist_free_all(list);
        if (routes) curl().slist_free_all(routes);
        if (pins) curl().slist_free_all(pins);
        easy = nullptr;
        list = nullptr;
        routes = nullptr;
        pins = nullptr;
    }
    void mark_ready(long code);
    void stop(Error why);  // from the reader's side: drop the transfer

    static size_t on_header(char* data, size_t size, size_t n, void* self);
    static size_t on_write(char* data, size_t size, size_t n, void* self);
    static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);

    std::shared_ptr<Engine> engine;
    CURL* easy = nullptr;
    curl_slist* list = nullptr;
    curl_slist* routes = nullptr;  // test builds: hosts sent to loopback
    curl_slist* pins = nullptr;    // the caller's looked-up addresses
    std::function<bool(std::string_view)> allow_address;
    std::string body;
    bool follow = true;
    char errbuf[CURL_ERROR_SIZE] = {};

    std::mutex m;
    bool ready = false;
    int status = 0;
    Headers headers;
    std::optional<std::uint64_t> length;
    std::string pending;
    bool paused = false;
    bool released = false;
    bool done = false;
    std::optional<Error> error;
    Waiter<Ready> on_ready;
    Waiter<Chunk> on_chunk;
};

struct Engine : std::enable_shared_from_this<Engine> {
    ~Engine() {
        if (multi) curl().multi_cleanup(multi);
    }

    // Starts the client's thread on the first request, not with the client: a
    // program that has made no request has neither the library nor the thread.
    void start_once() {
        std::call_once(started, [this] { start(); });
    }
    void start();
    void stop();
    // Runs `command` on the client's thread; false once the client has stopped.
    bool post(std::function<void()> command);

    void loop();
    void add(const std::shared_ptr<Transfer>& t);
    void finish(CURL* easy, CURLcode code, std::optional<Error> why = std::nullopt);

    CURLM* multi = nullptr;
    std::mutex m;
    std::vector<std::function<void()>> commands;
    bool accepting = false;
    bool stopped = false;
    std::once_flag started;
    std::thread thread;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active;  // the client's thread only
};

namespace {

std::once_flag g_curl_once;

}  // namespace

void Engine::start() {
    if (!curl_library()) {
        write_log("http: " + curl_library().error());
        return;
    }
    std::call_once(g_curl_once, [] { curl().global_init(CURL_GLOBAL_DEFAULT); });
    multi = curl().multi_init();
    if (!multi) {
        write_log("http: could not create the transfer handle");
        return;
    }
    std::lock_guard lock(m);
    if (stopped) return;
    accepting = true;
    try {
        thread = std::thread([self = shared_from_this()] { self->loop(); });
    } catch (const std::exception& e) {
        accepting = false;
        write_log(std::string("could not start the tovel-http thread: ") + e.what());
    }
}

bool Engine::post(std::function<void()> command) {
    std::lock_guard lock(m);
    if (!accepting) return false;
    commands.push_back(std::move(command));
    curl().multi_wakeup(multi);
    return true;
}

void Engine::stop() {
    {
        std::lock_guard lock(m);
        stopped = true;
        if (!accepting) return;
        accepting = false;
        curl().multi_wakeup(multi);
    }
    if (thread.joinable()) thread.join();
}

void Engine::loop() {
    pthread_setname_np(pthread_self(), "tovel-http");
    for (;;) {
        std::vector<std::function<void()>> todo;
        bool stopping;
        {
            std::lock_guard lock(m);
            todo.swap(commands);
            stopping = !accepting;
        }
        for (auto& command : todo) command();
        if (stopping) break;
        int running = 0;
        curl().multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl().multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
        }
        // Wakes for sockets, curl's own timers or a posted command; the bound only
        // guards a lost wake-up, so an idle client sleeps.
        curl().multi_poll(multi, nullptr, 0, 30'000, nullptr);
    }
    while (!active.empty()) {
        finish(active.begin()->first, CURLE_ABORTED_BY_CALLBACK, cancelled("the HTTP client stopped"));
    }
}

void Engine::add(const std::shared_ptr<Transfer>& t) {
    {
        std::lock_guard lock(t->m);
        if (t->released) return;
    }
    CURLMcode rc = curl().multi_add_handle(multi, t->easy);
    active.emplace(t->easy, t);
    if (rc != CURLM_OK) {
        finish(t->easy, CURLE_FAILED_INIT, Error{Error::Kind::other, curl().multi_strerror(rc)});
    }
}

void Engine::finish(CURL* easy, CURLcode code, std::optional<Error> why) {
    auto it = active.find(easy);
    if (it == active.end()) return;
    std::shared_ptr<Transfer> t = std::move(it->second);
    active.erase(it);
    curl().multi_remove_handle(multi, easy);
    long status = 0;
    curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);

    std::unique_lock lock(t->m);
    if (code == CURLE_OK && !t->ready) t->mark_ready(status);
    t->done = true;
    if (code != CURLE_OK) t->error = why ? std::move(*why) : classify(code, t->errbuf);
    Waiter<Ready> ready = std::move(t->on_ready);
    Waiter<Chunk> chunk;
    if (t->pending.empty()) chunk = std::move(t->on_chunk);
    std::optional<Error> error = t->error;
    lock.unlock();

    t->free_handle();
    if (error) {
        fire(ready, Ready(std::unexpected(*error)));
        fire(chunk, Chunk(std::unexpected(*error)));
    } else {
        fire(ready, Ready());
        fire(chunk, Chunk(std::nullopt));
    }
}

std::optional<Error> Transfer::configure(const Request& r) {
    auto bad = [](std::string text) { return Error{Error::Kind::other, std::move(text)}; };
    if (!is_token(r.method)) return bad("invalid request method");
    for (const auto& [name, value] : r.headers) {
        if (!is_token(name) || breaks_line(value)) return bad("invalid request header " + name);
    }
    if (breaks_line(r.url)) return bad("invalid address");
    if (!curl_library()) return bad(curl_library().error());
    easy = curl().easy_init();
    if (!easy) return bad("could not create a transfer");

    bool has_type = false;
    list = curl().slist_append(list, "Expect:");  // no 100-continue round trip for large bodies
    for (const auto& [name, value] : r.headers) {
        if (iequals(name, "Content-Type")) has_type = true;
        list = curl().slist_append(list, (name + ": " + value).c_str());
    }
    // Without a type of the caller's, curl would call a body a web form.
    if (!has_type) list = curl().slist_append(list, "Content-Type:");

    body = r.body;
    follow = r.follow_redirects;
    long idle = static_cast<long>((r.idle_timeout.count() + 999) / 1000);
    if (r.timeout.count() <= 0 && idle <= 0) idle = 30;  // every wait keeps a deadline

    curl().easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A secure request is never led on to a plain one.
    const bool secure = r.url.size() >= 8 && std::equal(r.url.begin(), r.url.begin() + 8, "https://",
                                                         [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
    curl().easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    if (r.no_proxy) curl().easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl().easy_setopt(easy, CURLOPT_USERAGENT, "Tovel");
    curl().easy_setopt(easy, CURLOPT_HTTPHEADER, list);
#ifdef TOVEL_TEST_BUILD
    // Services whose rules check host names keep their real hosts in the
    // addresses; tests send those hosts to a loopback server whose
    // certificate the tests' own root signs.
    if (auto given = platform::raw_env_var("TOVEL_TEST_HOST_ROUTES"); given && !given->empty()) {
        std::string_view rest = *given;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            std::string_view one = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            auto eq = one.find('=');
            if (eq == std::string_view::npos) continue;
            std::string entry = std::string(one.substr(0, eq)) + "::127.0.0.1:" + std::string(one.substr(eq + 1));
            routes = curl().slist_append(routes, entry.c_str());
        }
        curl().easy_setopt(easy, CURLOPT_CONNECT_TO, routes);
    }
    if (auto root = platform::raw_env_var("TOVEL_TEST_CA_FILE"); root && !root->empty())
        curl().easy_setopt(easy, CURLOPT_CAINFO, root->c_str());
#endif
    for (const auto& pin : r.resolve) {
        if (breaks_line(pin)) return bad("invalid pinned address");
        pins = curl().slist_append(pins, pin.c_str());
    }
    if (pins) curl().easy_setopt(easy, CURLOPT_RESOLVE, pins);
    if (r.allow_address) {
        allow_address = r.allow_address;
        curl().easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
        curl().easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    }
    curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl().easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl().easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
    curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(0, r.timeout.count())));
    if (idle > 0) {
        curl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idle);
    }
    if (r.method == "GET") {
        curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
        curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (r.method != "POST") curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl().easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    }
    return std::nullopt;
}

curl_socket_t Transfer::on_open_socket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(self);
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (address->family == AF_INET) {
        raw = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
    } else if (address->family == AF_INET6) {
        raw = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
    }
    // Anything but an IP address, or one the caller refuses, gets no socket.
    if (!raw || !inet_ntop(address->family, raw, text, sizeof text) || !t->allow_address(text))
        return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype, address->protocol);
}

// Called with `m` held.
void Transfer::mark_ready(long code) {
    ready = true;
    status = static_cast<int>(code);
    length.reset();
    bool chunked = false;
    for (const auto& [name, value] : headers) {
        if (iequals(name, "Transfer-Encoding")) chunked = true;
    }
    for (const auto& [name, value] : headers) {
        if (chunked || !iequals(name, "Content-Length")) continue;
        std::uint64_t n = 0;
        bool ok = !value.empty() && value.size() <= 19 &&
                  std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; });
        for (char c : value) n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (ok) length = n;
        break;
    }
}

size_t Transfer::on_header(char* data, size_t, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, n);
    std::unique_lock lock(t->m);
    if (t->ready) return n;  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {
        t->headers.clear();  // a new answer: an interim one or a redirect came before
        return n;
    }
    if (trim_line(line).empty()) {
        long code = 0;
        curl().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        bool interim = code >= 100 && code < 200;
        bool redirected = false;
        if (t->follow && (code == 300 || code == 301 || code == 302 || code == 303 || code == 307 || code == 308)) {
            redirected = std::ranges::any_of(t->headers, [](const auto& h) { return iequals(h.first, "Location"); });
        }
        if (interim || redirected) return n;
        t->mark_ready(code);
        Waiter<Ready> w = std::move(t->on_ready);
        lock.unlock();
        fire(w, Ready());
        return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        t->headers.emplace_back(std::string(trim_line(line.substr(0, colon))),
                                std::string(trim_line(line.substr(colon + 1))));
    }
    return n;
}

size_t Transfer::on_write(char* data, size_t, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::unique_lock lock(t->m);
    if (t->released) return 0;  // ends the transfer
    if (!t->ready) return n;    // the body of a redirect being followed
    if (t->on_chunk) {
        Waiter<Chunk> w = std::move(t->on_chunk);
        lock.unlock();
        fire(w, Chunk(std::string(data, n)));
        return n;
    }
    if (t->pending.size() >= kHighWater) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;  // curl keeps these bytes until it is resumed
    }
    t->pending.append(data, n);
    return n;
}

void Transfer::stop(Error why) {
    std::unique_lock lock(m);
    if (released) return;
    released = true;
    Waiter<Ready> ready = std::move(on_ready);
    Waiter<Chunk> chunk = std::move(on_chunk);
    bool running = !done;
    lock.unlock();
    fire(ready, Ready(std::unexpected(why)));
    fire(chunk, Chunk(std::unexpected(why)));
    if (running) {
        engine->post([self = shared_from_this(), why] {
            self->engine->finish(self->easy, CURLE_ABORTED_BY_CALLBACK, why);
        });
    }
}

namespace {

// Cancelling the wait of `handler` stops the whole transfer.
template <class Handler>
void stop_on_cancel(Handler& handler, const std::shared_ptr<Transfer>& t) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (!slot.is_connected()) return;
    slot.assign([w = std::weak_ptr<Transfer>(t)](asio::cancellation_type) {
        if (auto t = w.lock()) t->stop(cancelled("the request was cancelled"));
    });
}

}  // namespace

// Request

Request Request::get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
}

Request Request::post_json(std::string url, const Json& body) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.json(body);
    return r;
}

Request& Request::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Request& Request::bearer(std::string_view token) { return header("Authorization", "Bearer " + std::string(token)); }

Request& Request::json(const Json& value) {
    body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return header("Content-Type", "application/json");
}

// Response

Response::Response(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}

Response& Response::operator=(Response&& other) noexcept {
    if (this != &other) {
        release();
        transfer_ = std::move(other.transfer_);
    }
    return *this;
}

Response::~Response() { release(); }

void Response::release() {
    if (auto t = std::exchange(transfer_, nullptr)) t->stop(cancelled("the response was released"));
}

int Response::status() const { return transfer_ ? transfer_->status : 0; }

const Headers& Response::headers() const {
    static const Headers none;
    return transfer_ ? transfer_->headers : none;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers()) {
        if (iequals(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Response::content_length() const {
    return transfer_ ? transfer_->length : std::nullopt;
}

asio::awaitable<Chunk> Response::next_chunk() {
    std::shared_ptr<Transfer> keep = transfer_;
    if (!keep) co_return std::unexpected(cancelled("the response was released"));
    // The initiation captures a plain pointer: the frame's `keep` holds the
    // transfer, and GCC 12 mishandles owning captures of co_await temporaries.
    Transfer* raw = keep.get();
    auto initiate = [raw](auto handler) {
        std::shared_ptr<Transfer> t = raw->shared_from_this();
        stop_on_cancel(handler, t);
        Waiter<Chunk> w = make_waiter<Chunk>(std::move(handler));
        std::unique_lock lock(t->m);
        std::optional<Chunk> now;
        if (!t->pending.empty()) {
            now = Chunk(std::exchange(t->pending, {}));
        } else if (t->done || t->released) {
            if (t->error) now = Chunk(std::unexpected(*t->error));
            else if (t->released) now = Chunk(std::unexpected(cancelled("the response was released")));
            else now = Chunk(std::nullopt);
        }
        bool resume = std::exchange(t->paused, false) && !t->done;
        if (!now) t->on_chunk = std::move(w);
        lock.unlock();
        if (resume) {
            t->engine->post([t] {
                if (t->easy) curl().easy_pause(t->easy, CURLPAUSE_CONT);
            });
        }
        if (now) w(std::move(*now));
    };
    Chunk chunk = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Chunk)>(initiate, asio::use_awaitable);
    co_return chunk;
}

// Client

Client::Client() : engine_(std::make_shared<Engine>()) {}

Client::~Client() { stop(); }

void Client::stop() { engine_->stop(); }

asio::awaitable<std::expected<Response, Error>> Client::send(Request request) {
    auto keep = std::make_shared<Transfer>(engine_);
    if (auto bad = keep->configure(request)) co_return std::unexpected(std::move(*bad));
    engine_->start_once();
    Transfer* raw = keep.get();  // see next_chunk
    auto initiate = [raw](auto handler) {
        std::shared_ptr<Transfer> t = raw->shared_from_this();
        stop_on_cancel(handler, t);
        {
            std::lock_guard lock(t->m);
            t->on_ready = make_waiter<Ready>(std::move(handler));
        }
        if (!t->engine->post([t] { t->engine->add(t); })) {
            std::unique_lock lock(t->m);
            Waiter<Ready> w = std::move(t->on_ready);
            lock.unlock();
            fire(w, Ready(std::unexpected(cancelled("the HTTP client is not running"))));
        }
    };
    Ready ready = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Ready)>(initiate, asio::use_awaitable);
    if (!ready) co_return std::unexpected(std::move(ready.error()));
    co_return Response(std::move(keep));
}

// The helpers

asio::awaitable<std::expected<std::string, std::string>> read_body_capped(Response response, std::size_t limit) {
    if (auto declared = response.content_length(); declared && *declared > limit) {
        co_return std::unexpected(tr(kTooLarge));
    }
    std::string body;
    for (;;) {
        Chunk chunk = co_await response.next_chunk();
        if (!chunk) co_return std::unexpected(tr(kNetworkError, {{"error", chunk.error().text}}));
        if (!*chunk) co_return body;
        if ((*chunk)->size() > limit - body.size()) co_return std::unexpected(tr(kTooLarge));
        body += **chunk;
    }
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The value at a JSON pointer of plain tokens (object members, array indices).
const Json* at_pointer(const Json& root, std::initializer_list<std::string_view> tokens) {
    const Json* v = &root;
    for (std::string_view token : tokens) {
        if (v->is_object()) {
            auto it = v->find(std::string(token));
            if (it == v->end()) return nullptr;
            v = &*it;
        } else if (v->is_array()) {
            std::size_t index = 0;
            if (token.empty() || (token.size() > 1 && token[0] == '0') ||
                !std::ranges::all_of(token, [](char c) { return c >= '0' && c <= '9'; }) || token.size() > 9) {
                return nullptr;
            }
            for (char c : token) index = index * 10 + static_cast<std::size_t>(c - '0');
            if (index >= v->size()) return nullptr;
            v = &(*v)[index];
        } else {
            return nullptr;
        }
    }
    return v;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const Utf8Sequence seq = utf8_sequence(in, i);
        if (seq.size != 0 && seq.valid == seq.size) {
            out.append(in.substr(i, seq.size));
            i += seq.size;
        } else {
            // One replacement for the bad lead byte or for the well-formed start of a broken character.
            out += kReplacement;
            i += seq.size == 0 ? 1 : seq.valid;
        }
    }
    return out;
}

std::string api_error_text(std::string_view body) {
    constexpr std::size_t kMaxChars = 200;
    std::string text = decode_utf8_lossy(body);
    if (auto value = parse_json(text)) {
        auto text_at = [&](std::initializer_list<std::string_view> tokens) -> const Json* {
            const Json* v = at_pointer(*value, tokens);
            return v && v->is_string() ? v : nullptr;
        };
        const Json* found = text_at({"error", "message"});
        if (!found && value->is_object()) found = text_at({"error"});
        if (!found && value->is_object()) found = text_at({"message"});
        if (!found) found = text_at({"0", "error", "message"});
        if (found) return found->get<std::string>();
    }
    const std::string_view kept = trim_white_space(text);
    std::size_t cut = 0;
    for (std::size_t count = 0; cut < kept.size() && count < kMaxChars; ++count)
        cut += utf8_char_at(kept, cut).length;
    return std::string(kept.substr(0, cut));
}

std::string request_error_text(Error error) {
    if (error.kind == Error::Kind::timeout || error.kind == Error::Kind::connect) return "offline";
    return "api: " + std::move(error.text);
}

}  // namespace tovel::core::http
